#!/usr/bin/env python3
"""Builds the initrd that hands ACPI tables to Linux and runs a tiny busybox userland.

The result is two newc cpio archives back to back: first, uncompressed, the tables as
kernel/firmware/acpi/NAME.aml (the kernel's table upgrade reads only an uncompressed archive at
the start of the initrd); then the initramfs proper: /bin/busybox and /init.
"""
import argparse
import gzip
import os
import stat
import sys


def cpio_entry(name, data=b"", mode=stat.S_IFREG | 0o644, ino=1):
    name_bytes = name.encode() + b"\0"
    fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields)
    out = header + name_bytes
    out += b"\0" * (-len(out) % 4)
    out += data
    out += b"\0" * (-len(out) % 4)
    return out


def cpio_archive(entries):
    out = b"".join(cpio_entry(name, data, mode, ino) for ino, (name, data, mode) in
                   enumerate(entries, start=1))
    return out + cpio_entry("TRAILER!!!", ino=0)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--busybox", required=True, help="a static busybox binary")
    parser.add_argument("--init", required=True, help="the /init script")
    parser.add_argument("--out", required=True, help="the initrd to write")
    parser.add_argument("tables", nargs="*", help="raw ACPI table files")
    args = parser.parse_args()

    directory = stat.S_IFDIR | 0o755
    tables = [("kernel", b"", directory), ("kernel/firmware", b"", directory),
              ("kernel/firmware/acpi", b"", directory)]
    for path in args.tables:
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(path, "rb") as table:
            tables.append(("kernel/firmware/acpi/%s.aml" % stem, table.read(), stat.S_IFREG | 0o644))

    with open(args.busybox, "rb") as f:
        busybox = f.read()
    with open(args.init, "rb") as f:
        init = f.read()
    userland = [("bin", b"", directory), ("dev", b"", directory), ("proc", b"", directory),
                ("sys", b"", directory), ("bin/busybox", busybox, stat.S_IFREG | 0o755),
                ("init", init, stat.S_IFREG | 0o755)]

    with open(args.out + ".tmp", "wb") as out:
        out.write(cpio_archive(tables) if args.tables else b"")
        out.write(gzip.compress(cpio_archive(userland), compresslevel=1))
    os.replace(args.out + ".tmp", args.out)


if __name__ == "__main__":
    sys.exit(main())
