#!/usr/bin/env python3
"""driver_dependencies: every protocol the driver looks up is accounted for in
efi/platform_inputs/SaDxe.dependencies, the one list the build writes the dependency expression
from: "required" (the firmware must install it before the driver runs) or "optional" (with what
the driver does without it); and every entry of the list is looked up somewhere, so the list
cannot keep a protocol the driver stopped using.

Looked-up means named in LocateProtocol(&kName...), LocateHandleBuffer(ByProtocol, &kName...) or
RegisterProtocolNotify(&kName...) in a source under driver/ or efi/ (the real-firmware backend's
own lookups, such as the boot-script library's, count: they run in the driver).

Usage: driver_dependencies_test.py SOURCE_ROOT DEPENDENCIES
"""
import os
import re
import sys

LOOKUP = re.compile(r"\b(?:LocateProtocol\(\s*|LocateHandleBuffer\(\s*ByProtocol\s*,\s*|"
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


def main():
    root, dependencies = sys.argv[1:3]
    found = lookups(root)
    listed, failures = entries(dependencies)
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
