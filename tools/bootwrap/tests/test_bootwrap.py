"""Tests of bootwrap run as a process: header fields, command lines, parameter and
stamp files, insertion, checksums, the gzip stage, the raw-image forms with
cvrtbin, and failures. Every expectation is computed here from the header's byte
layout, independently of the program's code."""

import gzip
import os
import random
import resource
import shutil
import signal
import stat
import struct
import subprocess
import unittest

from bootimg import (BOOTWRAP, CVRTBIN, HEADER_SIZE, MAGIC, READ_MARKER, WRITE_MARKER, XFILE_MARKER, Header,
                     BootwrapTestCase, build_header, byte_sum, header_checksum, make_bin, raw_layout, size_text,
                     with_checksum)

# A one-segment list and the header it gives.
LIST = ["0x80001000", "1", "0x80001000", "0x100000"]
LIST_FIELDS = dict(exec_adr=0x80001000, segments=((0x80001000, 0x100000, 0, 0),))

USAGE = (
    "bootwrap V1.1 - adding a header for the Bootloader.\n\n"
    "Usage: bootwrap      [-d[n]] [-w] [-r][-x FILE] [-stamp STAMPFILE] [0xEXECADR] nseg base1 len1 [base len]\n"
    "or:    bootwrap WINCE       [FILE] [-d[n]] [-w] [-stamp STAMPFILE] [-f FLAGS] [ZIP] [0xEXECADR] [0xLOADADR]\n"
    "or:    bootwrap ramimage [BINFILE] [-d[n]] [-w] [-stamp STAMPFILE] [-o FILE]  [-f FLAGS] [-e EXECADR] [-b base] [ZIP] \n"
    "or:    bootwrap romimage [BINFILE] [-d[n]] [-w] [-stamp STAMPFILE] [-o FILE]  [-f FLAGS] [-e EXECADR] [-b base] [ZIP] \n"
    "or:    bootwrap image [BINFILE]\n"
    "[FILE]      = image file name where header is added.\n"
    "[BINFILE]   = nk.bin file name from which to create nk.nb0 file.\n"
    "[STAMPFILE] = file, to stamp image with.\n"
    "[-d[n]]     = debug mode. 3 = image will be burnt to Flash.\n"
    "[0xEXECADR] = image's execution address\n"
    "[0xLOADADR] = image's loader address\n"
    "[ZIP]\t\t= zip this image ( only makes sense for rom-images\n").encode()


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def fields(**changes):
    merged = dict(LIST_FIELDS)
    merged.update(changes)
    return merged


def fatal(text):
    return ("Fatal Error: %s\n" % text).encode()


class HeaderFieldTests(BootwrapTestCase):
    """Headers written alone to standard output, compared byte for byte."""

    def setUp(self):
        super().setUp()
        self.write("nk.nb0", b"")  # the final stage's file in the standard-output form

    def header_for(self, *args):
        result = self.bootwrap(*args)
        self.assertExit(result, 0)
        self.assertEqual(len(result.stdout), HEADER_SIZE)
        return result.stdout

    def test_options_table(self):
        list_flags = lambda flags: ((0x80001000, 0x100000, 0, flags),)
        cases = [
            ([], {}),
            (["-w"], dict(rw_marker=WRITE_MARKER)),
            (["-r"], dict(rw_marker=READ_MARKER)),
            (["-w", "-r"], dict(rw_marker=READ_MARKER)),  # -r overrides -w
            (["-x", "boot.cfg"], dict(x_marker=XFILE_MARKER, x_file=b"boot.cfg")),
            (["-x", "A" * 20], dict(x_marker=XFILE_MARKER, x_file=b"A" * 20)),  # no terminator
            (["-x", "B" * 25], dict(x_marker=XFILE_MARKER, x_file=b"B" * 20)),
            (["-d3"], dict(debug_mode=3)),
            (["-d"], {}),  # no digits give 0
            (["-dabc"], {}),
            (["-d12abc"], dict(debug_mode=12)),  # read like atol: digits up to the first other character
            (["-d-1"], dict(debug_mode=0xFFFF)),  # kept to its low 16 bits
            (["-d65539"], dict(debug_mode=3)),
            (["-f", "0x12"], dict(segments=list_flags(0x12))),
            (["-f", "12zz"], dict(segments=list_flags(0x12))),  # hexadecimal up to the first other character
            (["-b", "0x1234"], {}),  # the segment pair sets segment 0 afterwards
            (["-e", "0x1234"], {}),  # the list's EXECADR sets execAdr afterwards
            (["-d3", "-w", "-x", "n", "-f", "2", "ZIP"],
             dict(debug_mode=3, rw_marker=WRITE_MARKER, x_marker=XFILE_MARKER, x_file=b"n", segments=list_flags(2))),
        ]
        for options, changes in cases:
            with self.subTest(options=options):
                self.write("nk.nb0", b"")
                self.assertEqual(self.header_for(*options, *LIST), build_header(**fields(**changes)))

    def test_segment_lists(self):
        sixteen = [(0x80000000 + 0x10000 * i, 0x100 + i, 0, 0) for i in range(16)]
        cases = [
            (["0x80001000", "0"], dict(exec_adr=0x80001000, segments=())),
            (["0x80001000", "16"] + ["%#x" % v for s in sixteen for v in s[:2]],
             dict(exec_adr=0x80001000, segments=sixteen)),
            (["4096", "2", "010", "0X20", "", "4294967295"],  # decimal, octal, hexadecimal, empty is 0
             dict(exec_adr=4096, segments=((8, 0x20, 0, 0), (0, 0xFFFFFFFF, 0, 0)))),
        ]
        for args, expected in cases:
            with self.subTest(args=args[:4]):
                self.write("nk.nb0", b"")
                self.assertEqual(self.header_for(*args), build_header(**expected))

    def test_messages_go_to_standard_error_when_the_header_goes_to_standard_output(self):
        result = self.bootwrap("-f", "3", *LIST)
        self.assertExit(result, 0)
        self.assertEqual(result.stdout, build_header(**fields(segments=((0x80001000, 0x100000, 0, 3),))))
        self.assertEqual(result.stderr,
                         b"Use Flag: 0x00000003\r\n"
                         b"[bootwrap] Patching  with bootheader\r\n"
                         b"[bootwrap] Image file has a size of 0 Bytes\r\n"
                         b"[bootwrap] Done.\r\n")
        # the final stage put a header in front of the empty nk.nb0
        final = Header(self.read("nk.nb0"))
        self.assertEqual(len(self.read("nk.nb0")), HEADER_SIZE)
        self.assertEqual(final.seg0()["length"], 0)


