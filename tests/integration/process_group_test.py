#!/usr/bin/env python3
"""process_group: every way a test's child can be left behind ends with nothing left running.

Each case starts the supervisor (process_group.py) on a shell command that leaves sleepers with
a marker of the case's own in their command line, ends it one way, and then looks through /proc
for the marker: any sleeper found is a process that outlived its test.
"""
import os
import signal
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SUPERVISOR = os.path.join(HERE, "process_group.py")

# (name, shell command given the marker sleep, how the case ends, exit status wanted)
# "{sleep}" is a sleep whose command line carries the marker.
CASES = [
    ("a child that leaves a background sleeper behind and exits",
     "{sleep} & sleep 1; exit 3", "wait", 3),
    ("a deadline ends a child and its own children",
     "{sleep} & {sleep}", "wait", 124),
    ("a sleeper that leaves the session (setsid) is still ended",
     "setsid {sleep} & sleep 0.5; exit 0", "wait", 0),
    ("SIGTERM to the supervisor ends the group",
     "{sleep} & {sleep}", "sigterm", 128 + signal.SIGTERM),
    ("the shell above the supervisor killed with SIGKILL ends the group",
     "{sleep} & {sleep}", "kill-shell", None),
    # Nothing runs in a process killed with SIGKILL: its direct child, as QEMU is, dies with it.
    ("the supervisor killed with SIGKILL takes its direct child along",
     "exec {sleep}", "kill-supervisor", -signal.SIGKILL),
]
# The deadline case waits for this deadline; every other case gets a generous one, so a loaded
# machine that runs the child slowly does not turn its own exit into a deadline.
DEADLINE = 3
GENEROUS_DEADLINE = 60


def marked(marker):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if marker.encode() in f.read():
                    with open("/proc/%s/stat" % entry) as g:
                        if g.read().rsplit(")", 1)[1].split()[0] != "Z":
                            found.append(int(entry))
        except OSError:
            continue
    return found


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def run_case(command, ending, want):
    digits = uuid.uuid4().int % 10 ** 9
    marker = "1000.%d" % digits
    # The shell writes the marker out only when it runs sleep: neither the supervisor's nor the
    # shell's command line holds it, so finding it means a sleeper runs.
    script = command.format(sleep="sleep $((1000)).%d" % digits)
    deadline = DEADLINE if want == 124 else GENEROUS_DEADLINE
    supervised = [sys.executable, SUPERVISOR, "--name", "case", "--deadline", str(deadline), "--",
                  "bash", "-c", script]
    if ending == "kill-shell":
        # A shell runs the supervisor in the foreground, as run_qemu_test.sh does; the shell dies.
        # (The trailing "; true" keeps the shell from replacing itself with the supervisor.)
        shell = subprocess.Popen(["bash", "-c", " ".join("'%s'" % a for a in supervised) + "; true"])
        started = wait_for(lambda: len(marked(marker)) >= 2, 30)
        shell.kill()
        shell.wait()
        status = None
    else:
        supervisor = subprocess.Popen(supervised)
        started = wait_for(lambda: len(marked(marker)) >= 1, 30)
        if ending == "sigterm":
            supervisor.send_signal(signal.SIGTERM)
        elif ending == "kill-supervisor":
            supervisor.kill()
        status = supervisor.wait(timeout=deadline + 30)
    gone = wait_for(lambda: not marked(marker), 30)
    left = marked(marker)
    for pid in left:  # the test itself leaves nothing behind either
        os.kill(pid, signal.SIGKILL)
    return started, status, gone, left


def main():
    failures = []
    for name, command, ending, want in CASES:
        started, status, gone, left = run_case(command, ending, want)
        problems = []
        if not started:
            problems.append("the sleepers never started")
        if want is not None and status != want:
            problems.append("exit status %s, wanted %s" % (status, want))
        if not gone:
            problems.append("still running afterwards: %s" % left)
        print("%s: %s%s" % ("FAIL" if problems else "PASS", name,
                            (": " + "; ".join(problems)) if problems else ""))
        failures += problems
    print("process_group: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
