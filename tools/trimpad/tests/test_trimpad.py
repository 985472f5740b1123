"""Tests of trimpad run as a process: the cut and pad table, usage, refusals and
failures. Expected files are computed here with plain byte slicing."""

import os
import random
import subprocess
import unittest

from tooltest import ToolTestCase

TRIMPAD = os.environ.get("TRIMPAD_EXE", "trimpad")

USAGE = (
    b"Usage:\n"
    b"trimpad SRC_FILE DEST_FILE OFFSET LENGTH\n"
    b"This tool will delete LENGTH(decimal) bytes from the byte position OFFSET(hex) in the SRC_FILE file and "
    b"save the new file as DEST_FILE.\n"
    b"Or...\n"
    b"trimpad SRC_FILE DEST_FILE 0 LENGTH -p0xff\n"
    b"This tool will add padding to the SRC_FILE file to length of LENGTH(decimal) with pattern 0xff specified "
    b"with -p, and save the new file as DEST_FILE.\n")

SOURCE = bytes(range(256)) * 4 + b"tail"  # 1028 bytes


def cut(data, offset, length):
    if length <= 0:
        return data
    return data[:offset] + data[offset + length:]


class TrimpadTestCase(ToolTestCase):

    def trimpad(self, *args, stdout=subprocess.PIPE):
        return self.run_tool(TRIMPAD, args, stdout=stdout)


class CutAndPadTests(TrimpadTestCase):

    def test_cut_table(self):
        cases = [
            # (OFFSET argument, LENGTH argument, expected)
            ("0x10", "4", cut(SOURCE, 16, 4)),
            ("10", "4", cut(SOURCE, 16, 4)),  # OFFSET is hexadecimal with or without 0x
            ("0", "1", SOURCE[1:]),
            ("0", "1028", b""),
            ("3ff", "1", cut(SOURCE, 0x3FF, 1)),
            ("400", "100", SOURCE[:0x400]),  # a cut past the end drops everything from OFFSET on
            ("404", "5", SOURCE),  # starting at the end
            ("10000", "5", SOURCE),  # starting beyond the end
            ("10", "0", SOURCE),
            ("10", "-5", SOURCE),
            ("zz", "4", SOURCE[4:]),  # an OFFSET that does not match keeps its default 0
            ("10", "x", SOURCE),  # a LENGTH that does not match keeps its default 0
            ("ffffffffffffffff", "9223372036854775807", SOURCE),
            # cuts ending past the largest size a file system allows leave nothing after them
            ("2", "17592186044416", SOURCE[:2]),
            ("2", "9223372036854775805", SOURCE[:2]),
            ("0", "9223372036854775807", b""),
        ]
        self.write("src.bin", SOURCE)
        for offset, length, expected in cases:
            with self.subTest(offset=offset, length=length):
                result = self.trimpad("src.bin", "dst.bin", offset, length)
                self.assertExit(result, 0)
                self.assertEqual(result.stdout, b"Done.\n")
                self.assertEqual(self.read("dst.bin"), expected)
        self.assertEqual(self.read("src.bin"), SOURCE)

    def test_pad_table(self):
        cases = [
            # (LENGTH, fill argument, expected, message expected)
            ("2000", "-p0xff", SOURCE + b"\xff" * 972, False),
            ("2000", "-p0x1ff", SOURCE + b"\xff" * 972, False),  # the low byte
            ("1030", "-p0x5A", SOURCE + b"ZZ", False),
            ("1030", "-pxyz", SOURCE + b"\0\0", False),  # a fill that does not begin with -p0x gives 0
            ("1030", "-p0xq", SOURCE + b"\0\0", False),
            ("1028", "-p0xff", SOURCE, False),  # already that long: nothing added, no message
            ("100", "-p0xff", SOURCE, True),  # longer: copied whole, with the message
            ("-1", "-p0xff", SOURCE, True),
        ]
        self.write("src.bin", SOURCE)
        for length, fill, expected, message in cases:
            with self.subTest(length=length, fill=fill):
                result = self.trimpad("src.bin", "dst.bin", "0", length, fill, "ignored")
                self.assertExit(result, 0)
                self.assertEqual(self.read("dst.bin"), expected)
                note = (b"No need to padding. The expect length(%d) is smaller than file size(1028)! \n"
                        % int(length))
                self.assertEqual(result.stdout, (note if message else b"") + b"Done.\n")

    def test_offset_has_no_effect_in_the_pad_form(self):
        self.write("src.bin", SOURCE)
        for offset in ("10", "-1", "10000000000000000"):
            with self.subTest(offset=offset):
                result = self.trimpad("src.bin", "dst.bin", offset, "1030", "-p0x5A")
                self.assertExit(result, 0)
                self.assertEqual(result.stdout, b"Done.\n")
                self.assertEqual(self.read("dst.bin"), SOURCE + b"ZZ")

    def test_pad_empty_file(self):
        self.write("empty.bin", b"")
        self.assertExit(self.trimpad("empty.bin", "dst.bin", "0", "5", "-p0x7"), 0)
        self.assertEqual(self.read("dst.bin"), b"\x07" * 5)

    def test_large_file(self):
        data = random.Random(5).randbytes(3 * 1024 * 1024 + 17)
        self.write("src.bin", data)
        self.assertExit(self.trimpad("src.bin", "cut.bin", "%x" % (1024 * 1024 - 3), "1048583"), 0)
        self.assertEqual(self.read("cut.bin"), cut(data, 1024 * 1024 - 3, 1048583))
        self.assertExit(self.trimpad("src.bin", "pad.bin", "0", str(5 * 1024 * 1024 + 1), "-p0xa5"), 0)
        self.assertEqual(self.read("pad.bin"), data + b"\xa5" * (5 * 1024 * 1024 + 1 - len(data)))
        cmp = subprocess.run(["cmp", "-n", str(len(data)), self.path("src.bin"), self.path("pad.bin")])
        self.assertEqual(cmp.returncode, 0)