class CommandLineTests(BootwrapTestCase):

    def test_help_anywhere_prints_only_the_usage(self):
        for args in (["-h"], ["--help"], ["WINCE", "f.img", "--help"], LIST + ["-h"], ["x", "--help", "y"]):
            with self.subTest(args=args):
                result = self.bootwrap(*args)
                self.assertExit(result, 0)
                self.assertEqual(result.stdout, USAGE)
                self.assertEqual(os.listdir(self.dir), [])

    def test_fatal_errors(self):
        self.write("f.img", bytes(1024))
        self.write("short.bin", b"B000FF\n\0\0")
        long_path = "./" * 510 + "nk.bin"  # 1026 characters: no room for the .nb0 name
        self.write("nk.bin", make_bin([], 0x80001000, 0x1000))
        cases = [
            ([], "Wrong number of arguments. See bootwrap --help!"),
            (["0x80001000"], "Wrong number of arguments. See bootwrap --help!"),
            (["zz", "1"], "missing execution address."),
            (["0x80001000", "zz"], "missing number of segments."),
            (["0x80001000", "1", "0x0"], "wrong number of arguments (segments)."),
            (["0x80001000", "1", "1", "2", "3", "4"], "wrong number of arguments (segments)."),
            (["0x80001000", "1", "zz", "0x10"], "missing segment base address."),
            (["0x80001000", "1", "0x10", "zz"], "missing length of segment."),
            (["0x80001000", "1", "0x10", "0x10 "], "missing length of segment."),  # characters left after it
            (["0x80001000", "1", "08", "0x10"], "missing segment base address."),  # 8 is no octal digit
            (["0x80001000", "1", "0x10", "0x100000000"], "number out of range: 0x100000000."),
            (["0x80001000", "1", "0x10", "-1"], "number out of range: -1."),
            (["0x80001000", "17"] + ["0"] * 34, "too many segments."),
            (["0x80001000", "17"] + ["0"] * 35, "too many segments."),
            (["0x80001000", "4294967298", "0", "0"], "number out of range: 4294967298."),
            (["-w", "-x"], "missing arguments."),
            (["-w", "-stamp"], "missing arguments."),
            (["-w", "-o"], "missing arguments."),
            (["-w", "-f"], "missing arguments."),
            (["-w", "-e"], "missing arguments."),
            (["-w", "-b"], "missing arguments."),
            (["WINCE", "f.img", "-d7"], "missing arguments."),
            (["-f", "0x100000000"] + LIST, "number out of range: 0x100000000."),
            (["-d4294967296"] + LIST, "number out of range: -d4294967296."),
            # an option out of order stays behind and is read as the execution address
            (["-r", "-w"] + LIST, "missing execution address."),
            (["-o", "x", "-w"] + LIST, "missing execution address."),
            (["WINCE", "f.img", "-r", "-w", "0x80001000", "0x80000000"], "missing execution address."),
            # a mode word out of order is not recognised
            (["-w", "ramimage", "nk.bin"], "missing execution address."),
            (["WINCE", "f.img", "zz"], "missing execution address."),
            (["WINCE", "f.img", "0x80001000", "zz"], "missing segment base address."),
            (["WINCE", "f.img", "0x80001000", "0xFFFFFF00"], "address out of range: 0xFFFFFF00."),
            (["WINCE", "f.img", "-d7", "none.txt", "0x80001000", "0x3FF"], "address out of range: 0x3FF."),
            (["image", "missing.bin"], "Could not extract imagesize from bin-file."),
            (["ramimage", "missing.bin"], "Could not extract imagesize from bin-file."),
            (["romimage", "short.bin"], "Could not extract imagesize from bin-file."),
            (["image", long_path], "name ( including path) of bin-file to long"),
        ]
        for args, message in cases:
            with self.subTest(args=args[:6]):
                before = sorted(os.listdir(self.dir))
                result = self.bootwrap(*args)
                self.assertExit(result, 2)
                # messages go to standard error once the header is bound for standard output
                output = result.stdout + result.stderr
                self.assertTrue(output.endswith(fatal(message)), output)
                self.assertNotIn(MAGIC, result.stdout)
                self.assertNotIn(b"Done.", output)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(self.read("f.img"), bytes(1024))

    def test_open_failures_end_with_exit_code_2(self):
        cases = [
            (["0x80001000", "1", "0", "0", "absent.img"], b"Use: absent.img\nCannot open file absent.img.\n"),
            (["WINCE", "absent.img", "0x80001000", "0x80000000"], b"Cannot open file absent.img.\n"),
        ]
        for args, tail in cases:
            with self.subTest(args=args):
                result = self.bootwrap(*args)
                self.assertExit(result, 2)
                self.assertTrue(result.stdout.endswith(tail), result.stdout)

    def test_header_to_standard_output_without_its_final_file(self):
        # the final stage's file gets a header only when it exists; without it the run is done
        self.write("p.txt", b"p 1 A 0x5")
        cases = [
            (LIST, "nk.nb0", {}),
            (["-d7", "p.txt"] + LIST, "nk.nb0", dict(debug_mode=7, params=[5], param_count=1)),
            (["-w", "-r"] + LIST, "nk.nb0", dict(rw_marker=READ_MARKER)),
            (["-o", "other.img"] + LIST, "other.img", {}),
            (["ZIP"] + LIST, "nk.nb0", {}),
        ]
        for args, name, changes in cases:
            with self.subTest(args=args):
                result = self.bootwrap(*args)
                self.assertExit(result, 0)
                self.assertEqual(result.stdout, build_header(**fields(**changes)))
                self.assertTrue(result.stderr.endswith(("Cannot open file: %s\r\n" % name).encode()),
                                result.stderr)
                self.assertEqual(os.listdir(self.dir), ["p.txt"])


