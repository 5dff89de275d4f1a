#!/usr/bin/env python3
"""Boots Linux under QEMU on ACPI tables and judges what the kernel makes of them.

Two ways to hand Linux the tables:
  tables   the table files go into the initrd (the kernel's table upgrade) and Linux boots
           directly under QEMU (`-kernel`);
  console  an existing console log of Linux booted by real firmware (OVMF, with the driver
           started by the probe application) is judged on what that firmware installed.

What is required is computed from each table file's own header: its "found in initrd" and
"Table Upgrade: install" lines, its line in the kernel's table list, the AML table count, the
DMA-remapping structures the kernel parses, the System-Agent device with its status, the tables
read back from /sys/firmware/acpi/tables byte for byte, and the initramfs's end marker. Any line
of the kernel's error vocabulary fails the judgement.
"""
import argparse
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import process_group  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

FORBIDDEN = [
    r"ACPI Error", r"ACPI BIOS Error", r"ACPI Warning", r"\bAE_[A-Z_]+", r"ACPI OVERRIDE:",
    r"\[Firmware Bug\]", r"Parse DMAR table failure", r"Kernel panic", r"Call Trace", r"BUG:",
]
# No remapping unit answers at a simulated register base under QEMU: its registers read 0.
ALLOWED = [r"DMAR: dmar\d+: No supported address widths"]

ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Za-z0-9]")


def cstr(raw):
    """Bytes of a fixed-width header field as the kernel prints them (up to the first NUL)."""
    return raw.split(b"\0", 1)[0].decode("latin-1")


class Table:
    def __init__(self, path):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        with open(path, "rb") as f:
            self.data = f.read()
        if len(self.data) < 36:
            raise ValueError("%s: %d bytes, shorter than an ACPI table header" % (path, len(self.data)))
        (sig, self.length, self.revision, _checksum, oem_id, table_id, self.oem_revision,
         creator, self.creator_revision) = struct.unpack_from("<4sIBB6s8sI4sI", self.data)
        self.signature = sig.decode("latin-1")
        self.oem_id, self.table_id, self.creator = cstr(oem_id), cstr(table_id), cstr(creator)
        self.md5 = hashlib.md5(self.data).hexdigest()

    def aml(self):
        return self.signature in ("SSDT", "DSDT")

    def found_line(self):
        return "ACPI: %s ACPI table found in initrd [kernel/firmware/acpi/%s.aml][0x%x]" % (
            self.signature, self.stem, len(self.data))

    def upgrade_line(self):
        return "ACPI: Table Upgrade: install [%4.4s-%6.6s-%8.8s]" % (
            self.signature, self.oem_id, self.table_id)

    def list_pattern(self):
        return re.compile(re.escape("ACPI: %-4.4s 0x" % self.signature) + r"[0-9A-F]{16}" + re.escape(
            " %06X (v%02d %-6.6s %-8.8s %08X %-4.4s %08X)" % (
                self.length, self.revision, self.oem_id, self.table_id, self.oem_revision,
                self.creator, self.creator_revision)))

    def dmar_lines(self):
        """The lines Linux prints while parsing a DMAR, in order, and the RMRR ranges."""
        lines = ["DMAR: Host address width %d" % (self.data[36] + 1)]
        rmrrs = []
        offset = 48
        while offset + 4 <= len(self.data):
            kind, length = struct.unpack_from("<HH", self.data, offset)
            if length < 4 or offset + length > len(self.data):
                break
            if kind == 0 and length >= 16:
                flags = self.data[offset + 4]
                base, = struct.unpack_from("<Q", self.data, offset + 8)
                lines.append("DMAR: DRHD base: 0x%014x flags: 0x%x" % (base, flags))
            elif kind == 1 and length >= 24:
                base, limit = struct.unpack_from("<QQ", self.data, offset + 8)
                lines.append("DMAR: RMRR base: 0x%014x end: 0x%014x" % (base, limit))
                rmrrs.append((base, limit))
            offset += length
        return lines, rmrrs


def read_console(text):
    text = ANSI.sub("", text.replace("\r", ""))
    # Strip the kernel's timestamps, keep everything else as printed.
    return [re.sub(r"^\[\s*\d+\.\d+\]\s?", "", line) for line in text.split("\n")]


