"""An OVMF-style flash image: its top-level volumes, and inside the main one the LZMA-compressed
FV_IMAGE file whose sections hold the PEI and DXE volumes."""
import uuid

import fvlib
from fvlib import FormatError

DXE_VOLUME_NAME = uuid.UUID("7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1")
PEI_VOLUME_NAME = uuid.UUID("6938079B-B503-4E3D-9D24-B28337A25806")


class FlashImage:
    def __init__(self, data, where="image"):
        self.where = where
        self.size = len(data)
        self.volumes = []  # (offset, Volume)
        offset = 0
        while offset < len(data):
            volume = fvlib.Volume(data[offset:], "%s: volume at 0x%x" % (where, offset))
            self.volumes.append((offset, volume))
            offset += volume.length
        if offset != len(data):
            raise FormatError("%s: volumes end at 0x%x, the image is 0x%x bytes"
                              % (where, offset, len(data)))
        self._find_compressed()

    def _find_compressed(self):
        for _, volume in self.volumes:
            for ffs in volume.files:
                if ffs.kind != 0x0B:
                    continue
                sections = ffs.sections()
                for index, section in enumerate(sections):
                    if section.kind == 0x02 and section.guid == fvlib.LZMA_GUID:
                        data, self.lzma_properties = fvlib.lzma_decompress(
                            section.body, "%s: %s" % (self.where, ffs.name))
                        self.outer_volume, self.outer_file = volume, ffs
                        self.outer_sections, self.lzma_index = sections, index
                        self.inner_sections = fvlib.parse_sections(data, "decompressed volumes")
                        if fvlib.serialize_sections(self.inner_sections) != data:
                            raise FormatError("%s: the decompressed sections do not read back "
                                              "byte for byte" % self.where)
                        self.inner = {}
                        for inner in self.inner_sections:
                            if inner.kind == 0x17:
                                volume_inner = fvlib.Volume(inner.body, "inner volume")
                                inner.volume = volume_inner
                                self.inner[volume_inner.name] = volume_inner
                        return
        raise FormatError("%s: no FV_IMAGE file with an LZMA-compressed section" % self.where)

    def volume(self, name):
        if name not in self.inner:
            raise FormatError("%s: no inner volume %s (have: %s)" % (
                self.where, name, ", ".join(str(n) for n in self.inner)))
        return self.inner[name]

    def serialize(self):
        for inner in self.inner_sections:
            if inner.kind == 0x17:
                inner.body = inner.volume.serialize()
        data = fvlib.serialize_sections(self.inner_sections)
        self.outer_sections[self.lzma_index].body = fvlib.lzma_compress(data, self.lzma_properties)
        self.outer_file.set_sections(self.outer_sections)
        out = bytearray()
        for offset, volume in self.volumes:
            assert len(out) == offset
            out += volume.serialize()
        return bytes(out)
