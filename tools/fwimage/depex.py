#!/usr/bin/env python3
"""Writes a dependency expression that requires every named protocol (or PPI) to be present.

  depex.py --out FILE --search DIR [--search DIR]... NAME [NAME...]
  depex.py --out FILE --true

Each NAME is a GUID constant of this project's headers (`constexpr EFI_GUID kName = {...};`),
found under the --search directories, so a GUID is written down once, in C++; a NAME in the
registry form (8-4-4-4-12 hex digits) stands for itself, for GUIDs no C++ code uses. The expression is
PUSH guid (AND PUSH guid)... END in the PI dependency-expression encoding.
"""
import argparse
import os
import re
import struct
import sys
import uuid

PUSH, AND, TRUE, END = 0x02, 0x03, 0x06, 0x08
DEFINITION = re.compile(
    r"constexpr\s+EFI_GUID\s+(\w+)\s*=\s*\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*"
    r"(0x[0-9A-Fa-f]+)\s*,\s*\{([^}]*)\}\s*\}\s*;")


def guid_constants(directories):
    constants = {}
    for directory in directories:
        for root, _, files in os.walk(directory):
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                with open(os.path.join(root, name)) as f:
                    for match in DEFINITION.finditer(f.read()):
                        tail = [int(v, 16) for v in match.group(5).split(",") if v.strip()]
                        if len(tail) != 8:
                            continue
                        constants[match.group(1)] = struct.pack(
                            "<IHH8B", int(match.group(2), 16), int(match.group(3), 16),
                            int(match.group(4), 16), *tail)
    return constants


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--search", action="append", default=[])
    parser.add_argument("--true", action="store_true", help="no dependency: TRUE END")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    if args.true == bool(args.names):
        parser.error("give GUID constant names, or --true")
    expression = bytes([TRUE])
    if args.names:
        constants = guid_constants(args.search)
        for name in args.names:
            if re.fullmatch(r"[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}", name):
                constants[name] = uuid.UUID(name).bytes_le
        missing = [name for name in args.names if name not in constants]
        if missing:
            print("depex: no GUID constant %s under %s" % (", ".join(missing),
                                                            ", ".join(args.search)), file=sys.stderr)
            return 2
        expression = b""
        for index, name in enumerate(args.names):
            expression += bytes([PUSH]) + constants[name]
            if index > 0:
                expression += bytes([AND])
    with open(args.out, "wb") as f:
        f.write(expression + bytes([END]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