class ParameterAndStampTests(BootwrapTestCase):

    def setUp(self):
        super().setUp()
        self.write("nk.nb0", b"")

    def header_for(self, *args):
        result = self.bootwrap(*args)
        self.assertExit(result, 0)
        return Header(result.stdout), result.stderr

    def test_parameter_files(self):
        name_words = [0x70736944, 0x2D79616C, 0x00003141]  # "Display-A1" packed four to a word
        cases = [
            # (debug option, file text, expected words)
            ("-d7", "params 2\n Speed 0x10\tMode 0xABCDEF01\n", [0x10, 0xABCDEF01]),
            ("-d38", "p 1 Speed 0x0\n", [0]),  # 38 has the low five bits 6
            ("-d6", "p 2 A 0x1 DisplayName Display-A1", [1] + name_words),
            ("-d7", "p 0x3 DisplayName Display-A1 B 0x2 C 0x3", name_words + [2, 3]),
            ("-d7", "p 1 DisplayName ABCD", [0x44434241]),  # four characters fill one word exactly
            ("-d7", "p 0 ignored 0x5", []),
            ("-d7", "p 0x28 " + " ".join("P%d 0x%x" % (i, i) for i in range(40)), list(range(40))),
        ]
        for option, text, words in cases:
            with self.subTest(text=text[:40]):
                self.write("p.txt", text.encode())
                header, messages = self.header_for(option, "p.txt", *LIST)
                self.assertEqual(header.param_count, len(words))
                self.assertEqual(header.params, words + [0] * (40 - len(words)))
                self.assertIn(b"Get Parameter File p.txt\n\r", messages)
        # the printed lines of one file
        self.write("p.txt", b"p 2 Speed 0x10 DisplayName AB")
        _, messages = self.header_for("-d7", "p.txt", *LIST)
        self.assertIn(b"Number of Parameters: 2\n\r               Speed: 0x00000010\n\r"
                      b"         DisplayName: 0x00004241\n\r", messages)

    def test_no_parameter_file_is_read_without_modes_6_and_7(self):
        self.write("p.txt", b"p 1 A 0x1")
        header, messages = self.header_for("-d3", *LIST)
        self.assertEqual((header.debug_mode, header.param_count), (3, 0))
        self.assertNotIn(b"Get Parameter File", messages)

    def test_parameter_file_that_does_not_open_is_skipped(self):
        header, messages = self.header_for("-d7", "absent.txt", *LIST)
        self.assertEqual((header.debug_mode, header.param_count), (7, 0))
        self.assertIn(b"Get Parameter File absent.txt\n\r", messages)

    def test_bad_parameter_files_are_fatal(self):
        cases = [
            ("p 0x29", "too many parameters."),
            ("p 0x28 " + " ".join("P%d 0x%x" % (i, i) for i in range(39)) + " DisplayName ABCDE",
             "too many parameters."),  # the text's second word would be word 41
            ("p 0x28 DisplayName ABCDE " + " ".join("P%d 0x%x" % (i, i) for i in range(39)),
             "too many parameters."),  # the text's extra word pushes the last entry to word 41
            ("p 2 A 0x1", "malformed parameter file p.txt."),
            ("p 1 A 12", "malformed parameter file p.txt."),  # a value needs its 0x
            ("p 1 A 0x100000000", "malformed parameter file p.txt."),
            ("p zz", "malformed parameter file p.txt."),
            ("", "malformed parameter file p.txt."),
        ]
        for text, message in cases:
            with self.subTest(text=text[:30]):
                self.write("p.txt", text.encode())
                result = self.bootwrap("-d7", "p.txt", *LIST)
                self.assertExit(result, 2)
                self.assertTrue(result.stdout.endswith(fatal(message)), result.stdout)

    def test_stamps(self):
        self.write("p.txt", b"p 2 A 0x11111111 B 0x22222222")
        cases = [
            (b"abc\r\nrest", b"abc\r"),  # the carriage return stays part of the stamp
            (b"S" * 23, b"S" * 23),
            (b"T" * 24, b"T" * 23),  # cut to the field
            (bytes(range(65, 65 + 64)) + b"more", bytes(range(65, 65 + 23))),
            (b"\nlater", b""),
            (b"", b""),
        ]
        for content, stamp in cases:
            with self.subTest(content=content[:10]):
                self.write("stamp.txt", content)
                header, messages = self.header_for("-d7", "p.txt", "-stamp", "stamp.txt", *LIST)
                self.assertEqual(header.stamp, stamp + bytes(24 - len(stamp)))
                self.assertEqual((header.param_count, header.params[:2]), (2, [0x11111111, 0x22222222]))
                # nothing follows a header on standard output, so it sums itself only
                self.assertEqual(header.checksum, header_checksum(header.raw))
                self.assertIn(b"[bootwrap] Will patch image with: " + stamp + b"\r\n", messages)

    def test_stamp_file_that_does_not_open_gives_no_stamp(self):
        header, messages = self.header_for("-stamp", "absent.txt", *LIST)
        self.assertEqual((header.checksum, header.stamp), (0, bytes(24)))
        self.assertIn(b"Cannot Open absent.txt for Read\n\r", messages)


