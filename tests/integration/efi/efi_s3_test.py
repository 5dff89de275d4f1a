#!/usr/bin/env python3
"""efi_s3: a real S3 resume replays the driver's boot script.

SaDxe-OVMF.fd (OVMF with the driver dispatched from its own volume) boots the probe application
in its "dispatched" mode, which then starts Debian's kernel; the initramfs suspends to RAM once.
When QEMU reports the guest suspended, it is woken over QMP. QEMU's trace of configuration
writes after the wake-up must hold every configuration write of the driver's boot script that
QEMU's machine decodes (the records through ports 0xCF8/0xCFC), in the recorded order, with the
recorded values; Linux must resume ("PM: suspend exit", failed_resume 0).

The records expected are those `sadxe boot` records for the same board; the memory-mapped ones
go to the configuration window at 0xF8000000, which q35 does not decode, so QEMU cannot show them.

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


def number(value):
    return int(value, 0) if isinstance(value, str) else int(value)


def expected_config_writes(records):
    """The configuration writes the boot script makes through 0xCF8/0xCFC, in order."""
    writes = []
    address = None
    for record in records:
        if "IO_WRITE" not in str(record.get("opcode", "")):
            continue
        port, value = number(record["address"]), number(record["value"])
        if port == 0xCF8:
            address = value
        elif 0xCFC <= port <= 0xCFF and address is not None and address & 0x80000000:
            bus, device, function = (address >> 16) & 0xFF, (address >> 11) & 0x1F, (address >> 8) & 7
            register = (address & 0xFC) + (port - 0xCFC)
            writes.append("%02x:%02x.%x @0x%x <- 0x%x" % (bus, device, function, register, value))
    return writes


class Qmp:
    def __init__(self, path):
        for _ in range(200):
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("no QMP socket at %s" % path)
        self.file = self.sock.makefile("rw")
        json.loads(self.file.readline())  # greeting
        self.command("qmp_capabilities")

    def command(self, name):
        self.file.write(json.dumps({"execute": name}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply or "error" in reply:
                return reply


def main():
    image, app, cache, sadxe = sys.argv[1:5]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        reference = os.path.join(work, "reference")
        subprocess.run([sadxe, "boot", "--out", reference], check=True, stdout=subprocess.DEVNULL)
        script = json.load(open(os.path.join(reference, "bootscript.json")))
        expected = expected_config_writes(script["records"] if isinstance(script, dict) else script)
        print("records QEMU can see: %s" % (expected or "none"))

        subprocess.run(["bash", os.path.join(LINUX, "fetch_linux.sh"), cache], check=True,
                       stdout=subprocess.DEVNULL)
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
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copy(os.environ.get("SADXE_OVMF_VARS", "/usr/share/OVMF/OVMF_VARS_4M.fd"), vars_copy)
        qmp_path = os.path.join(work, "qmp.sock")
        trace_path = os.path.join(work, "trace.txt")
        console_path = os.path.join(work, "console.txt")
        command = ["timeout", "-k", "5", "240", "qemu-system-x86_64", "-machine", "q35,accel=tcg",
                   "-m", "512M", "-nographic", "-no-reboot", "-nic", "none",
                   "-global", "ICH9-LPC.disable_s3=0",
                   "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=%s" % image,
                   "-drive", "if=pflash,format=raw,unit=1,file=%s" % vars_copy,
                   "-drive", "format=raw,file=fat:rw:%s" % esp,
                   "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
                   "-trace", "pci_cfg_write", "-D", trace_path]
        with open(console_path, "wb") as console:
            qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=console,
                                    stderr=subprocess.STDOUT)
            qmp = Qmp(qmp_path)
            wake_offset = None
            deadline = time.time() + 200
            while time.time() < deadline and qemu.poll() is None:
                status = qmp.command("query-status").get("return", {}).get("status")
                if status == "suspended":
                    time.sleep(0.5)
                    wake_offset = os.path.getsize(trace_path)
                    qmp.command("system_wakeup")
                    print("efi_s3: guest suspended; woken over QMP")
                    break
                time.sleep(0.2)
            try:
                qemu.wait(timeout=max(5, deadline - time.time()))
            except subprocess.TimeoutExpired:
                qemu.kill()
                failures.append("QEMU did not finish")
        text = open(console_path, "rb").read().decode("utf-8", "replace")
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")
        trace = open(trace_path, errors="replace").read() if os.path.exists(trace_path) else ""
        if wake_offset is None:
            failures.append("the guest never reached S3")
            after = ""
        else:
            after = trace[wake_offset:]
        replayed = [m.group(1) for m in re.finditer(r"pci_cfg_write \S+ (\S+ @0x[0-9a-f]+ <- 0x[0-9a-f]+)",
                                                     after)]
        position = 0
        for write in expected:
            try:
                position = replayed.index(write, position) + 1
                print("replayed after wake-up: %s" % write)
            except ValueError:
                failures.append("not replayed after wake-up, in order: %s" % write)
        if not expected:
            failures.append("the boot script has no record QEMU can show")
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
