#!/usr/bin/env python3
"""Builds a firmware image for QEMU from an OVMF flash image and the project's own files.

  fwimage.py list IMAGE
      prints the image's volumes, files and sections (the compressed volumes expanded)
  fwimage.py build --base OVMF_CODE.fd --out IMAGE [--driver GUID NAME PE32 DEPEX]...
                   [--peim GUID NAME PE32 DEPEX]... [--freeform GUID NAME FILE[,FILE...]]...
                   [--freeform-manifest FILE]
      adds DXE drivers (DRIVER files: DXE_DEPEX, PE32, USER_INTERFACE sections) and free-form
      files of raw sections to the DXE volume, and PEIMs (PEI_DEPEX, PE32, USER_INTERFACE) to the
      PEI volume, recompresses them, and writes the new image with every header, data and volume
      checksum set. DEPEX names a file holding a dependency expression (depex.py writes one).
  fwimage.py remove --in IMAGE --out IMAGE [--to-end] NAME...
      replaces each DXE-volume file whose USER_INTERFACE section says NAME with a pad file of the
      same size, so every later file keeps its offset and alignment (an image that lacks one
      firmware module, for a test of what depends on it); with --to-end the file goes to the end
      of the volume instead, behind every other file.
  fwimage.py delay --in IMAGE --out IMAGE NAME GUID
      makes the DXE-volume file NAME wait, on top of its own dependency expression, for the
      protocol GUID (its expression AND PUSH GUID): a module that comes later than it would.

Anything the tool does not understand in the base image is refused with a message that says
what and where; the output is written whole or not at all.
"""
import argparse
import os
import sys

import fvlib
import ovmf_image
from fvlib import FfsFile, FormatError, Section


def user_interface(name):
    return Section(0x15, (name + "\0").encode("utf-16-le"))