class InsertionTests(BootwrapTestCase):
    """The final stage inserts the header in place in front of the whole file."""

    SIZES = [0, 1, 511, 512, 513, 1000, 3 * 1024 * 1024 + 123]

    def test_insertion_in_front_of_an_untouched_file(self):
        for size in self.SIZES:
            with self.subTest(size=size):
                data = random_bytes(size, size)
                self.write("data.img", data)
                result = self.bootwrap("-o", "data.img", *LIST)
                self.assertExit(result, 0)
                first = result.stdout
                out = self.read("data.img")
                self.assertEqual(len(out), size + HEADER_SIZE)
                self.assertEqual(out[HEADER_SIZE:], data)
                # the final header differs from the first in segment 0 length only
                expected = bytearray(first)
                struct.pack_into("<I", expected, 24 + 4, size)
                self.assertEqual(out[:HEADER_SIZE], bytes(expected))

    def test_first_placement_then_insertion(self):
        for size in self.SIZES:
            with self.subTest(size=size):
                data = random_bytes(size, size + 1)
                self.write("data.img", data)
                result = self.bootwrap(*LIST, "data.img")
                self.assertExit(result, 0)
                first = build_header(**LIST_FIELDS)
                placed = first + data[HEADER_SIZE:]  # a shorter file grows to the header's size
                final = bytearray(first)
                struct.pack_into("<I", final, 24 + 4, len(placed))
                self.assertEqual(self.read("data.img"), bytes(final) + placed)
                self.assertEqual(result.stdout,
                                 b"Use: data.img\n[bootwrap] Patching data.img with bootheader\r\n"
                                 b"[bootwrap] Image file has a size of " + size_text(len(placed)).encode() +
                                 b"[bootwrap] Done.\r\n")
                self.assertEqual(result.stderr, b"")

    def test_size_lines(self):
        for size, text in [(999, b"999 Bytes\r\n"), (1000, b"1.000 Bytes\r\n"), (12345, b"12.345 Bytes\r\n"),
                           (1234567, b"1.234.567 Bytes\r\n")]:
            with self.subTest(size=size):
                self.write("data.img", bytes(size))
                result = self.bootwrap("-o", "data.img", *LIST)
                self.assertExit(result, 0)
                self.assertIn(b"[bootwrap] Image file has a size of " + text, result.stderr)


class ChecksumTests(BootwrapTestCase):

    def setUp(self):
        super().setUp()
        self.write("stamp.txt", b"BUILD-4711\n")

    def check_two_headers(self, out):
        outer, inner = Header(out), Header(out[HEADER_SIZE:])
        self.assertEqual(outer.checksum, header_checksum(out, 0))
        self.assertEqual(inner.checksum, header_checksum(out, HEADER_SIZE))
        self.assertNotEqual(outer.checksum, 0)
        return outer, inner

    def test_segment_file_with_and_without_stamp(self):
        data = random_bytes(5000, 7)
        self.write("data.img", data)
        self.assertExit(self.bootwrap("-stamp", "stamp.txt", *LIST, "data.img"), 0)
        out = self.read("data.img")
        self.check_two_headers(out)
        self.assertEqual(out[2 * HEADER_SIZE:], data[HEADER_SIZE:])

        self.write("data.img", data)
        self.assertExit(self.bootwrap(*LIST, "data.img"), 0)
        out = self.read("data.img")
        self.assertEqual((Header(out).checksum, Header(out[HEADER_SIZE:]).checksum), (0, 0))

    def test_checksum_takes_bytes_unsigned(self):
        data = b"\xff" * 3000 + b"\x80" * 10
        self.write("data.img", data)
        self.assertExit(self.bootwrap("-stamp", "stamp.txt", "-o", "data.img", *LIST), 0)
        out = self.read("data.img")
        self.assertEqual(Header(out).checksum, header_checksum(out))
        self.assertEqual(header_checksum(out), (byte_sum(with_checksum(out[:HEADER_SIZE], 0)) + 0xff * 3000 +
                                                0x80 * 10) & 0xFFFFFFFF)

    def test_wince_file(self):
        data = random_bytes(4096, 8)
        self.write("f.img", data)
        result = self.bootwrap("WINCE", "f.img", "-stamp", "stamp.txt", "0x80001000", "0x80000000")
        self.assertExit(result, 0)
        out = self.read("f.img")
        self.check_two_headers(out)
        self.assertIn(b" (checksum: 0x%08x)\r\n" % Header(out[HEADER_SIZE:]).checksum, result.stdout)
        self.assertIn(b" (Checksum zipped file: 0x%08x)\r\n" % Header(out).checksum, result.stdout)


