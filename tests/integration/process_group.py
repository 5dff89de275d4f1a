#!/usr/bin/env python3
"""Long-lived children of a test (QEMU above all) in a process group of their own, ended as a
whole on every way out: the child's own exit, a deadline, a failure of the test, a signal.

As a module (Python tests):

    with process_group.Group("efi_s3", deadline=240) as group:
        qemu = group.start(command, stdout=console)
        status = group.wait()          # None when the deadline ended the group
    # leaving the block ends what is left of the group; Outlived is raised when anything
    # still runs after that

As a program (shell tests), in place of timeout(1):

    process_group.py [--name NAME] [--deadline SECONDS] -- COMMAND [ARG...]

  exits with the command's status, 124 when the deadline ended it, 128+N when signal N ended the
  supervisor, 125 when a process of the group outlived the end.

Why each piece is there:
- the child starts a session of its own (setsid), so the whole group, and whatever it forks, is
  reached with one killpg even after its parent is gone;
- the child gets SIGKILL when its parent dies (PR_SET_PDEATHSIG), for the exit path no code can
  run on: the test killed with SIGKILL;
- the supervisor is a subreaper (PR_SET_CHILD_SUBREAPER), so a descendant that left the session
  is re-parented to it instead of to PID 1, is still found, ended and reported;
- the deadline is a timer of its own, so a test blocked on a socket or a pipe is still bounded.
"""
import argparse
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 5  # between SIGTERM and SIGKILL, so QEMU can flush its trace and console
EXIT_DEADLINE = 124
EXIT_OUTLIVED = 125
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

_libc = ctypes.CDLL(None, use_errno=True)


class Outlived(RuntimeError):
    """A process of the test's own outlived the end of its group."""


class Interrupted(BaseException):
    """A signal asked the test to end; raised so that every `with` block unwinds."""

    def __init__(self, signum):
        super().__init__("ended by signal %d" % signum)
        self.signum = signum


def _prctl(option, value):
    if _libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(%d)" % option)


