"""Test helpers for bootwrap and cvrtbin: a boot-header reader and builder written
from the header's byte layout, a .bin image writer, byte sums, and a runner that
starts bootwrap in a fresh temporary folder."""

import os
import struct

from tooltest import ToolTestCase

BOOTWRAP = os.environ.get("BOOTWRAP_EXE", "bootwrap")
CVRTBIN = os.environ.get("CVRTBIN_EXE", "cvrtbin")

HEADER_SIZE = 512
MAGIC = b"TORVENBOOTBLOCK\0"
CHECKSUM_AT = 320

# Marker words the boot loader recognises.
WRITE_MARKER = 0x5752
READ_MARKER = 0x5244
XFILE_MARKER = 0x5846


class Header:
    """One boot header decoded from its 512 bytes."""

    def __init__(self, data):
        assert len(data) >= HEADER_SIZE, len(data)
        self.raw = bytes(data[:HEADER_SIZE])
        b = self.raw
        self.magic = b[0:16]
        self.exec_adr, self.segment_count = struct.unpack_from("<II", b, 16)
        self.segments = [struct.unpack_from("<IIII", b, 24 + 16 * i) for i in range(16)]
        self.debug_mode, self.rw_marker, self.x_marker = struct.unpack_from("<HHH", b, 284)
        self.x_file = b[290:310]
        self.checksum = struct.unpack_from("<I", b, 320)[0]
        self.stamp = b[324:348]
        self.param_count = struct.unpack_from("<I", b, 348)[0]
        self.params = list(struct.unpack_from("<40I", b, 352))

    def seg0(self):
        base, length, image_length, flags = self.segments[0]
        return {"base": base, "length": length, "image_length": image_length, "flags": flags}


def build_header(exec_adr=0x1000, segments=((0, 0, 0, 0),), segment_count=None, debug_mode=0,
                 rw_marker=0, x_marker=0, x_file=b"", checksum=0, stamp=b"", params=(),
                 param_count=None):
    """The 512 bytes a header with these fields must have; all other bytes zero."""
    b = bytearray(HEADER_SIZE)
    b[0:16] = MAGIC
    count = len(segments) if segment_count is None else segment_count
    struct.pack_into("<II", b, 16, exec_adr, count)
    for i, segment in enumerate(segments):
        struct.pack_into("<IIII", b, 24 + 16 * i, *segment)
    struct.pack_into("<HHH", b, 284, debug_mode, rw_marker, x_marker)
    b[290:290 + len(x_file)] = x_file
    struct.pack_into("<I", b, 320, checksum)
    b[324:324 + len(stamp)] = stamp
    struct.pack_into("<I", b, 348, len(params) if param_count is None else param_count)
    for i, word in enumerate(params):
        struct.pack_into("<I", b, 352 + 4 * i, word)
    return bytes(b)


def byte_sum(data):
    return sum(data) & 0xFFFFFFFF


def header_checksum(file_bytes, at=0):
    """The checksum a header at `at` must carry: its bytes with the checksum
    field as zero, plus every byte after it to the end of the file."""
    header = file_bytes[at:at + HEADER_SIZE]
    own = byte_sum(header) - byte_sum(header[CHECKSUM_AT:CHECKSUM_AT + 4])
    return (own + byte_sum(file_bytes[at + HEADER_SIZE:])) & 0xFFFFFFFF


def with_checksum(header_bytes, checksum):
    b = bytearray(header_bytes)
    struct.pack_into("<I", b, CHECKSUM_AT, checksum)
    return bytes(b)


def make_bin(records, start, length, entry=0x80001000):
    """A .bin image: signature, start and length, records (address, data[, stored
    checksum]) and the end record of address 0."""
    out = bytearray(b"B000FF\n" + struct.pack("<II", start, length))
    for record in records:
        address, data = record[0], record[1]
        stored = record[2] if len(record) > 2 else byte_sum(data)
        out += struct.pack("<III", address, len(data), stored) + data
    out += struct.pack("<III", 0, entry, 0)
    return bytes(out)


def raw_layout(records, address, length):
    """What a raw image of [address, address + length) holds for these records."""
    image = bytearray(length)
    for record in records:
        offset = record[0] - address
        image[offset:offset + len(record[1])] = record[1]
    return bytes(image)


def size_text(size):
    """A size as bootwrap prints it: groups of three digits separated by dots."""
    if size < 1000:
        return "%d Bytes\r\n" % size
    if size < 1000000:
        return "%d.%03d Bytes\r\n" % (size // 1000, size % 1000)
    return "%d.%03d.%03d Bytes\r\n" % (size // 1000000, size // 1000 % 1000, size % 1000)


class BootwrapTestCase(ToolTestCase):
    """Runs bootwrap with the cvrtbin that was built beside it."""

    def bootwrap(self, *args, env=None, **kw):
        environment = {"PXA_CVRTBIN": CVRTBIN}
        environment.update(env or {})
        return self.run_tool(BOOTWRAP, args, env=environment, **kw)