class WinceTests(BootwrapTestCase):

    def test_load_address_forms(self):
        data = random_bytes(4096, 9)
        cases = [
            ([], 0x80000200, 0),
            (["-d7", "p.txt"], 0x80000000, 7),  # mode 7 takes the load address as it is
            (["-d6", "p.txt"], 0x80000200, 6),
        ]
        self.write("p.txt", b"p 1 A 0x5")
        for options, base, mode in cases:
            with self.subTest(options=options):
                self.write("f.img", data)
                result = self.bootwrap("WINCE", "f.img", *options, "0x80001000", "0x80000000")
                self.assertExit(result, 0)
                out = self.read("f.img")
                outer, inner = Header(out), Header(out[HEADER_SIZE:])
                params = [5] if options else []
                self.assertEqual(inner.raw, build_header(exec_adr=0x80001000, segments=((base, 4096 - 512, 0, 0),),
                                                         debug_mode=mode, params=params))
                self.assertEqual(outer.raw, build_header(exec_adr=0x80001000,
                                                         segments=((base - 0x400, 4096, 0, 0),),
                                                         debug_mode=mode, params=params))
                self.assertEqual(out[2 * HEADER_SIZE:], data[HEADER_SIZE:])
                self.assertIn(b"Patching into existing Header of File f.img\n\r", result.stdout)
                self.assertIn(b"       Load Base Adr: 0x80000000 0x%08x\n\r" % base, result.stdout)
                self.assertIn(b"            Load Len: 0x00000e00=3584\n\r\n\r"
                              b"Using WinCE image f.img (4096Bytes).\n", result.stdout)

    def test_without_load_address_the_rest_is_a_segment_list(self):
        data = random_bytes(2000, 10)
        self.write("f.img", data)
        result = self.bootwrap("WINCE", "f.img", "0x80001000", "0x80002000", "1", "0x80003000", "0x100")
        self.assertExit(result, 0)
        first = build_header(exec_adr=0x80002000, segments=((0x80003000, 0x100, 0, 0),))
        self.assertEqual(result.stdout, first)
        self.assertEqual(self.read("f.img"),
                         build_header(exec_adr=0x80002000, segments=((0x80003000, 2000, 0, 0),)) + data)

        # a list that names its own FILE leaves WINCE's FILE alone
        self.write("f.img", data)
        self.write("g.img", data)
        result = self.bootwrap("WINCE", "f.img", "0x80001000", "0x80002000", "1", "0x80003000", "0x100", "g.img")
        self.assertExit(result, 0)
        self.assertEqual(self.read("f.img"), data)
        self.assertEqual(self.read("g.img")[2 * HEADER_SIZE:], data[HEADER_SIZE:])

    def test_image_smaller_than_its_header_is_fatal(self):
        self.write("f.img", bytes(511))
        result = self.bootwrap("WINCE", "f.img", "0x80001000", "0x80000000")
        self.assertExit(result, 2)
        self.assertIn(b"Fatal Error: image f.img has 511 bytes", result.stdout)
        self.assertEqual(self.read("f.img"), bytes(511))


class ZipTests(BootwrapTestCase):

    def check_zip(self, result_name, inner_expected):
        out = self.read(result_name)
        stream = self.read(result_name + ".gz")
        header = Header(out)
        self.assertEqual(out[HEADER_SIZE:], stream)  # the .gz file stays beside the result
        self.assertEqual(header.seg0()["length"], len(stream))
        self.assertEqual(gzip.decompress(stream), inner_expected)
        self.assertEqual(stream[:3], b"\x1f\x8b\x08")
        self.assertEqual(stream[8], 2)  # XFL 2: compressed at the slowest, best level
        check = subprocess.run(["gzip", "-t", self.path(result_name + ".gz")], capture_output=True)
        self.assertEqual(check.returncode, 0, check.stderr)
        return header

    def test_segment_file_zipped_with_stamp(self):
        data = random_bytes(100000, 11) + bytes(200000)
        self.write("data.img", data)
        self.write("stamp.txt", b"zip stamp\n")
        result = self.bootwrap("-stamp", "stamp.txt", "ZIP", *LIST, "data.img")
        self.assertExit(result, 0)
        first = with_checksum(build_header(**LIST_FIELDS, stamp=b"zip stamp"), 0)
        placed_first = with_checksum(first, header_checksum(first + data[HEADER_SIZE:]))
        header = self.check_zip("data.img", placed_first + data[HEADER_SIZE:])
        self.assertEqual(header.checksum, header_checksum(self.read("data.img")))
        stream_size = len(self.read("data.img.gz"))
        self.assertIn(b"[bootwrap] ZIP-option selected: zipping data.img -> data.img.gz\r\n"
                      b"[bootwrap] Zipped file has a size of " + size_text(stream_size).encode() +
                      b" (Checksum zipped file: 0x%08x)\r\n" % header.checksum, result.stdout)

    def test_standard_output_form_zips_its_final_file(self):
        data = bytes(range(256)) * 64
        self.write("nk.nb0", data)
        result = self.bootwrap("ZIP", *LIST)
        self.assertExit(result, 0)
        self.assertEqual(result.stdout, build_header(**LIST_FIELDS))
        header = self.check_zip("nk.nb0", data)
        self.assertEqual(header.checksum, 0)


