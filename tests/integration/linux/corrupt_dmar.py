#!/usr/bin/env python3
"""Writes a copy of a DMAR whose last remapping structure claims 8 bytes more than the table
holds, with the checksum made valid again, so only the structure length is wrong.
Usage: corrupt_dmar.py IN OUT"""
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
offset, last = 48, None
while offset + 4 <= len(data):
    length = struct.unpack_from("<H", data, offset + 2)[0]
    if length < 4:
        break
    last, offset = offset, offset + length
if last is None:
    sys.exit("corrupt_dmar: %s has no remapping structure" % sys.argv[1])
struct.pack_into("<H", data, last + 2, struct.unpack_from("<H", data, last + 2)[0] + 8)
data[9] = 0
data[9] = (-sum(data)) & 0xFF
open(sys.argv[2], "wb").write(bytes(data))