def judge(lines, tables, via_initrd, expect_sagt=True):
    """Returns the list of failures (empty when Linux accepted every table)."""
    failures = []
    text = "\n".join(lines)

    def need(line, why):
        if line not in lines:
            failures.append("missing %r (%s)" % (line, why))

    for table in tables:
        if via_initrd:
            need(table.found_line(), table.stem)
            need(table.upgrade_line(), table.stem)
        if not any(table.list_pattern().fullmatch(line) for line in lines):
            failures.append("%s is not in the kernel's table list as %r" % (
                table.stem, table.list_pattern().pattern))
        if not any(line.startswith("SADXE-TABLE: " + table.signature) and line.endswith(table.md5)
                   for line in lines):
            failures.append("%s: no table in /sys/firmware/acpi/tables reads back byte-identical "
                            "(md5 %s)" % (table.stem, table.md5))
        if table.signature == "DMAR":
            expected, _ = table.dmar_lines()
            position = 0
            for line in expected:
                try:
                    position = lines.index(line, position) + 1
                except ValueError:
                    failures.append("missing %r, in this order (%s)" % (line, table.stem))

    listed_aml = sum(1 for line in lines if re.match(r"ACPI: (DSDT|SSDT) 0x[0-9A-F]{16} ", line))
    need("ACPI: %d ACPI AML tables successfully acquired and loaded" % listed_aml,
         "every listed DSDT and SSDT, ours included")
    if expect_sagt and any(t.signature == "SSDT" and t.table_id == "SaSsdt" for t in tables):
        if not any(re.fullmatch(r"SADXE-ACPI-DEVICE: \\_SB_\.SAGT status=\d+", line) for line in lines):
            failures.append("no \\_SB.SAGT device with a status")
    need("SADXE-INIT: end", "the initramfs ran to its end")

    for pattern in FORBIDDEN:
        for line in lines:
            if re.search(pattern, line) and not any(re.search(a, line) for a in ALLOWED):
                failures.append("forbidden: %s" % line)
    return failures


def judge_firmware(lines):
    """Judges Linux booted by the firmware on the tables the driver installed there.

    The probe application's own check line gives the SaNvsArea's address; the kernel's memory map
    must hold it in an ACPI NVS range. The driver's "SaSsdt" must be listed and loaded with
    \\_SB.SAGT present. A DMAR of ours must not be listed: under QEMU no DMA-remapping unit has a
    usable register base, so the driver installs none.
    """
    failures = []
    listed_aml = sum(1 for line in lines if re.match(r"ACPI: (DSDT|SSDT) 0x[0-9A-F]{16} ", line))
    if not any(re.match(r"ACPI: SSDT 0x[0-9A-F]{16} [0-9A-F]{6} \(v\d\d VEXIL  SaSsdt ", line)
               for line in lines):
        failures.append("the driver's SaSsdt is not in the kernel's table list")
    if ("ACPI: %d ACPI AML tables successfully acquired and loaded" % listed_aml) not in lines:
        failures.append("missing 'ACPI: %d ACPI AML tables successfully acquired and loaded'"
                        % listed_aml)
    if not any(re.fullmatch(r"SADXE-ACPI-DEVICE: \\_SB_\.SAGT status=\d+", line) for line in lines):
        failures.append("no \\_SB.SAGT device with a status")
    if any(re.match(r"ACPI: DMAR 0x[0-9A-F]{16} [0-9A-F]{6} \(v\d\d VEXIL ", line) for line in lines):
        failures.append("a DMAR of ours is listed although no unit has a usable register base")
    area = None
    for line in lines:
        # The check line of the probe that loads the driver, or of the one that finds it
        # dispatched by the firmware (which adds the memory type).
        match = re.search(r"SaNvsArea (?:lies|is ACPI NVS memory) below 4 GB \(area at 0x([0-9A-F]+)[,)]",
                          line)
        if match:
            area = int(match.group(1), 16)
    if area is None:
        failures.append("the probe application did not report the SaNvsArea's address")
    else:
        ranges = [(int(m.group(1), 16), int(m.group(2), 16)) for m in
                  (re.search(r"\[mem 0x([0-9a-f]+)-0x([0-9a-f]+)\] ACPI NVS$", line) for line in lines)
                  if m]
        if not any(start <= area and area + 500 - 1 <= end for start, end in ranges):
            failures.append("the SaNvsArea 0x%x..0x%x lies in no ACPI NVS range of the kernel's "
                            "memory map %s" % (area, area + 499, ranges))
    if "SADXE-INIT: end" not in lines:
        failures.append("missing 'SADXE-INIT: end' (the initramfs ran to its end)")
    for pattern in FORBIDDEN:
        for line in lines:
            if re.search(pattern, line) and not any(re.search(a, line) for a in ALLOWED):
                failures.append("forbidden: %s" % line)
    return failures


