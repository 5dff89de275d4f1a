#!/usr/bin/env python3
"""Variants of an EDK2-built OVMF image for tests of what depends on one firmware module.

EDK2's build makes the image the real-firmware tests boot (scripts/build-ovmf-edk2.sh); it cannot
make an image that lacks one module, or holds it with a later dependency, without a whole OVMF
build per variant. This tool makes those variants from the built image instead: it reads the
flash image's volumes, the LZMA-compressed FV_IMAGE file that holds the PEI and DXE volumes,
changes one DXE-volume file, and writes the image back with the volume recompressed and every
header, data and volume checksum set. It adds nothing of the project's own: the image with the
driver is EDK2's.

  fwimage.py list IMAGE
      prints the image's volumes, files and sections (the compressed volumes expanded)
  fwimage.py remove --in IMAGE --out IMAGE [--to-end] NAME...
      replaces each DXE-volume file whose USER_INTERFACE section says NAME with a pad file of the
      same size, so every later file keeps its offset and alignment (an image that lacks one
      firmware module, for a test of what depends on it); with --to-end the file goes to the end
      of the volume instead, behind every other file.
  fwimage.py delay --in IMAGE --out IMAGE [--to-end] NAME GUID...
      makes the DXE-volume file NAME wait, on top of its own dependency expression, for each
      protocol GUID (its expression AND PUSH GUID ...): a module that comes later than it would;
      with --to-end it also moves behind every other file (its old place becomes a pad), so that
      the firmware considers it after every file that becomes ready at the same time.
  fwimage.py set-depex --in IMAGE --out IMAGE NAME GUID...
      replaces the dependency expression of the DXE-volume file NAME with PUSH GUID (AND PUSH
      GUID)... END: an image whose module asks for less, or more, than it was built with.

Anything the tool does not understand in the base image is refused with a message that says
what and where; the output is written whole or not at all.
"""
import argparse
import os
import sys

import fvlib
import ovmf_image
from fvlib import FfsFile, FormatError, Section


def read(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as error:
        raise FormatError("%s %s: %s" % (what, path, error.strerror))


def command_list(args):
    image = ovmf_image.FlashImage(read(args.image, "image"), args.image)
    for offset, volume in image.volumes:
        print("at 0x%x:" % offset)
        print("\n".join(fvlib.describe_volume(volume, "  ")))
    for name, volume in image.inner.items():
        print("compressed inside %s:" % image.outer_file.name)
        print("\n".join(fvlib.describe_volume(volume, "  ")))


PAD_NAME = "ffffffff-ffff-ffff-ffff-ffffffffffff"


def ui_name(ffs):
    if ffs.kind in (0x01, 0xF0):
        return None
    for section in ffs.sections():
        if section.kind == 0x15:
            return section.body.decode("utf-16-le").rstrip("\0")
    return None


def dxe_file(image, path, name):
    """The DXE volume and the index of its one file named name."""
    dxe = image.volume(ovmf_image.DXE_VOLUME_NAME)
    hits = [i for i, ffs in enumerate(dxe.files) if ui_name(ffs) == name]
    if len(hits) != 1:
        raise FormatError("%s: %d DXE-volume files named %s, want exactly one" % (
            path, len(hits), name))
    return dxe, hits[0]


def leave_pad(dxe, index, path):
    """Puts a pad file of the same size in place of file index; returns the file taken out."""
    old = dxe.files[index]
    if old.attributes & fvlib.FFS_ATTRIB_LARGE_FILE:
        raise FormatError("%s: file %s is a large file: no pad of its size" % (path, old.name))
    dxe.files[index] = FfsFile(PAD_NAME, 0xF0, 0, bytes([dxe.erase_byte]) * len(old.body))
    return old


def push_all(guids):
    """PUSH g1 PUSH g2 AND ... PUSH gn AND, without END."""
    code = b""
    for number, guid in enumerate(guids):
        code += bytes([0x02]) + fvlib.guid_bytes(guid) + (bytes([0x03]) if number else b"")
    return code


def command_remove(args):
    image = ovmf_image.FlashImage(read(args.input, "image"), args.input)
    for name in args.names:
        dxe, index = dxe_file(image, args.input, name)
        old = leave_pad(dxe, index, args.input)
        if args.to_end:
            dxe.files.append(old)
    write_image(image, args.out)


def replace_depex(ffs, path, name, rewrite):
    sections = ffs.sections()
    depex = [s for s in sections if s.kind == 0x13]
    if len(depex) > 1:
        raise FormatError("%s: %s has %d dependency sections" % (path, name, len(depex)))
    if depex:
        old = depex[0].body
        if not old or old[-1] != 0x08:
            raise FormatError("%s: the dependency expression of %s does not end with END" % (
                path, name))
        depex[0].body = rewrite(old[:-1]) + bytes([0x08])
    else:
        sections.insert(0, Section(0x13, rewrite(None) + bytes([0x08])))
    ffs.set_sections(sections)


def command_delay(args):
    image = ovmf_image.FlashImage(read(args.input, "image"), args.input)
    dxe, index = dxe_file(image, args.input, args.name)
    ffs = dxe.files[index]
    more = push_all(args.guids)
    replace_depex(ffs, args.input, args.name,
                  lambda old: more if old is None else old + more + bytes([0x03]))
    if args.to_end:
        leave_pad(dxe, index, args.input)
        dxe.files.append(ffs)
    write_image(image, args.out)


def command_set_depex(args):
    image = ovmf_image.FlashImage(read(args.input, "image"), args.input)
    dxe, index = dxe_file(image, args.input, args.name)
    replace_depex(dxe.files[index], args.input, args.name, lambda old: push_all(args.guids))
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
    remove = commands.add_parser("remove", help="replace named DXE files with pad files")
    remove.add_argument("--in", dest="input", required=True)
    remove.add_argument("--out", required=True)
    remove.add_argument("--to-end", action="store_true", help="move the files behind the others")
    remove.add_argument("names", nargs="+")
    delay = commands.add_parser("delay", help="make a DXE file wait for more protocols")
    delay.add_argument("--in", dest="input", required=True)
    delay.add_argument("--out", required=True)
    delay.add_argument("--to-end", action="store_true", help="move the file behind the others")
    delay.add_argument("name")
    delay.add_argument("guids", nargs="+", metavar="guid")
    set_depex = commands.add_parser("set-depex", help="replace a DXE file's dependency expression")
    set_depex.add_argument("--in", dest="input", required=True)
    set_depex.add_argument("--out", required=True)
    set_depex.add_argument("name")
    set_depex.add_argument("guids", nargs="+", metavar="guid")
    args = parser.parse_args()
    try:
        {"list": command_list, "remove": command_remove, "delay": command_delay,
         "set-depex": command_set_depex}[args.command](args)
    except (FormatError, ValueError) as error:
        print("fwimage: %s" % error, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