class RawImageTests(BootwrapTestCase):
    """The image, RAM and ROM forms, which run cvrtbin on a .bin file."""

    LENGTH = 0x3000

    def make_nk(self, name="nk.bin", start=0x80000000):
        records = [(start, random_bytes(0x800, 1)), (start + 0x1000, random_bytes(0x100, 2)),
                   (start + self.LENGTH - 16, b"E" * 16)]
        self.write(name, make_bin(records, start, self.LENGTH))
        return raw_layout(records, start, self.LENGTH)

    def test_image_form_converts_only(self):
        raw = self.make_nk(start=0x80001000)
        result = self.bootwrap("image", "nk.bin", "-w", "ignored")
        self.assertExit(result, 0)
        self.assertEqual(self.read("nk.nb0"), raw)
        self.assertEqual(result.stdout,
                         b"[bootwrap] Create image from nk.bin.\r\ngetbinsize\r\n"
                         b"[bootwrap] Size of Image is 0x00003000\r\n"
                         b"[bootwrap] Creating nk.nb0 file with 0x00003000 Bytes of size from nk.bin.\r\n"
                         b"will run [cvrtbin -r -a 80001000 -l 00003000 -w 32 nk.bin]\r\n")

    def test_ram_and_rom_forms(self):
        cases = [
            # (mode word, options, debugMode, execAdr, baseAdr, flags of the first header)
            ("ramimage", [], 0, 0x1000, 0xFFFFFFFF, 1),
            ("romimage", [], 3, 0x1000, 0xFFFFFFFF, 1),
            ("ramimage", ["-f", "3", "-e", "80001000", "-b", "0x80200000"], 0, 0x80001000, 0x80200000, 3),
            ("romimage", ["-d5", "-o", "other.img", "-f", "6"], 5, 0x1000, 0xFFFFFFFF, 6),
            ("ramimage", ["-r", "-w", "extra"], 0, 0x1000, 0xFFFFFFFF, 1),  # leftovers are ignored
        ]
        for mode, options, debug_mode, exec_adr, base, flags in cases:
            with self.subTest(mode=mode, options=options):
                raw = self.make_nk()
                result = self.bootwrap(mode, "nk.bin", *options)
                self.assertExit(result, 0)
                out = self.read("nk.nb0")
                rw = READ_MARKER if "-r" in options else 0
                first = build_header(exec_adr=exec_adr, segments=((base, 0x2E00, 0x2E00, flags),),
                                     debug_mode=debug_mode, rw_marker=rw)
                final = build_header(exec_adr=exec_adr, segments=((base, self.LENGTH, 0x2E00, flags & ~2),),
                                     debug_mode=debug_mode, rw_marker=rw)
                self.assertEqual(out, final + first + raw[HEADER_SIZE:])
                self.assertIn(b"will run [cvrtbin -r -a 80000000 -l 00003000 -w 32 nk.bin]\r\n", result.stdout)
                self.assertTrue(result.stdout.endswith(b"[bootwrap] Done.\r\n"))
                self.assertFalse(os.path.exists(self.path("other.img")))

    def test_messages_of_the_raw_image_forms(self):
        for mode, kind in (("ramimage", b"RAM"), ("romimage", b"ROM")):
            with self.subTest(mode=mode):
                self.make_nk()
                result = self.bootwrap(mode, "nk.bin", "-f", "3", "-e", "80001000", "-b", "0x80200000")
                self.assertExit(result, 0)
                self.assertEqual(result.stdout,
                                 b"[bootwrap] Building " + kind + b"-image from nk.bin.\r\n"
                                 b"Use Flag: 0x00000003\r\n"
                                 b"Use Exec_Adr: 0x80001000\r\n"
                                 b"Use Base_Adr: 0x80200000\r\n"
                                 b"getbinsize\r\n"
                                 b"[bootwrap] Size of Image is 0x00003000\r\n"
                                 b"[bootwrap] Creating nk.nb0 file with 0x00003000 Bytes of size from nk.bin.\r\n"
                                 b"will run [cvrtbin -r -a 80000000 -l 00003000 -w 32 nk.bin]\r\n"
                                 b"[bootwrap] Patching nk.nb0 with bootheader\r\n"
                                 b"[bootwrap] Image file has a size of 12.288 Bytes\r\n"
                                 b"[bootwrap] Done.\r\n")

    def test_rom_form_with_stamp_and_zip(self):
        raw = self.make_nk()
        self.write("stamp.txt", b"ROM 1.0\r\n")
        result = self.bootwrap("romimage", "nk.bin", "-stamp", "stamp.txt", "ZIP")
        self.assertExit(result, 0)
        out = self.read("nk.nb0")
        stream = self.read("nk.nb0.gz")
        self.assertEqual(out[HEADER_SIZE:], stream)
        inner = gzip.decompress(stream)
        self.assertEqual(inner[HEADER_SIZE:], raw[HEADER_SIZE:])
        first, outer = Header(inner), Header(out)
        self.assertEqual(first.checksum, header_checksum(inner))
        self.assertEqual(outer.checksum, header_checksum(out))
        self.assertEqual((first.debug_mode, first.stamp[:9]), (3, b"ROM 1.0\r\0"))
        self.assertEqual(outer.seg0(), {"base": 0xFFFFFFFF, "length": len(stream), "image_length": 0x2E00,
                                        "flags": 1})

    def test_raw_image_names(self):
        for name, nb0 in [("image.dat", "image.dat.nb0"), ("my image; $(x) 'q'.bin", "my image; $(x) 'q'.nb0"),
                          ("NK.BIN", "NK.BIN.nb0"), (".bin", ".bin.nb0"), ("-x.bin", "-x.nb0")]:
            with self.subTest(name=name):
                raw = self.make_nk(name)
                self.assertExit(self.bootwrap("ramimage", name), 0)
                self.assertEqual(self.read(nb0)[2 * HEADER_SIZE:], raw[HEADER_SIZE:])

    def test_read_only_bin_file(self):
        self.make_nk()
        os.chmod(self.path("nk.bin"), stat.S_IRUSR)
        self.assertExit(self.bootwrap("ramimage", "nk.bin"), 0)

    def test_lengths_the_header_cannot_hold(self):
        self.write("tiny.bin", make_bin([], 0x80000000, 511))
        result = self.bootwrap("ramimage", "tiny.bin")
        self.assertExit(result, 2)
        self.assertIn(b"Fatal Error: image length 0x000001ff is smaller than the 512-byte boot header.\n",
                      result.stdout)
        self.assertFalse(os.path.exists(self.path("tiny.nb0")))
        self.write("zero.bin", make_bin([], 0x80000000, 0))
        result = self.bootwrap("ramimage", "zero.bin")
        self.assertExit(result, 2)
        self.assertTrue(result.stdout.endswith(fatal("Could not extract imagesize from bin-file.")))

    def test_raw_image_file_length_at_byte_4(self):
        # a file without the .bin signature gives its length at byte 4
        self.write("raw.img", b"ABCD" + struct.pack("<I", 0x1234) + bytes(8))
        result = self.bootwrap("image", "raw.img", env={"PXA_CVRTBIN": "true"})
        self.assertExit(result, 0)
        self.assertIn(b"[bootwrap] Size of Image is 0x00001234\r\n", result.stdout)


