#!/usr/bin/env python3
"""efi_s3: a real S3 resume replays the driver's boot script.

OVMF as EDK2's build made it with SaPkg (build/edk2/out/OVMF_CODE.fd: the firmware dispatches
the driver from its own volume) boots the probe application in its "dispatched" mode, which then
starts Debian's kernel; the initramfs suspends to RAM once.
When QEMU reports the guest suspended, it is woken over QMP. Linux must resume ("PM: suspend
exit", failed_resume 0), and QEMU's trace of configuration writes after the wake-up must hold,
in the recorded order and with the recorded values, every write of the boot script that QEMU
can show (boot_script_trace.py says which those are and why the others are not).

The records expected are those `sadxe boot` records for the same board. The test prints how many
of them it checked out of how many the script holds, and the reason for each one it could not:
on the default board most go to the configuration window at 0xF8000000, which q35 does not
decode, so the figure grows when the platform inputs place records where QEMU sees them.

QEMU runs in a process group of its own (process_group.py) that ends whole on the deadline
(SADXE_QEMU_TIMEOUT seconds, 240 by default), on a failure and on a signal.

Usage: efi_s3_test.py IMAGE APP CACHE SADXE
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LINUX = os.path.join(HERE, "..", "linux")
sys.path.insert(0, os.path.join(HERE, ".."))
import process_group  # noqa: E402
import boot_script_trace  # noqa: E402


class Qmp:
    def __init__(self, path, group):
        while group.process.poll() is None:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("QEMU ended before its QMP socket %s opened" % path)
        self.file = self.sock.makefile("rw")
        self.read()  # greeting
        self.command("qmp_capabilities")

    def read(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QEMU closed its QMP socket")
        return json.loads(line)

    def command(self, name):
        self.file.write(json.dumps({"execute": name}) + "\n")
        self.file.flush()
        while True:
            reply = self.read()
            if "return" in reply or "error" in reply:
                return reply


def prepare_drive(work, app, cache):
    esp = os.path.join(work, "esp")
    os.makedirs(os.path.join(esp, "EFI", "BOOT"))
    shutil.copy(app, os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"))
    shutil.copy(os.path.join(cache, "vmlinuz"), os.path.join(esp, "vmlinuz"))
    subprocess.run([sys.executable, os.path.join(LINUX, "make_initrd.py"), "--busybox",
                    os.path.join(cache, "busybox"), "--init", os.path.join(LINUX, "init_s3.sh"),
                    "--out", os.path.join(esp, "initrd.img")], check=True)
    open(os.path.join(esp, "dispatched"), "w").write("The firmware image ships the driver.\n")
    open(os.path.join(esp, "linux-cmdline"), "w").write(
        "initrd=\\initrd.img console=ttyS0 panic=-1 no_console_suspend")
    return esp


def run_guest(image, esp, work, deadline, failures):
    """Boots, suspends, wakes; returns (console text, trace after the wake-up or None, the
    machine's PCI functions)."""
    vars_copy = os.path.join(work, "vars.fd")
    shutil.copy(os.environ.get("SADXE_OVMF_VARS", "/usr/share/OVMF/OVMF_VARS_4M.fd"), vars_copy)
    qmp_path = os.path.join(work, "qmp.sock")
    trace_path = os.path.join(work, "trace.txt")
    console_path = os.path.join(work, "console.txt")
    command = ["qemu-system-x86_64", "-machine", "q35,accel=tcg",
               "-m", "512M", "-nographic", "-no-reboot", "-nic", "none",
               "-global", "ICH9-LPC.disable_s3=0",
               "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=%s" % image,
               "-drive", "if=pflash,format=raw,unit=1,file=%s" % vars_copy,
               "-drive", "format=raw,file=fat:rw:%s" % esp,
               "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
               "-trace", "pci_cfg_write", "-D", trace_path]
    wake_offset, functions = None, set()
    with open(console_path, "wb") as console, \
            process_group.Group("efi_s3", deadline=deadline) as group:
        group.start(command, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
        try:
            qmp = Qmp(qmp_path, group)
            functions = boot_script_trace.qmp_functions(qmp.command("query-pci").get("return", []))
            while group.process.poll() is None:
                status = qmp.command("query-status").get("return", {}).get("status")
                if status == "suspended":
                    time.sleep(0.5)
                    wake_offset = os.path.getsize(trace_path)
                    qmp.command("system_wakeup")
                    print("efi_s3: guest suspended; woken over QMP")
                    break
                time.sleep(0.2)
        except RuntimeError as error:
            # The deadline ending QEMU closes the socket under the loop.
            failures.append(str(error))
        if group.wait() is None:
            failures.append("the deadline of %s s ended QEMU" % deadline)
    text = open(console_path, "rb").read().decode("utf-8", "replace")
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")
    trace = open(trace_path, errors="replace").read() if os.path.exists(trace_path) else ""
    return text, None if wake_offset is None else trace[wake_offset:], functions


def judge_replay(records, functions, after, failures):
    expected, unseen = boot_script_trace.classify(records, functions)
    checked = sorted(r for write in expected for r in write.records)
    print("efi_s3: records checked: %d of the %d in the boot script (%s)" % (
        len(checked), len(records), ", ".join(str(r) for r in checked) or "none"))
    reasons = {}
    for index, why in sorted(unseen.items()):
        reasons.setdefault(why, []).append(index)
    for why, indices in reasons.items():
        print("efi_s3: not observable, records %s: %s" % (
            ", ".join(str(i) for i in indices), why))
    if not functions:
        failures.append("QMP's query-pci reported no PCI function")
    if not expected:
        failures.append("the boot script has no record QEMU can show")
    if after is None:
        return
    replayed = boot_script_trace.traced_writes(after)
    position = 0
    for write in expected:
        found = next((i for i in range(position, len(replayed)) if write.matches(replayed[i])), None)
        if found is None:
            failures.append("not replayed after wake-up, in order: %s" % write)
        else:
            position = found + 1
            print("efi_s3: replayed after wake-up: %s" % write)


def main():
    image, app, cache, sadxe = sys.argv[1:5]
    deadline = float(os.environ.get("SADXE_QEMU_TIMEOUT", "240"))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        reference = os.path.join(work, "reference")
        subprocess.run([sadxe, "boot", "--out", reference], check=True, stdout=subprocess.DEVNULL)
        script = json.load(open(os.path.join(reference, "bootscript.json")))
        records = script["records"] if isinstance(script, dict) else script
        subprocess.run(["bash", os.path.join(LINUX, "fetch_linux.sh"), cache], check=True,
                       stdout=subprocess.DEVNULL)
        esp = prepare_drive(work, app, cache)
        text, after, functions = run_guest(image, esp, work, deadline, failures)
        if after is None:
            failures.append("the guest never reached S3")
        judge_replay(records, functions, after, failures)
        for needed in ("PM: suspend exit", "SADXE-S3: failed_resume 0", "SADXE-INIT: end"):
            if needed not in text:
                failures.append("missing %r on the console" % needed)
        if failures:
            print(text[-3000:])
    for failure in failures:
        print("FAIL: %s" % failure)
    print("efi_s3: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
