#!/usr/bin/env python3
"""The OVMF image EDK2's build made with SaPkg, read by an independent tool.

UEFIExtract (Debian's uefitool-cli) must report no checksum or size fault anywhere and list
SaPkg's files where they belong: the PEI module among the PEI modules, the policy driver and
SaDxe as DXE drivers, the SSDT and DMAR template files as free-form files. Each module's
dependency section, as UEFIExtract parses it, must push exactly the GUIDs its INF's [Depex] names
(looked up in SaPkg.dec and EDK2's MdePkg.dec), or be TRUE. A copy in which the SEC core's file
header checksum is off by one (the one volume of the image that is not compressed, so the fault
can be planted by hand) must draw UEFIExtract's complaint, so the judge is seen to judge.
UEFIExtract exits 0 either way: its output is read.

Usage: fwimage_uefitool_test.py IMAGE SAPKG EDK2_SOURCE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid

FAULTS = re.compile(r"checksum|invalid|size", re.I)
FILES = [("PEI module", "SaHobPei"), ("DXE driver", "SaPolicyDxe"), ("DXE driver", "SaDxe"),
         ("Freeform", "SaSsdt"), ("Freeform", "PegSsdt"), ("Freeform", "SgPeg"),
         ("Freeform", "SgRpSsdt"), ("Freeform", "Dmar")]
MODULES = {"SaHobPei": "1B", "SaPolicyDxe": "13", "SaDxe": "13"}  # dependency section types
GUID = r"[0-9A-Fa-f]{8}-(?:[0-9A-Fa-f]{4}-){3}[0-9A-Fa-f]{12}"


def run(arguments, cwd):
    return subprocess.run(["timeout", "120", "UEFIExtract"] + arguments, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode(errors="replace")


def report(work, name):
    log = run([name, "report"], work)
    path = os.path.join(work, name + ".report.txt")
    return log, open(path, errors="replace").read() if os.path.exists(path) else ""


def dec_values(path):
    values = {}
    for match in re.finditer(r"^[ \t]*(g\w+)[ \t]*=[ \t]*\{\s*0x([0-9A-Fa-f]+)\s*,\s*0x([0-9A-Fa-f]+)"
                             r"\s*,\s*0x([0-9A-Fa-f]+)\s*,\s*\{([^}\n]*)\}", open(path).read(), re.M):
        tail = bytes(int(v, 16) for v in match.group(5).split(","))
        values[match.group(1)] = uuid.UUID(bytes_le=int(match.group(2), 16).to_bytes(4, "little") +
                                           int(match.group(3), 16).to_bytes(2, "little") +
                                           int(match.group(4), 16).to_bytes(2, "little") + tail)
    return values


def inf_depex(path):
    text = open(path).read()
    guid = re.search(r"FILE_GUID\s*=\s*(%s)" % GUID, text).group(1)
    depex = re.search(r"^\[Depex\]\s*\n((?:[ \t]+\S.*\n?)+)", text, re.M).group(1)
    return guid, depex.split()


def main():
    image, sapkg, edk2 = sys.argv[1:4]
    if shutil.which("UEFIExtract") is None:
        print("FAIL: UEFIExtract missing (package uefitool-cli; scripts/setup.sh installs it)")
        return 1
    values = dec_values(os.path.join(sapkg, "SaPkg.dec"))
    values.update(dec_values(os.path.join(edk2, "MdePkg", "MdePkg.dec")))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(image, os.path.join(work, "image.fd"))
        log, listing = report(work, "image.fd")
        if not listing:
            failures.append("UEFIExtract wrote no report: %s" % log[-500:])
        for line in log.splitlines():
            if FAULTS.search(line):
                failures.append("UEFIExtract: %s" % line)
        for kind, name in FILES:
            if re.search(r"^\s*File\s+\|\s+%s\s+\|.*\|\s+%s\s*$" % (re.escape(kind), name), listing, re.M):
                print("ok: %s %s" % (kind, name))
            else:
                failures.append("no %s file named %s in UEFIExtract's report" % (kind, name))

        for name, section_type in MODULES.items():
            guid, tokens = inf_depex(os.path.join(sapkg, "Binaries", name, name + ".inf"))
            out = os.path.join(work, name + ".info")
            run(["image.fd", guid, "-o", out, "-m", "info", "-t", section_type], work)
            info = open(os.path.join(out, "info.txt")).read() if os.path.exists(
                os.path.join(out, "info.txt")) else ""
            parsed = info.split("Parsed expression:", 1)[-1].split() if "Parsed expression:" in info else []
            pushed = [uuid.UUID(parsed[i + 1]) for i, op in enumerate(parsed) if op == "PUSH"]
            wanted = [values.get(t) for t in tokens if t not in ("AND", "TRUE")]
            if None in wanted:
                failures.append("%s.inf [Depex] names a GUID neither SaPkg.dec nor MdePkg.dec "
                                "declares: %s" % (name, tokens))
            elif not parsed or parsed[-1] != "END":
                failures.append("%s: UEFIExtract found no dependency section of type 0x%s: %s" % (
                    name, section_type, info[-300:]))
            elif pushed != wanted or (not wanted and parsed != ["TRUE", "END"]):
                failures.append("%s: dependency %s, its INF says %s" % (name, " ".join(parsed), tokens))
            else:
                print("ok: %s dependency %s (%s)" % (name, " ".join(tokens), " ".join(parsed)))

        # The SEC core's file header checksum off by one.
        # The report's line: File | SEC core | offset in the image | size | CRC | -- GUID | name.
        sec = re.search(r"^\s*File\s+\|\s+SEC core\s+\|\s*([0-9A-Fa-f]{8})\s*\|.*\|\s*-*\s*(%s)\s+\|"
                        % GUID, listing, re.M)
        data = bytearray(open(image, "rb").read())
        at = int(sec.group(1), 16) if sec else -1
        if at < 0 or data[at:at + 16] != uuid.UUID(sec.group(2)).bytes_le:
            failures.append("no uncompressed SEC core file to plant a fault in")
        else:
            data[at + 16] = (data[at + 16] + 1) & 0xFF
            with open(os.path.join(work, "broken.fd"), "wb") as f:
                f.write(data)
            log, _ = report(work, "broken.fd")
            if re.search(r"invalid header checksum", log, re.I):
                print("ok: a wrong header checksum draws UEFIExtract's complaint")
            else:
                failures.append("UEFIExtract did not notice the wrong header checksum: %s" % log[-500:])
    for failure in failures:
        print("FAIL: %s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