class CvrtbinRunTests(BootwrapTestCase):
    """How bootwrap finds and starts cvrtbin, and what a failing one does."""

    def fake(self, folder, name="cvrtbin", body='printf "%s\\n" "$0" "$@" > ran.txt'):
        os.makedirs(self.path(folder), exist_ok=True)
        path = self.write(os.path.join(folder, name), ("#!/bin/sh\n" + body + "\n").encode())
        os.chmod(path, 0o755)
        return os.path.normpath(path)

    def test_lookup_order(self):
        self.write("nk.bin", make_bin([], 0x80001000, 0x2000))
        shutil.copy(BOOTWRAP, self.path("bootwrap"))
        on_path = self.fake("path")
        search = {"PATH": self.path("path") + os.pathsep + os.environ.get("PATH", "")}
        result = self.run_tool(self.path("bootwrap"), ["image", "nk.bin"], env=dict(search, PXA_CVRTBIN=""))
        self.assertExit(result, 0)
        self.assertEqual(self.read("ran.txt").decode().split("\n")[0], on_path)
        self.assertEqual(self.read("ran.txt").decode().split("\n")[1:-1],
                         ["-r", "-a", "80001000", "-l", "00002000", "-w", "32", "nk.bin"])

        beside = self.fake(".")  # a cvrtbin next to the program is taken before the search path
        result = self.run_tool(self.path("bootwrap"), ["image", "nk.bin"], env=dict(search, PXA_CVRTBIN=""))
        self.assertExit(result, 0)
        self.assertEqual(self.read("ran.txt").decode().split("\n")[0], beside)

        named = self.fake("named", "converter")  # the environment's program comes first
        result = self.run_tool(self.path("bootwrap"), ["image", "nk.bin"], env=dict(search, PXA_CVRTBIN=named))
        self.assertExit(result, 0)
        self.assertEqual(self.read("ran.txt").decode().split("\n")[0], named)

    def test_failing_cvrtbin_is_fatal(self):
        self.write("nk.bin", make_bin([(0x80000000, b"x" * 600, 12345)], 0x80000000, 0x1000))  # bad checksum
        cases = [
            ({}, b"Fatal Error: cvrtbin failed with exit code 1.\n"),
            ({"PXA_CVRTBIN": self.path("absent/cvrtbin")},
             b"Could not run cvrtbin (2).\nFatal Error: cannot start "),
            ({"PXA_CVRTBIN": "false"}, b"Fatal Error: cvrtbin failed with exit code 1.\n"),
            ({"PXA_CVRTBIN": self.fake("k", body="kill -9 $$")}, b"Fatal Error: cvrtbin ended by signal 9.\n"),
        ]
        for mode in ("image", "ramimage", "romimage"):
            for env, message in cases:
                with self.subTest(mode=mode, env=env):
                    result = self.bootwrap(mode, "nk.bin", env=env)
                    self.assertExit(result, 2)
                    self.assertIn(message, result.stdout)
                    self.assertNotIn(b"Done.", result.stdout)
                    self.assertFalse(os.path.exists(self.path("nk.nb0")))

    def test_raw_image_that_is_not_a_regular_file(self):
        self.write("nk.bin", make_bin([], 0x80000000, 0x1000))
        result = self.bootwrap("ramimage", "nk.bin", "-stamp", "nk.bin",
                               env={"PXA_CVRTBIN": self.fake("k", body="ln -s /dev/zero nk.nb0")}, timeout=30)
        self.assertExit(result, 2)
        self.assertTrue(result.stdout.endswith(fatal("nk.nb0 is not a regular file.")), result.stdout)

    def test_cvrtbin_that_writes_nothing(self):
        self.write("nk.bin", make_bin([], 0x80000000, 0x1000))
        result = self.bootwrap("ramimage", "nk.bin", env={"PXA_CVRTBIN": "true"})
        self.assertExit(result, 2)
        self.assertTrue(result.stdout.endswith(b"Cannot open file: nk.nb0\r\n"), result.stdout)


