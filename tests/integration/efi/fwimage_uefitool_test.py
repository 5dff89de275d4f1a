#!/usr/bin/env python3
"""The firmware image tools/fwimage built (SaDxe-OVMF.fd), read by an independent tool.

UEFIExtract (Debian's uefitool-cli) must report no checksum or size fault anywhere and list the
project's files where they belong: the PEI module among the PEI modules, the policy driver and
SaDxe as DXE drivers, the SSDT and DMAR template files as free-form files. A copy in which
SaDxe's header checksum is off by one must draw UEFIExtract's complaint, so the judge is seen
to judge. UEFIExtract exits 0 either way: its output is read.

Usage: fwimage_uefitool_test.py FWIMAGE_DIR IMAGE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FAULTS = re.compile(r"checksum|invalid|size", re.I)
EXPECTED = [("PEI module", "SaHobPei"), ("DXE driver", "SaPolicyDxe"), ("DXE driver", "SaDxe"),
            ("Freeform", "SaSsdt"), ("Freeform", "Dmar")]


def extract(work, path):
    name = os.path.basename(path)
    log = subprocess.run(["timeout", "120", "UEFIExtract", name, "report"], cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode(errors="replace")
    report_path = os.path.join(work, name + ".report.txt")
    report = open(report_path, errors="replace").read() if os.path.exists(report_path) else ""
    return log, report


def main():
    fwimage_dir, image = sys.argv[1:3]
    if shutil.which("UEFIExtract") is None:
        print("FAIL: UEFIExtract missing (package uefitool-cli; scripts/setup.sh installs it)")
        return 1
    sys.path.insert(0, fwimage_dir)
    import fvlib
    import ovmf_image

    failures = []
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(image, os.path.join(work, "image.fd"))
        log, report = extract(work, os.path.join(work, "image.fd"))
        if not report:
            failures.append("UEFIExtract wrote no report: %s" % log[-500:])
        for line in log.splitlines():
            if FAULTS.search(line):
                failures.append("UEFIExtract: %s" % line)
        for kind, name in EXPECTED:
            if re.search(r"^\s*File\s+\|\s+%s\s+\|.*\|\s+%s\s*$" % (re.escape(kind), name), report, re.M):
                print("ok: %s %s" % (kind, name))
            else:
                failures.append("no %s file named %s in UEFIExtract's report" % (kind, name))

        # The same image with SaDxe's header checksum off by one.
        flash = ovmf_image.FlashImage(open(image, "rb").read())
        dxe = flash.volume(ovmf_image.DXE_VOLUME_NAME)
        target = [f for f in dxe.files if f.kind == 0x07 and any(
            s.kind == 0x15 and s.body.decode("utf-16-le").rstrip("\0") == "SaDxe"
            for s in f.sections())][0]
        original = target.serialize

        def broken():
            data = bytearray(original())
            data[16] = (data[16] + 1) & 0xFF
            return bytes(data)

        target.serialize = broken
        with open(os.path.join(work, "broken.fd"), "wb") as f:
            f.write(flash.serialize())
        log, _ = extract(work, os.path.join(work, "broken.fd"))
        if re.search(r"invalid header checksum", log, re.I):
            print("ok: a wrong header checksum draws UEFIExtract's complaint")
        else:
            failures.append("UEFIExtract did not notice SaDxe's wrong header checksum: %s" % log[-500:])
    for failure in failures:
        print("FAIL: %s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
