#!/usr/bin/env python3
"""Writes a binary module's dependency-expression file from its INF, with EDK2's GenDepex.

  edk2-depex.py WORKSPACE INF OUT

EDK2's build makes a .depex only for modules it compiles; a binary module ships its .depex in
[Binaries] (DXE_DEPEX|NAME.depex, PEI_DEPEX|NAME.depex). The expression stays readable in the
INF's [Depex] section (names, AND, OR, NOT, TRUE, ...); each name is looked up in the
[Guids], [Protocols] and [Ppis] of the packages the INF's [Packages] lists, below WORKSPACE, and
the result is handed to GenDepex (on PATH once edksetup.sh has run) for the module's type.
"""
import os
import re
import subprocess
import sys

GUID_ENTRY = re.compile(r"^\s*(\w+)\s*=\s*(\{[^#]*\})\s*(#.*)?$")
OPERATORS = {"AND", "OR", "NOT", "TRUE", "FALSE", "BEFORE", "AFTER", "SOR", "(", ")"}


def sections(path):
    """{section name (upper case, arch suffix kept): [lines]} of an INF or DEC, comments removed."""
    found, current = {}, None
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip() if not GUID_ENTRY.match(raw) else raw.strip()
            if not line:
                continue
            header = re.fullmatch(r"\[([^\]]+)\]", line)
            if header:
                current = [name.strip().upper() for name in header.group(1).split(",")]
                for name in current:
                    found.setdefault(name, [])
                continue
            for name in current or []:
                found[name].append(line)
    return found


def guid_values(dec_path):
    values = {}
    for name, lines in sections(dec_path).items():
        if name.split(".")[0] not in ("GUIDS", "PROTOCOLS", "PPIS"):
            continue
        for line in lines:
            match = GUID_ENTRY.match(line)
            if match:
                values[match.group(1)] = match.group(2)
    return values


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    workspace, inf, out = sys.argv[1:]
    parts = sections(inf)
    module_type = None
    for line in parts.get("DEFINES", []):
        key, _, value = line.partition("=")
        if key.strip() == "MODULE_TYPE":
            module_type = value.strip()
    expression = " ".join(parts.get("DEPEX", []))
    if not module_type or not expression:
        print("edk2-depex: %s needs MODULE_TYPE and a [Depex] section" % inf, file=sys.stderr)
        return 2
    values = {}
    for package in parts.get("PACKAGES", []):
        values.update(guid_values(os.path.join(workspace, package)))
    tokens = re.findall(r"\(|\)|\w+", expression)
    resolved = []
    for token in tokens:
        if token in OPERATORS:
            resolved.append(token)
        elif token in values:
            resolved.append(values[token])
        else:
            print("edk2-depex: %s: %s is declared by none of its packages" % (inf, token),
                  file=sys.stderr)
            return 2
    return subprocess.run(["GenDepex", "-t", module_type, "-o", out, "-e",
                           " ".join(resolved)]).returncode


if __name__ == "__main__":
    sys.exit(main())