class EndlessInputTests(BootwrapTestCase):
    """Devices and pipes among the inputs: read only as far as needed, or refused."""

    def test_parameter_file_is_read_only_as_far_as_its_entries_go(self):
        self.write("nk.nb0", b"")
        os.mkfifo(self.path("params"))
        # a pipe whose writer stays open after the entries, as a process substitution may
        writer = os.open(self.path("params"), os.O_RDWR)
        try:
            os.write(writer, b"p 2 Speed 0x10\nMode 0x20\nand more to come")
            result = self.bootwrap("-d7", "params", *LIST, timeout=30)
        finally:
            os.close(writer)
        self.assertExit(result, 0)
        header = Header(result.stdout)
        self.assertEqual((header.param_count, header.params[:2]), (2, [0x10, 0x20]))

    def test_endless_parameter_file_ends_the_run(self):
        for text in (b"A" * 1025 + b" 1 P 0x1", b"p 1 P 0x" + b"0" * 1100):
            with self.subTest(length=len(text)):
                self.write("p.txt", text)
                result = self.bootwrap("-d6", "p.txt", "0x80001000", "0", timeout=30)
                self.assertExit(result, 2)
                self.assertTrue((result.stdout + result.stderr).endswith(
                    fatal("parameter file p.txt holds a token longer than 1024 bytes.")), result.stdout)
        self.write("p.txt", b"A" * 1024 + b" 1 P 0x1")  # the longest token taken
        self.write("nk.nb0", b"")
        self.assertExit(self.bootwrap("-d6", "p.txt", "0x80001000", "0"), 0)
        result = self.bootwrap("-d6", "/dev/zero", "0x80001000", "0", timeout=30)
        self.assertExit(result, 2)
        self.assertIn(b"holds a token longer than 1024 bytes.", result.stdout + result.stderr)

    def test_files_patched_in_place_must_be_regular(self):
        self.write("stamp.txt", b"s\n")
        os.mkfifo(self.path("pipe.img"))
        cases = [
            (["-stamp", "stamp.txt", "0x80001000", "0", "/dev/zero"], "/dev/zero"),
            (LIST + ["pipe.img"], "pipe.img"),
            (["WINCE", "/dev/zero", "0x80001000", "0x80000000"], "/dev/zero"),
            (["-stamp", "stamp.txt", "-o", "/dev/zero"] + LIST, "/dev/zero"),  # the final stage's file
            (["-o", "/dev/full", "ZIP"] + LIST, "/dev/full"),
        ]
        for args, name in cases:
            with self.subTest(args=args):
                result = self.bootwrap(*args, timeout=30)
                self.assertExit(result, 2)
                self.assertTrue((result.stdout + result.stderr).endswith(
                    fatal("%s is not a regular file." % name)), result.stdout + result.stderr)
                self.assertNotIn(b"Done.", result.stdout + result.stderr)


class WriteFailureTests(BootwrapTestCase):
    """Full disks and failing writes end with an error, never with "Done."."""

    def test_header_to_a_full_standard_output(self):
        self.write("nk.nb0", b"")
        with open("/dev/full", "wb") as full:
            result = self.bootwrap(*LIST, stdout=full)
        self.assertExit(result, 2)
        self.assertIn(b"Fatal Error: cannot write the header to standard output: No space left on device.",
                      result.stderr)
        self.assertNotIn(b"Done.", result.stderr)
        self.assertEqual(self.read("nk.nb0"), b"")

    def test_messages_to_a_full_standard_output(self):
        self.write("data.img", bytes(600))
        with open("/dev/full", "wb") as full:
            result = self.bootwrap(*LIST, "data.img", stdout=full)
        self.assertExit(result, 2)
        self.assertIn(b"cannot write standard output", result.stderr)

    def test_full_files(self):
        os.symlink("/dev/full", self.path("data.img.gz"))
        self.write("data.img", bytes(2000))
        self.write("other.img", bytes(2000))
        os.mkdir(self.path("other.img.gz"))  # gzopen cannot create it
        cases = [
            (["ZIP"] + LIST + ["data.img"], 1, b"Error: could not close file\r\n"),
            (["ZIP"] + LIST + ["other.img"], 1, b": can't gzopen other.img.gz\n"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = self.bootwrap(*args)
                self.assertExit(result, code)
                self.assertIn(message, result.stdout + result.stderr)
                self.assertNotIn(b"Done.", result.stdout + result.stderr)

    def test_header_over_a_file_that_cannot_grow(self):
        self.write("small.img", bytes(100))

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (300, 300))

        result = self.bootwrap(*LIST, "small.img", preexec_fn=limit_file_size)
        self.assertExit(result, 2)
        self.assertIn(b"Fatal Error: cannot write small.img: File too large.", result.stdout)
        self.assertNotIn(b"Done.", result.stdout)

    def test_failed_insertion_leaves_the_file_unchanged(self):
        data = random_bytes(3 * 1024 * 1024 + 100, 12)
        self.write("data.img", data)

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(data) + 100, len(data) + 100))

        result = self.bootwrap("-o", "data.img", *LIST, preexec_fn=limit_file_size)
        self.assertExit(result, 2)
        self.assertIn(b"cannot insert the header into data.img: File too large; the file is unchanged.",
                      result.stderr)
        self.assertEqual(self.read("data.img"), data)


if __name__ == "__main__":
    unittest.main()