def fetch_linux(cache):
    """The kernel to boot under QEMU and busybox: the uncompressed kernel when fetch_linux.sh
    could extract one (QEMU starts it through its PVH entry, without the bzImage's decompressor,
    which is half of a boot under TCG), otherwise the bzImage."""
    subprocess.run(["bash", os.path.join(HERE, "fetch_linux.sh"), cache], check=True)
    kernel = os.path.join(cache, "vmlinux")
    if not os.path.isfile(kernel):
        kernel = os.path.join(cache, "vmlinuz")
    return kernel, os.path.join(cache, "busybox")


def boot_linux(kernel, busybox, tables, work, timeout):
    initrd = os.path.join(work, "initrd.img")
    subprocess.run([sys.executable, os.path.join(HERE, "make_initrd.py"), "--busybox", busybox,
                    "--init", os.path.join(HERE, "init.sh"), "--out", initrd] +
                   [t.path for t in tables], check=True)
    # QEMU's memory map does not reserve the board's RMRR ranges; the command line does.
    append = ["console=ttyS0", "panic=-1"]
    for table in tables:
        if table.signature == "DMAR":
            for base, limit in table.dmar_lines()[1]:
                if limit >= base:
                    append.append("memmap=0x%x$0x%x" % (limit - base + 1, base))
    command = ["qemu-system-x86_64", "-machine", "q35,accel=tcg",
               "-m", "512", "-nographic", "-no-reboot", "-nic", "none", "-kernel", kernel,
               "-initrd", initrd, "-append", " ".join(append)]
    # QEMU in a process group of its own, ended whole on the deadline, a failure or a signal.
    console_path = os.path.join(work, "console.txt")
    with open(console_path, "wb") as console, \
            process_group.Group("linux_judge", deadline=timeout) as group:
        group.start(command, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
        group.wait()
    with open(console_path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cache", required=True, help="directory holding the kernel and busybox")
    parser.add_argument("--console", help="judge this console log instead of booting")
    parser.add_argument("--expect-reject", metavar="REGEX",
                        help="pass only when the judgement fails with a failure matching REGEX")
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("tables", nargs="*", help="ACPI table files")
    args = parser.parse_args()

    tables = [Table(path) for path in sorted(args.tables)]
    with tempfile.TemporaryDirectory() as work:
        if args.console:
            with open(args.console, errors="replace") as f:
                console = f.read()
            failures = judge_firmware(read_console(console))
        else:
            kernel, busybox = fetch_linux(args.cache)
            console = boot_linux(kernel, busybox, tables, work, args.timeout)
            failures = judge(read_console(console), tables, via_initrd=True)
        if args.expect_reject:
            hits = [f for f in failures if re.search(args.expect_reject, f)]
            if hits:
                print("PASS: the judge rejects it: %s" % hits[0])
                return 0
            print("FAIL: expected a failure matching %r, got %s" % (args.expect_reject,
                                                                    failures or "none"))
            print(console[-3000:])
            return 1
        for table in tables:
            print("table %s: %s %s-%s length 0x%x" % (table.stem, table.signature, table.oem_id,
                                                      table.table_id, table.length))
        if failures:
            for failure in failures:
                print("FAIL: %s" % failure)
            print("--- console (last 4000 characters) ---")
            print(console[-4000:])
            return 1
        print("PASS: Linux accepted %d table(s)" % len(tables))
        return 0


if __name__ == "__main__":
    sys.exit(main())
