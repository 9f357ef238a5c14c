#!/usr/bin/python3
"""Reads the committed icon files back: PNG structure, .ico directory, the picture's measures.

Usage: icon_files_test.py ICONS_DIR
"""

import pathlib
import struct
import sys
import unittest
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

FILL = (0x1C, 0x1C, 0x1E, 255)
LINE = (0x3D, 0x3D, 0x41, 255)
LETTERS = (0xFA, 0xFA, 0xFC, 255)
DOT = (0x00, 0x71, 0xE3, 255)

ICONS = pathlib.Path()


def chunks(data):
    """(type, body) of each chunk, checking lengths and CRCs on the way."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("no PNG signature")
    at, result = 8, []
    while at < len(data):
        if at + 12 > len(data):
            raise ValueError(f"chunk header cut short at {at}")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise ValueError(f"chunk {kind!r} cut short")
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"chunk {kind!r} has a wrong CRC")
        result.append((kind.decode("latin-1"), body))
        at += 12 + length
    return result


def header(data):
    kind, body = chunks(data)[0]
    if kind != "IHDR" or len(body) != 13:
        raise ValueError("first chunk is not a 13-byte IHDR")
    return struct.unpack(">IIBBBBB", body)


def decode_rgba(data):
    """Pixels of an 8-bit RGBA, non-interlaced PNG as rows of (r, g, b, a) tuples."""
    width, height, depth, colour, _, _, interlace = header(data)
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not 8-bit RGBA without interlace")
    stream = zlib.decompressobj()
    raw = stream.decompress(b"".join(body for kind, body in chunks(data) if kind == "IDAT"))
    stride = 4 * width
    if not stream.eof or stream.unused_data or len(raw) != (stride + 1) * height:
        raise ValueError("image data does not match the header")
    rows, prior = [], bytearray(stride)
    for y in range(height):
        filt = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if filt == 0:
                predicted = 0
            elif filt == 1:
                predicted = a
            elif filt == 2:
                predicted = b
            elif filt == 3:
                predicted = (a + b) // 2
            elif filt == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                predicted = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                raise ValueError(f"unknown filter {filt} in row {y}")
            row[i] = (row[i] + predicted) & 0xFF
        rows.append([tuple(row[x:x + 4]) for x in range(0, stride, 4)])
        prior = row
    return rows


def png_bytes(size):
    return (ICONS / "png" / f"{size}.png").read_bytes()


class PngFiles(unittest.TestCase):
    def test_only_header_data_and_end_chunks(self):
        for size in SIZES:
            with self.subTest(size=size):
                kinds = [kind for kind, _ in chunks(png_bytes(size))]
                self.assertEqual(kinds[0], "IHDR")
                self.assertEqual(kinds[-1], "IEND")
                self.assertTrue(kinds[1:-1], "no IDAT chunk")
                self.assertEqual(set(kinds[1:-1]), {"IDAT"}, kinds)

    def test_header_is_8_bit_rgba_of_the_right_size(self):
        for size in SIZES:
            with self.subTest(size=size):
                # width, height, bit depth, colour type, compression, filter method, interlace
                self.assertEqual(header(png_bytes(size)), (size, size, 8, 6, 0, 0, 0))

    def test_every_size_decodes_with_transparent_corners_and_an_opaque_centre(self):
        for size in SIZES:
            with self.subTest(size=size):
                rows = decode_rgba(png_bytes(size))
                self.assertEqual((len(rows), len(rows[0])), (size, size))
                for x, y in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
                    self.assertEqual(rows[y][x][3], 0, (x, y))
                self.assertEqual(rows[size // 2][size // 2][3], 255)


class IcoFile(unittest.TestCase):
    def setUp(self):
        self.ico = (ICONS / "icon.ico").read_bytes()

    def test_directory_header(self):
        reserved, kind, count = struct.unpack("<HHH", self.ico[:6])
        self.assertEqual((reserved, kind, count), (0, 1, len(SIZES)))

    def test_entries_in_order_each_holding_its_png_file(self):
        for index, size in enumerate(SIZES):
            with self.subTest(size=size):
                at = 6 + 16 * index
                width, height, colours, reserved, planes, bpp, length, offset = struct.unpack(
                    "<BBBBHHII", self.ico[at:at + 16])
                written = 0 if size == 256 else size
                self.assertEqual((width, height), (written, written))
                self.assertEqual((colours, reserved, planes, bpp), (0, 0, 1, 32))
                self.assertGreaterEqual(offset, 6 + 16 * len(SIZES))
                self.assertLessEqual(offset + length, len(self.ico))
                self.assertEqual(self.ico[offset:offset + length], png_bytes(size))


class Picture(unittest.TestCase):
    """Measures of the drawing on the 256-px image; rows and columns count from 0, top left."""

    @classmethod
    def setUpClass(cls):
        cls.px = decode_rgba(png_bytes(256))

    def test_rounded_square_edges_lie_13_5_px_inside(self):
        px = self.px
        # The edge falls mid-pixel, so that pixel is partly covered and its neighbours are not.
        for name, outside, edge, inside in (
                ("left", px[128][12], px[128][13], px[128][14]),
                ("right", px[128][243], px[128][242], px[128][241]),
                ("top", px[12][128], px[13][128], px[14][128]),
                ("bottom", px[243][128], px[242][128], px[241][128])):
            with self.subTest(edge=name):
                self.assertEqual(outside[3], 0)
                self.assertTrue(0 < edge[3] < 255, edge)
                self.assertEqual(inside[3], 255)
        # Rounded corners: just inside the bounding square near a corner is still transparent,
        # while a plain square would cover it.
        for x, y in ((16, 16), (239, 16), (16, 239), (239, 239), (0, 0), (255, 255)):
            with self.subTest(corner=(x, y)):
                self.assertEqual(px[y][x][3], 0)

    def test_flat_fill_and_inner_line(self):
        for x, y in ((128, 40), (40, 128), (215, 128), (128, 90), (60, 200), (40, 40), (128, 230)):
            with self.subTest(fill=(x, y)):
                self.assertEqual(self.px[y][x], FILL)
        # The line runs from 2 to 4 px inside the edge at 13.5: fully covers column/row 16.
        for x, y in ((16, 128), (239, 128), (128, 16), (128, 239)):
            with self.subTest(line=(x, y)):
                self.assertEqual(self.px[y][x], LINE)
        for x, y in ((19, 128), (128, 19)):
            with self.subTest(inside_line=(x, y)):
                self.assertEqual(self.px[y][x], FILL)

    def test_monogram_fills_rows_107_to_171_centred(self):
        # Anything lighter than the inner line is part of the letters.
        light = [(x, y) for y, row in enumerate(self.px) for x, p in enumerate(row)
                 if p[3] == 255 and min(p[:3]) > max(LINE[:3])]
        rows = sorted({y for _, y in light})
        self.assertEqual((rows[0], rows[-1]), (107, 171))
        self.assertEqual(rows, list(range(107, 172)), "a gap between the letters' rows")
        # The capitals fill the first and last rows, not just touch them.
        for y in (107, 171):
            with self.subTest(row=y):
                self.assertIn(LETTERS, self.px[y])
        columns = [x for x, _ in light]
        self.assertLessEqual(abs((min(columns) + max(columns)) / 2 - 127.5), 0.5,
                             (min(columns), max(columns)))

    def test_blue_dot_covers_columns_and_rows_193_to_218(self):
        blue = [(x, y) for y, row in enumerate(self.px) for x, p in enumerate(row)
                if p[3] == 255 and p[2] - p[0] > 8]
        xs, ys = [x for x, _ in blue], [y for _, y in blue]
        self.assertEqual((min(xs), max(xs), min(ys), max(ys)), (193, 218, 193, 218))
        self.assertEqual(self.px[206][206], DOT)
        self.assertEqual(self.px[193][193], FILL, "the dot is not a circle")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    ICONS = pathlib.Path(sys.argv.pop(1))
    unittest.main()
