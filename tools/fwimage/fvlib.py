"""Firmware volumes, FFS files and sections, read and written (Python standard library only).

Layouts are the public PI formats: EFI_FIRMWARE_VOLUME_HEADER with its block map, FFS2/FFS3
files (24-byte header, 32-byte with FFS_ATTRIB_LARGE_FILE), common section headers (4 bytes,
8 with an extended size), GUID-defined sections, and the LZMA-alone stream of the LZMA custom
decompression GUID. Anything else is refused with a FormatError naming what and where.
"""
import lzma
import struct
import uuid

FFS2_GUID = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3")
FFS3_GUID = uuid.UUID("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A")
LZMA_GUID = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF")

FILE_TYPES = {0x01: "RAW", 0x02: "FREEFORM", 0x03: "SECURITY_CORE", 0x04: "PEI_CORE",
              0x05: "DXE_CORE", 0x06: "PEIM", 0x07: "DRIVER", 0x08: "COMBINED_PEIM_DRIVER",
              0x09: "APPLICATION", 0x0A: "MM", 0x0B: "FIRMWARE_VOLUME_IMAGE", 0xF0: "PAD"}
SECTION_TYPES = {0x01: "COMPRESSION", 0x02: "GUID_DEFINED", 0x03: "DISPOSABLE", 0x10: "PE32",
                 0x11: "PIC", 0x12: "TE", 0x13: "DXE_DEPEX", 0x14: "VERSION",
                 0x15: "USER_INTERFACE", 0x16: "COMPATIBILITY16", 0x17: "FIRMWARE_VOLUME_IMAGE",
                 0x18: "FREEFORM_SUBTYPE_GUID", 0x19: "RAW", 0x1B: "PEI_DEPEX", 0x1C: "MM_DEPEX"}

FFS_ATTRIB_LARGE_FILE = 0x01
FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02
FFS_ATTRIB_CHECKSUM = 0x40
FFS_FIXED_CHECKSUM = 0xAA
# State bits are kept inverted on a volume whose erase polarity is 1: a whole, valid file (header
# construction, header valid and data valid set) reads 0xF8 there.
FILE_STATE_VALID_POLARITY_1 = 0xF8
GUID_DEFINED_PROCESSING_REQUIRED = 0x01


class FormatError(Exception):
    pass


def align(value, alignment):
    return (value + alignment - 1) & ~(alignment - 1)


def guid_bytes(value):
    return uuid.UUID(str(value)).bytes_le


def guid_of(raw):
    return uuid.UUID(bytes_le=bytes(raw))


def checksum8(data):
    return (-sum(data)) & 0xFF


def checksum16(data):
    total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
    return (-total) & 0xFFFF


# ---------------------------------------------------------------------------------------------
# Sections.

class Section:
    def __init__(self, kind, body, guid=None, guid_attributes=0, guid_header=b""):
        self.kind = kind
        self.body = body  # bytes after the (GUID-defined) header
        self.guid = guid
        self.guid_attributes = guid_attributes
        self.guid_header = guid_header  # bytes between the GUID-defined header and DataOffset

    def serialize(self):
        if self.kind == 0x02:
            data_offset = 4 + 20 + len(self.guid_header)
            payload = (guid_bytes(self.guid) + struct.pack("<HH", data_offset, self.guid_attributes)
                       + self.guid_header + self.body)
        else:
            payload = self.body
        size = 4 + len(payload)
        if size < 0xFFFFFF:
            return struct.pack("<I", size | (self.kind << 24)) + payload
        if self.kind == 0x02:
            raise FormatError("a GUID-defined section of %d bytes needs an extended header" % size)
        return struct.pack("<II", 0xFFFFFF | (self.kind << 24), size + 4) + payload

    def describe(self):
        name = SECTION_TYPES.get(self.kind, "0x%02X" % self.kind)
        if self.kind == 0x02:
            return "%s %s" % (name, self.guid)
        if self.kind == 0x15:
            return "%s %r" % (name, self.body.decode("utf-16-le", "replace").rstrip("\0"))
        return name


