"""Tests of the cvrtbin stand-in run as a process: .bin records laid out into a raw
image, the image's name, and bad input refused with no output left behind."""

import os
import struct
import unittest

from bootimg import CVRTBIN, byte_sum, make_bin, raw_layout
from tooltest import ToolTestCase

ADDRESS = 0x80000000


class ConversionTests(ToolTestCase):

    def cvrtbin(self, *args):
        return self.run_tool(CVRTBIN, args)

    def convert(self, name, address, length):
        return self.cvrtbin("-r", "-a", "%08x" % address, "-l", "%08x" % length, "-w", "32", name)

    def test_records_in_any_order_with_gaps(self):
        records = [(ADDRESS + 0x2000, b"\x01\x02\x03"), (ADDRESS, b"\xff" * 700), (ADDRESS + 0x10, b"over"),
                   (ADDRESS + 0x3FFC, b"last"), (ADDRESS + 0x2FF0, b"")]
        self.write("nk.bin", make_bin(records, ADDRESS, 0x4000, entry=0x80001234))
        result = self.convert("nk.bin", ADDRESS, 0x4000)
        self.assertExit(result, 0)
        self.assertEqual(self.read("nk.nb0"), raw_layout(records, ADDRESS, 0x4000))  # later records win
        self.assertEqual(sorted(os.listdir(self.dir)), ["nk.bin", "nk.nb0"])

    def test_window_may_start_before_the_image(self):
        records = [(0x80001000, b"data" * 100)]
        self.write("nk.bin", make_bin(records, 0x80001000, 0x1000))
        self.assertExit(self.convert("nk.bin", ADDRESS, 0x2000), 0)
        self.assertEqual(self.read("nk.nb0"), raw_layout(records, ADDRESS, 0x2000))

    def test_names(self):
        for name, raw in [("nk.bin", "nk.nb0"), ("image.dat", "image.dat.nb0"), (".bin", ".bin.nb0"),
                          ("a b;c.bin", "a b;c.nb0"), ("-r.bin", "-r.nb0")]:  # the last argument is the file
            with self.subTest(name=name):
                self.write(name, make_bin([(ADDRESS, b"x")], ADDRESS, 4))
                self.assertExit(self.convert(name, ADDRESS, 4), 0)
                self.assertEqual(self.read(raw), b"x\0\0\0")

    def test_existing_raw_image_is_replaced(self):
        self.write("nk.nb0", b"old" * 1000)
        self.write("nk.bin", make_bin([(ADDRESS, b"new")], ADDRESS, 8))
        self.assertExit(self.convert("nk.bin", ADDRESS, 8), 0)
        self.assertEqual(self.read("nk.nb0"), b"new" + bytes(5))


class BadInputTests(ToolTestCase):

    def test_bad_images_leave_no_output(self):
        good = make_bin([(ADDRESS, b"abcd")], ADDRESS, 0x100)
        end = struct.pack("<III", 0, 0, 0)
        cases = [
            ("signature", b"B000FE\n" + good[7:], "not a .bin image"),
            ("empty", b"", "too short for a .bin image header"),
            ("short head", good[:12], "too short for a .bin image header"),
            ("checksum", make_bin([(ADDRESS, b"abcd", byte_sum(b"abcd") + 1)], ADDRESS, 0x100),
             "checksum of the record at 0x80000000 is 0x0000018a, the file says 0x0000018b"),
            ("outside the window", make_bin([(ADDRESS + 0xFE, b"abcd")], ADDRESS, 0x1000),
             "lies outside the output 0x80000000..0x80000100"),
            ("before the window", make_bin([(ADDRESS - 4, b"abcd")], ADDRESS - 4, 0x100),
             "lies outside the output"),
            ("outside the image", make_bin([(ADDRESS + 0x20, b"abcd")], ADDRESS, 0x10),
             "lies outside the image 0x80000000..0x80000010"),
            ("wrapping record", make_bin([(0xFFFFFFFE, b"abcd")], ADDRESS, 0x100), "lies outside"),
            ("cut data", good[:len(good) - len(end) - 2], "data of the record at 0x80000000 cut off"),
            ("no end record", good[:len(good) - len(end)], "no end record"),
            ("cut end record", good[:-4], "no end record"),
        ]
        for label, content, message in cases:
            with self.subTest(label):
                self.write("nk.bin", content)
                self.write("nk.nb0", b"previous")
                result = self.run_tool(CVRTBIN, ["-r", "-a", "80000000", "-l", "00000100", "-w", "32", "nk.bin"])
                self.assertExit(result, 1)
                self.assertIn(message.encode(), result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["nk.bin", "nk.nb0"])
                self.assertEqual(self.read("nk.nb0"), b"previous")

    def test_bad_arguments(self):
        self.write("nk.bin", make_bin([], ADDRESS, 0x100))
        cases = [
            [],
            ["-a", "80000000", "-l", "100", "-w", "32", "nk.bin"],  # no -r
            ["-r", "-a", "80000000", "-l", "100", "-w", "16", "nk.bin"],
            ["-r", "-a", "zz", "-l", "100", "-w", "32", "nk.bin"],
            ["-r", "-a", "100000000", "-l", "100", "-w", "32", "nk.bin"],
            ["-r", "-a", "80000000", "-l", "100", "-w", "32"],
            ["-r", "-a", "80000000", "-l"],
            ["-r", "-a", "80000000", "-l", "100", "-w", "32", "nk.bin", "other.bin"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_tool(CVRTBIN, args)
                self.assertExit(result, 2)
                self.assertIn(b"usage: cvrtbin", result.stderr)
                self.assertEqual(os.listdir(self.dir), ["nk.bin"])
        result = self.run_tool(CVRTBIN, ["-r", "-a", "80000000", "-l", "100", "-w", "32", "absent.bin"])
        self.assertExit(result, 1)
        self.assertIn(b"cannot open absent.bin", result.stderr)


if __name__ == "__main__":
    unittest.main()