class RefusalTests(TrimpadTestCase):

    def test_usage(self):
        for args in ([], ["a"], ["a", "b", "0"]):
            with self.subTest(args=args):
                result = self.trimpad(*args)
                self.assertExit(result, 2)
                self.assertEqual(result.stdout, USAGE)
                self.assertEqual(os.listdir(self.dir), [])

    def test_open_failures(self):
        self.write("src.bin", SOURCE)
        self.write("dst.bin", b"keep")
        os.mkdir(self.path("folder"))
        cases = [
            (["absent.bin", "dst.bin", "0", "4"], b"Error opening src file\n"),
            (["src.bin", "folder", "0", "4"], b"Error opening dest file\n"),
            (["src.bin", "absent/dst.bin", "0", "4"], b"Error opening dest file\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.trimpad(*args)  # standard input is no terminal: no pause
                self.assertExit(result, 1)
                self.assertEqual(result.stdout, message)
        self.assertEqual(self.read("dst.bin"), b"keep")

    def test_destination_that_is_the_source(self):
        self.write("src.bin", SOURCE)
        os.link(self.path("src.bin"), self.path("hard.bin"))
        os.symlink("src.bin", self.path("soft.bin"))
        for dest in ("src.bin", "./src.bin", "hard.bin", "soft.bin", self.path("src.bin")):
            with self.subTest(dest=dest):
                result = self.trimpad("src.bin", dest, "0", "4")
                self.assertExit(result, 1)
                self.assertEqual(result.stdout, b"Error: SRC_FILE and DEST_FILE are the same file\n")
                self.assertEqual(self.read("src.bin"), SOURCE)

    def test_full_disk(self):
        self.write("src.bin", SOURCE)
        for args in (["0", "4"], ["0", "5000", "-p0xff"]):
            with self.subTest(args=args):
                result = self.trimpad("src.bin", "/dev/full", *args)
                self.assertExit(result, 1)
                self.assertEqual(result.stdout, b"Error writing dest file: No space left on device\n")
        with open("/dev/full", "wb") as full:
            result = self.trimpad("src.bin", "dst.bin", "0", "4", stdout=full)
        self.assertExit(result, 1)

    def test_numbers_out_of_range(self):
        self.write("src.bin", SOURCE)
        for args, message in ((["10000000000000000", "4"], b"OFFSET out of range: 10000000000000000\n"),
                              (["0", "9223372036854775808"], b"LENGTH out of range: 9223372036854775808\n"),
                              (["0", "4", "-p0x10000000000000000"], b"pattern out of range: -p0x10000000000000000\n")):
            with self.subTest(args=args):
                result = self.trimpad("src.bin", "dst.bin", *args)
                self.assertExit(result, 2)
                self.assertEqual(result.stdout, message)
                self.assertFalse(os.path.exists(self.path("dst.bin")))


if __name__ == "__main__":
    unittest.main()