def parse_sections(data, where):
    sections = []
    offset = 0
    while offset + 4 <= len(data):
        size = int.from_bytes(data[offset:offset + 3], "little")
        kind = data[offset + 3]
        header = 4
        if size == 0xFFFFFF:
            if offset + 8 > len(data):
                raise FormatError("%s: section at 0x%x: truncated extended header" % (where, offset))
            size = struct.unpack_from("<I", data, offset + 4)[0]
            header = 8
        if size < header or offset + size > len(data):
            raise FormatError("%s: section at 0x%x: size 0x%x does not fit the 0x%x bytes left"
                              % (where, offset, size, len(data) - offset))
        raw = data[offset + header:offset + size]
        if kind == 0x02:
            if len(raw) < 20:
                raise FormatError("%s: GUID-defined section at 0x%x is too short" % (where, offset))
            guid = guid_of(raw[0:16])
            data_offset, attributes = struct.unpack_from("<HH", raw, 16)
            if data_offset < header + 20 or data_offset > size:
                raise FormatError("%s: GUID-defined section at 0x%x: data offset 0x%x is outside it"
                                  % (where, offset, data_offset))
            sections.append(Section(kind, raw[data_offset - header:], guid, attributes,
                                    raw[20:data_offset - header]))
        else:
            sections.append(Section(kind, raw))
        offset = align(offset + size, 4)
    return sections


def serialize_sections(sections):
    out = b""
    for section in sections:
        out += b"\0" * (align(len(out), 4) - len(out))
        out += section.serialize()
    return out


def lzma_decompress(body, where):
    if len(body) < 13:
        raise FormatError("%s: LZMA stream shorter than its 13-byte header" % where)
    size = struct.unpack_from("<Q", body, 5)[0]
    data = lzma.decompress(body, format=lzma.FORMAT_ALONE)
    if size != 0xFFFFFFFFFFFFFFFF and size != len(data):
        raise FormatError("%s: LZMA stream says 0x%x bytes, holds 0x%x" % (where, size, len(data)))
    return data, body[0:5]