def read(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as error:
        raise FormatError("%s %s: %s" % (what, path, error.strerror))


def executable_file(kind, depex_kind, guid, name, pe32_path, depex_path):
    pe32 = read(pe32_path, "image")
    if pe32[:2] != b"MZ":
        raise FormatError("image %s is not a PE32+ file (no MZ signature)" % pe32_path)
    depex = read(depex_path, "dependency expression")
    sections = [Section(depex_kind, depex), Section(0x10, pe32), user_interface(name)]
    return FfsFile(guid, kind, fvlib.FFS_ATTRIB_CHECKSUM, fvlib.serialize_sections(sections))


def freeform_file(guid, name, paths):
    sections = [Section(0x19, read(path, "section file")) for path in paths.split(",")]
    sections.append(user_interface(name))
    return FfsFile(guid, 0x02, fvlib.FFS_ATTRIB_CHECKSUM, fvlib.serialize_sections(sections))


def command_list(args):
    image = ovmf_image.FlashImage(read(args.image, "image"), args.image)
    for offset, volume in image.volumes:
        print("at 0x%x:" % offset)
        print("\n".join(fvlib.describe_volume(volume, "  ")))
    for name, volume in image.inner.items():
        print("compressed inside %s:" % image.outer_file.name)
        print("\n".join(fvlib.describe_volume(volume, "  ")))


def command_build(args):
    image = ovmf_image.FlashImage(read(args.base, "base image"), args.base)
    dxe = image.volume(ovmf_image.DXE_VOLUME_NAME)
    pei = image.volume(ovmf_image.PEI_VOLUME_NAME)
    for guid, name, pe32, depex in args.peim or []:
        pei.add(executable_file(0x06, 0x1B, guid, name, pe32, depex))
    for guid, name, pe32, depex in args.driver or []:
        dxe.add(executable_file(0x07, 0x13, guid, name, pe32, depex))
    freeform = list(args.freeform or [])
    if args.freeform_manifest:
        for number, line in enumerate(read(args.freeform_manifest, "manifest").decode().splitlines(), 1):
            fields = line.split()
            if len(fields) != 3:
                raise FormatError("%s:%d: want GUID NAME FILE[,FILE...]" % (args.freeform_manifest,
                                                                            number))
            freeform.append(fields)
    for guid, name, paths in freeform:
        dxe.add(freeform_file(guid, name, paths))
    out = write_image(image, args.out)
    print("fwimage: %s: %d bytes, DXE volume 0x%x bytes free, PEI volume 0x%x bytes free" % (
        args.out, len(out), dxe.free_bytes(), pei.free_bytes()))


PAD_NAME = "ffffffff-ffff-ffff-ffff-ffffffffffff"


def ui_name(ffs):
    if ffs.kind in (0x01, 0xF0):
        return None
    for section in ffs.sections():
        if section.kind == 0x15:
            return section.body.decode("utf-16-le").rstrip("\0")
    return None


def command_remove(args):
    image = ovmf_image.FlashImage(read(args.input, "image"), args.input)
    dxe = image.volume(ovmf_image.DXE_VOLUME_NAME)
    for name in args.names:
        hits = [i for i, ffs in enumerate(dxe.files) if ui_name(ffs) == name]
        if len(hits) != 1:
            raise FormatError("%s: %d DXE-volume files named %s, want exactly one" % (
                args.input, len(hits), name))
        old = dxe.files[hits[0]]
        if old.attributes & fvlib.FFS_ATTRIB_LARGE_FILE:
            raise FormatError("%s: file %s is a large file: no pad of its size" % (args.input, name))
        dxe.files[hits[0]] = FfsFile(PAD_NAME, 0xF0, 0, bytes([dxe.erase_byte]) * len(old.body))
        if args.to_end:
            dxe.files.append(old)
    write_image(image, args.out)


def command_delay(args):
    image = ovmf_image.FlashImage(read(args.input, "image"), args.input)
    dxe = image.volume(ovmf_image.DXE_VOLUME_NAME)
    hits = [ffs for ffs in dxe.files if ui_name(ffs) == args.name]
    if len(hits) != 1:
        raise FormatError("%s: %d DXE-volume files named %s, want exactly one" % (
            args.input, len(hits), args.name))
    sections = hits[0].sections()
    push = bytes([0x02]) + fvlib.guid_bytes(args.guid)
    depex = [s for s in sections if s.kind == 0x13]
    if depex:
        old = depex[0].body
        if not old or old[-1] != 0x08:
            raise FormatError("%s: the dependency expression of %s does not end with END" % (
                args.input, args.name))
        depex[0].body = old[:-1] + push + bytes([0x03, 0x08])
    else:
        sections.insert(0, Section(0x13, push + bytes([0x08])))
    hits[0].set_sections(sections)
    write_image(image, args.out)


def write_image(image, path):
    out = image.serialize()
    # Read the result back before it replaces anything: a fault of this tool must not leave an
    # image behind that the firmware would reject at power-on.
    ovmf_image.FlashImage(out, path)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(out)
    os.replace(temporary, path)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("list", help="print the volumes, files and sections")
    listing.add_argument("image")
    build = commands.add_parser("build", help="add the project's files to a base image")
    build.add_argument("--base", required=True)
    build.add_argument("--out", required=True)
    build.add_argument("--driver", nargs=4, action="append", metavar=("GUID", "NAME", "PE32", "DEPEX"))
    build.add_argument("--peim", nargs=4, action="append", metavar=("GUID", "NAME", "PE32", "DEPEX"))
    build.add_argument("--freeform", nargs=3, action="append", metavar=("GUID", "NAME", "FILES"))
    build.add_argument("--freeform-manifest", metavar="FILE",
                       help="free-form files, one per line: GUID NAME FILE[,FILE...]")
    remove = commands.add_parser("remove", help="replace named DXE files with pad files")
    remove.add_argument("--in", dest="input", required=True)
    remove.add_argument("--out", required=True)
    remove.add_argument("--to-end", action="store_true", help="move the files behind the others")
    remove.add_argument("names", nargs="+")
    delay = commands.add_parser("delay", help="make a DXE file wait for one more protocol")
    delay.add_argument("--in", dest="input", required=True)
    delay.add_argument("--out", required=True)
    delay.add_argument("name")
    delay.add_argument("guid")
    args = parser.parse_args()
    try:
        {"list": command_list, "build": command_build, "remove": command_remove,
         "delay": command_delay}[args.command](args)
    except (FormatError, ValueError) as error:
        print("fwimage: %s" % error, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