def _processes():
    """(pid, parent pid, session id, state) of every process that can be read."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the fields follow its last ')'.
        fields = stat[stat.rindex(")") + 2:].split()
        yield int(entry), int(fields[1]), int(fields[3]), fields[0]


def _command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def _descendants(root, table):
    """Live (not zombie) processes below root, found through their parent links."""
    children = {}
    states = {}
    for pid, parent, _, state in table:
        children.setdefault(parent, []).append(pid)
        states[pid] = state
    found, pending = [], list(children.get(root, []))
    while pending:
        pid = pending.pop()
        if states.get(pid) != "Z":
            found.append(pid)
        pending.extend(children.get(pid, []))
    return found


class Group:
    """One child and all it starts, in a session of its own."""

    _active = []  # groups between __enter__ and __exit__, so that one never ends another's child

    def __init__(self, name, deadline=None):
        self.name = name
        self.deadline = deadline
        self.process = None
        self.deadline_reached = False
        self._lock = threading.Lock()
        self._timer = None
        self._previous_handlers = {}

    # -- entering and leaving -----------------------------------------------------------------

    def __enter__(self):
        _prctl(PR_SET_CHILD_SUBREAPER, 1)
        Group._active.append(self)
        if threading.current_thread() is threading.main_thread():
            for signum in ENDING_SIGNALS:
                self._previous_handlers[signum] = signal.signal(signum, self._on_signal)
        return self

    def __exit__(self, kind, value, traceback):
        if self._timer is not None:
            self._timer.cancel()
        survivors = self.end(orphans=True)
        Group._active.remove(self)
        for signum, handler in self._previous_handlers.items():
            signal.signal(signum, handler)
        if survivors:
            message = "%s: outlived the end of the test's process group: %s" % (
                self.name, ", ".join("%d (%s)" % (pid, _command_name(pid)) for pid in survivors))
            print("FAIL: %s" % message, file=sys.stderr)
            raise Outlived(message)
        return False

    @staticmethod
    def _on_signal(signum, _frame):
        raise Interrupted(signum)

    # -- the child ----------------------------------------------------------------------------

    def start(self, command, **popen_arguments):
        if self.process is not None:
            raise RuntimeError("%s: a group holds one child" % self.name)
        parent = os.getpid()

        def die_with_parent():
            _prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
            # The parent may have died between fork and prctl: then nothing would send it.
            if os.getppid() != parent:
                os._exit(EXIT_OUTLIVED)

        self.process = subprocess.Popen(command, start_new_session=True,
                                        preexec_fn=die_with_parent, **popen_arguments)
        if self.deadline is not None:
            self._timer = threading.Timer(self.deadline, self._deadline_reached)
            self._timer.daemon = True
            self._timer.start()
        return self.process

    def _deadline_reached(self):
        print("%s: deadline of %s s reached: ending the process group" % (self.name, self.deadline),
              file=sys.stderr, flush=True)
        self.deadline_reached = True
        self.end()

    def wait(self):
        """The child's exit status, or None when the deadline ended it."""
        status = self.process.wait()
        return None if self.deadline_reached else status

    # -- ending -------------------------------------------------------------------------------

    def _members(self, orphans=False):
        """Live processes of the child's session and their descendants; with orphans, also the
        descendants of this process that belong to no other group's child (they left the session
        and lost their parent, and the subreaper caught them)."""
        session = self.process.pid
        table = list(_processes())
        members = {pid for pid, _, sid, state in table if sid == session and state != "Z"}
        for pid in list(members):
            members.update(_descendants(pid, table))
        if orphans:
            others = set()
            for group in Group._active:
                if group is not self and group.process is not None:
                    others.add(group.process.pid)
                    others.update(_descendants(group.process.pid, table))
            members.update(set(_descendants(os.getpid(), table)) - others)
        members.discard(os.getpid())
        return sorted(members)

    def _signal_all(self, signum, orphans):
        try:
            os.killpg(self.process.pid, signum)
        except ProcessLookupError:
            pass
        for pid in self._members(orphans):
            try:
                os.kill(pid, signum)
            except ProcessLookupError:
                pass

    def _reap(self):
        """Collects the child's status, and the zombies of orphans re-parented to this process
        (never another child's: their Popen would lose its status)."""
        self.process.poll()
        for pid, parent, _, state in _processes():
            if parent == os.getpid() and state == "Z" and pid != self.process.pid:
                if not any(g.process is not None and g.process.pid == pid for g in Group._active):
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass

    def _reap_until_gone(self, seconds, orphans):
        end = time.monotonic() + seconds
        while True:
            self._reap()
            members = self._members(orphans)
            if not members or time.monotonic() >= end:
                return members
            time.sleep(0.05)

    def end(self, orphans=False):
        """Ends every member: SIGTERM, a grace period, SIGKILL. Returns what still runs."""
        with self._lock:
            if self.process is None:
                return []
            self._reap()
            if not self._members(orphans):
                return []
            self._signal_all(signal.SIGTERM, orphans)
            if not self._reap_until_gone(GRACE_SECONDS, orphans):
                return []
            self._signal_all(signal.SIGKILL, orphans)
            return self._reap_until_gone(GRACE_SECONDS, orphans)


def _supervise(args):
    # A supervisor whose shell was killed ends its group: the shell's death reaches it as SIGTERM.
    _prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    try:
        with Group(args.name, args.deadline) as group:
            group.start(args.command)
            status = group.wait()
    except Interrupted as interrupted:
        return 128 + interrupted.signum
    except Outlived:
        return EXIT_OUTLIVED
    if status is None:
        return EXIT_DEADLINE
    return status if status >= 0 else 128 - status


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--name", default="process_group")
    parser.add_argument("--deadline", type=float)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command")
    return _supervise(args)


if __name__ == "__main__":
    sys.exit(main())