def lzma_compress(data, properties):
    props = properties[0]
    dictionary = struct.unpack_from("<I", properties, 1)[0]
    lc, lp, pb = props % 9, (props // 9) % 5, props // 45
    stream = lzma.compress(data, format=lzma.FORMAT_ALONE, filters=[{
        "id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME, "dict_size": dictionary,
        "lc": lc, "lp": lp, "pb": pb}])
    # The encoder writes an unknown size (all ones) and an end marker; the firmware's decoder
    # sizes its buffer from this field, so it must hold the real size.
    return stream[:5] + struct.pack("<Q", len(data)) + stream[13:]


# ---------------------------------------------------------------------------------------------
# Files.

class FfsFile:
    def __init__(self, name, kind, attributes, body, state=FILE_STATE_VALID_POLARITY_1):
        self.name = uuid.UUID(str(name))
        self.kind = kind
        self.attributes = attributes
        self.body = body
        self.state = state

    def sections(self, where=""):
        return parse_sections(self.body, where or str(self.name))

    def set_sections(self, sections):
        self.body = serialize_sections(sections)

    def header_is_large(self):
        return 24 + len(self.body) > 0xFFFFFF

    def data_alignment(self):
        """The alignment the attributes ask of the file's data (FFS_ATTRIB_DATA_ALIGNMENT, with
        FFS_ATTRIB_DATA_ALIGNMENT_2 for the large ones)."""
        index = (self.attributes >> 3) & 7
        if self.attributes & FFS_ATTRIB_DATA_ALIGNMENT_2:
            return (128 * 1024) << index
        return (1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024)[index]

    def serialize(self):
        attributes = self.attributes & ~FFS_ATTRIB_LARGE_FILE
        size = 24 + len(self.body)
        large = size > 0xFFFFFF
        if large:
            attributes |= FFS_ATTRIB_LARGE_FILE
            size += 8
        header = bytearray(guid_bytes(self.name) + bytes([0, 0, self.kind, attributes]))
        header += (0 if large else size).to_bytes(3, "little") + bytes([0])
        if large:
            header += struct.pack("<Q", size)
        # The header checksum covers the header with both checksum bytes and the state taken as 0.
        header[16] = checksum8(header)
        header[17] = checksum8(self.body) if attributes & FFS_ATTRIB_CHECKSUM else FFS_FIXED_CHECKSUM
        header[23] = self.state
        return bytes(header) + self.body

    def describe(self):
        return "%s %s" % (FILE_TYPES.get(self.kind, "0x%02X" % self.kind), self.name)


def parse_file(data, offset, where):
    if offset + 24 > len(data):
        raise FormatError("%s: file header at 0x%x runs past the volume" % (where, offset))
    name = guid_of(data[offset:offset + 16])
    header_sum, file_sum, kind, attributes = data[offset + 16:offset + 20]
    size = int.from_bytes(data[offset + 20:offset + 23], "little")
    state = data[offset + 23]
    header = 24
    if attributes & FFS_ATTRIB_LARGE_FILE:
        size = struct.unpack_from("<Q", data, offset + 24)[0]
        header = 32
    if size < header or offset + size > len(data):
        raise FormatError("%s: file %s at 0x%x: size 0x%x does not fit the volume"
                          % (where, name, offset, size))
    check = bytearray(data[offset:offset + header])
    check[16] = check[17] = check[23] = 0
    if (sum(check) + header_sum) & 0xFF:
        raise FormatError("%s: file %s at 0x%x: bad header checksum" % (where, name, offset))
    body = bytes(data[offset + header:offset + size])
    if attributes & FFS_ATTRIB_CHECKSUM:
        if (sum(body) + file_sum) & 0xFF:
            raise FormatError("%s: file %s at 0x%x: bad data checksum" % (where, name, offset))
    elif file_sum != FFS_FIXED_CHECKSUM:
        raise FormatError("%s: file %s at 0x%x: data checksum 0x%02x, not the fixed 0xAA"
                          % (where, name, offset, file_sum))
    return FfsFile(name, kind, attributes, body, state), size


# ---------------------------------------------------------------------------------------------
# Volumes.

class Volume:
    """A firmware volume: its header bytes kept as read, its files in order, and its length."""

    def __init__(self, data, where="volume"):
        if len(data) < 56 + 8 or data[40:44] != b"_FVH":
            raise FormatError("%s: no firmware volume header (signature _FVH at offset 40)" % where)
        self.where = where
        self.length = struct.unpack_from("<Q", data, 32)[0]
        self.file_system = guid_of(data[16:32])
        self.attributes = struct.unpack_from("<I", data, 44)[0]
        header_length, _checksum, ext_offset = struct.unpack_from("<HHH", data, 48)
        if self.length > len(data) or header_length > self.length or header_length < 56:
            raise FormatError("%s: volume length 0x%x or header length 0x%x does not fit 0x%x bytes"
                              % (where, self.length, header_length, len(data)))
        if self.file_system not in (FFS2_GUID, FFS3_GUID):
            raise FormatError("%s: file system %s is not FFS2 or FFS3" % (where, self.file_system))
        if checksum16(bytes(data[:header_length])) != 0:
            raise FormatError("%s: bad volume header checksum" % where)
        self.erase_byte = 0xFF if self.attributes & 0x800 else 0x00
        if self.erase_byte != 0xFF:
            raise FormatError("%s: erase polarity 0 is not supported" % where)
        self.header = bytes(data[:header_length])
        self.name = None
        if ext_offset:
            self.name = guid_of(data[ext_offset:ext_offset + 16])
        self.files = []
        offset = align(header_length, 8)
        while offset + 24 <= self.length:
            if all(b == self.erase_byte for b in data[offset:offset + 24]):
                break
            ffs, size = parse_file(data, offset, where)
            self.files.append(ffs)
            offset = align(offset + size, 8)
        rest = data[offset:self.length]
        if any(b != self.erase_byte for b in rest):
            raise FormatError("%s: bytes after the last file at 0x%x are not erased" % (where, offset))

    def serialize(self):
        out = bytearray(self.header)
        for ffs in self.files:
            out += bytes([self.erase_byte]) * (align(len(out), 8) - len(out))
            alignment = ffs.data_alignment()
            data = len(out) + (32 if ffs.header_is_large() else 24)
            if data % alignment:
                # A file that moved (an earlier one grew or shrank) would need a pad file to keep
                # the alignment its attributes ask for; refused rather than written misaligned.
                raise FormatError("%s: file %s would start its data at 0x%x, which is not "
                                  "%d-byte aligned as its attributes ask"
                                  % (self.where, ffs.name, data, alignment))
            out += ffs.serialize()
        if len(out) > self.length:
            raise FormatError("%s: the files need 0x%x bytes, the volume holds 0x%x"
                              % (self.where, len(out), self.length))
        return bytes(out) + bytes([self.erase_byte]) * (self.length - len(out))

    def free_bytes(self):
        used = len(self.header)
        for ffs in self.files:
            used = align(used, 8) + len(ffs.serialize())
        return self.length - used


def describe_volume(volume, indent=""):
    lines = ["%svolume %s (%s, 0x%x bytes, 0x%x free)" % (
        indent, volume.name or "(no name)", "FFS3" if volume.file_system == FFS3_GUID else "FFS2",
        volume.length, volume.free_bytes())]
    for ffs in volume.files:
        lines.append("%s  file %s, 0x%x bytes" % (indent, ffs.describe(), len(ffs.body)))
        if ffs.kind in (0x01, 0xF0):
            continue
        try:
            sections = ffs.sections()
        except FormatError as error:
            lines.append("%s    (sections unreadable: %s)" % (indent, error))
            continue
        for section in sections:
            lines.append("%s    section %s, 0x%x bytes" % (indent, section.describe(),
                                                           len(section.body)))
    return lines
