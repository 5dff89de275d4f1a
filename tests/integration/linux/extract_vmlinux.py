#!/usr/bin/env python3
"""Writes the uncompressed kernel inside a bzImage, when it can start through its PVH entry.

    extract_vmlinux.py BZIMAGE OUT

QEMU starts an ELF kernel that carries a PVH entry note directly (`-kernel vmlinux`), without the
bzImage's decompressor, which takes about 4 s of a 7 s boot under TCG. The kernel code, the
tables it reads and what it prints about them are the same. The payload is found through the
boot-protocol header (setup sectors, payload offset); xz and gzip payloads are unpacked with
Python's own modules, zstd with the zstd program when it is installed. Exits 1 and writes
nothing when the kernel has no such payload or no PVH entry: the bzImage is then booted.
"""
import gzip
import lzma
import shutil
import struct
import subprocess
import sys

# Boot-protocol header fields (Documentation/x86/boot.rst): setup_sects at 0x1f1, the "HdrS"
# magic at 0x202, the protocol version at 0x206, payload_offset/payload_length at 0x248.
SETUP_SECTS, HEADER_MAGIC, VERSION, PAYLOAD = 0x1F1, 0x202, 0x206, 0x248
# The ELF note that names the kernel's 32-bit PVH entry point (XEN_ELFNOTE_PHYS32_ENTRY).
PVH_NOTE_TYPE = 18


def payload(image):
    if image[HEADER_MAGIC:HEADER_MAGIC + 4] != b"HdrS":
        raise ValueError("no boot-protocol header")
    if struct.unpack_from("<H", image, VERSION)[0] < 0x208:
        raise ValueError("boot protocol older than 2.08 (no payload fields)")
    setup_sects = image[SETUP_SECTS] or 4
    offset, length = struct.unpack_from("<II", image, PAYLOAD)
    start = (setup_sects + 1) * 512 + offset
    return image[start:start + length]


def decompress(data):
    if data.startswith(b"\xfd7zXZ\x00"):
        return lzma.LZMADecompressor().decompress(data)
    if data.startswith(b"\x1f\x8b"):
        return gzip.decompress(data)
    if data.startswith(b"\x28\xb5\x2f\xfd") and shutil.which("zstd"):
        return subprocess.run(["zstd", "-dcq"], input=data, stdout=subprocess.PIPE,
                              check=True).stdout
    raise ValueError("payload compression not handled (magic %s)" % data[:6].hex())


def has_pvh_entry(elf):
    """True when a PT_NOTE segment of the 64-bit ELF holds a Xen PHYS32_ENTRY note."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2:
        return False
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for index in range(phnum):
        p_type, _flags, p_offset, _vaddr, _paddr, p_filesz = struct.unpack_from(
            "<IIQQQQ", elf, phoff + index * phentsize)
        if p_type != 4:  # PT_NOTE
            continue
        position, end = p_offset, p_offset + p_filesz
        while position + 12 <= end:
            namesz, descsz, note_type = struct.unpack_from("<III", elf, position)
            name = elf[position + 12:position + 12 + namesz].rstrip(b"\0")
            if name == b"Xen" and note_type == PVH_NOTE_TYPE:
                return True
            position += 12 + (namesz + 3) // 4 * 4 + (descsz + 3) // 4 * 4
    return False


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    try:
        elf = decompress(payload(image))
    except (ValueError, lzma.LZMAError, OSError, subprocess.CalledProcessError) as error:
        print("extract_vmlinux: %s: %s" % (sys.argv[1], error), file=sys.stderr)
        return 1
    if not has_pvh_entry(elf):
        print("extract_vmlinux: %s: the kernel has no PVH entry" % sys.argv[1], file=sys.stderr)
        return 1
    with open(sys.argv[2], "wb") as f:
        f.write(elf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
