#!/usr/bin/env python3
"""driver_dependencies: every protocol the driver looks up is accounted for in
efi/platform_inputs/SaDxe.dependencies, the one list the build writes the dependency expression
from: "required" (the firmware must install it before the driver runs) or "optional" (with what
the driver does without it); and every entry of the list is looked up somewhere, so the list
cannot keep a protocol the driver stopped using.

Looked-up means named in LocateProtocol(&kName...), the library's LocateProtocolInterface(&kName...),
LocateHandleBuffer(ByProtocol, &kName...) or RegisterProtocolNotify(&kName...) in a source under
driver/ or efi/ (the real-firmware backend's own lookups, such as the boot-script library's,
count: they run in the driver).

The SaDxe INF of the EDK2 package (edk2/SaPkg/Binaries/SaDxe/SaDxe.inf) carries the expression
EDK2's build compiles into the image (its [Depex] section, through scripts/edk2-depex.py): it
must be the "required" names joined by AND, each kName written as the package's gName, so the
list and what the firmware is told cannot part. The INF stays complete in the tree (a platform
copies the package as it is) and the list is the one place the reasons live; this check is what
binds the two. With --plant-inf NAME the INF is read with NAME left out of its [Depex]: the run
must fail.

Usage: driver_dependencies_test.py SOURCE_ROOT DEPENDENCIES INF [--plant-inf NAME]
"""
import argparse
import os
import re
import sys

LOOKUP = re.compile(r"\b(?:LocateProtocol(?:Interface)?\(\s*|LocateHandleBuffer\(\s*ByProtocol\s*,\s*|"
                    r"RegisterProtocolNotify\(\s*)&(k\w+)")


def lookups(root):
    found = {}
    for top in ("driver", "efi"):
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(directory, name)
                with open(path) as f:
                    text = f.read()
                for match in LOOKUP.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    found.setdefault(match.group(1), []).append(
                        "%s:%d" % (os.path.relpath(path, root), line))
    return found


def entries(path):
    """{name: (kind, reason, line number)} and the malformed lines."""
    listed, bad = {}, []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split(None, 2)
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] not in ("required", "optional") or len(fields) < 3:
                bad.append("%s:%d: want 'required|optional NAME reason'" % (path, number))
                continue
            if fields[1] in listed:
                bad.append("%s:%d: %s listed twice" % (path, number, fields[1]))
            listed[fields[1]] = (fields[0], fields[2].strip(), number)
    return listed, bad


def inf_depex(path, plant):
    """The names of the INF's [Depex] expression and its operators other than AND."""
    text, inside = [], False
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            header = re.fullmatch(r"\[([^\]]+)\]", line)
            if header:
                inside = header.group(1).strip().upper().split(".")[0] == "DEPEX"
            elif inside and line:
                text.append(line)
    tokens = re.findall(r"\(|\)|\w+", " ".join(text))
    if plant:
        planted = "g" + plant[1:]
        at = tokens.index(planted)
        # The name and the AND that joins it to its neighbour.
        if at + 1 < len(tokens):
            del tokens[at:at + 2]
        else:
            del tokens[max(at - 1, 0):at + 1]
    names = [t for t in tokens if t not in ("AND", "OR", "NOT", "TRUE", "FALSE", "BEFORE",
                                            "AFTER", "SOR", "(", ")")]
    others = sorted({t for t in tokens if t not in names and t != "AND"})
    return names, others


def check_inf(path, listed, plant, failures):
    names, others = inf_depex(path, plant)
    if others:
        failures.append("%s: [Depex] uses %s; the list's required protocols are joined by AND "
                        "only" % (path, ", ".join(others)))
    wanted = sorted("g" + name[1:] for name, (kind, _, _) in listed.items() if kind == "required")
    for name in sorted(set(wanted) - set(names)):
        failures.append("%s: [Depex] lacks %s, which SaDxe.dependencies requires" % (path, name))
    for name in sorted(set(names) - set(wanted)):
        failures.append("%s: [Depex] names %s, which SaDxe.dependencies does not require" % (
            path, name))
    if len(names) != len(set(names)):
        failures.append("%s: [Depex] names a protocol twice" % path)
    if sorted(names) == wanted:
        print("SaDxe.inf [Depex]: %s" % " AND ".join(names))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("dependencies")
    parser.add_argument("inf")
    parser.add_argument("--plant-inf", metavar="NAME")
    args = parser.parse_args()
    root, dependencies = args.root, args.dependencies
    found = lookups(root)
    listed, failures = entries(dependencies)
    check_inf(args.inf, listed, args.plant_inf, failures)
    if not found:
        failures.append("no protocol lookup found under %s/driver and efi: the pattern is stale"
                        % root)
    for name, places in sorted(found.items()):
        if name not in listed:
            failures.append("%s is looked up (%s) but SaDxe.dependencies neither requires it nor "
                            "says what the driver does without it" % (name, ", ".join(places)))
        else:
            kind, reason, _ = listed[name]
            print("%-9s %-40s %s (%s)" % (kind, name, reason, ", ".join(places)))
    for name in sorted(set(listed) - set(found)):
        failures.append("%s is listed (line %d) but nothing in driver/ or efi/ looks it up" % (
            name, listed[name][2]))
    for failure in failures:
        print("FAIL: %s" % failure)
    print("driver_dependencies: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
