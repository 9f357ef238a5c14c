#!/usr/bin/env python3
"""Splits an .ico file into the raw RT_ICON images and the RT_GROUP_ICON directory.

windres would build the group itself from an ICON statement, but then the group's entries,
their order and the image ids follow whatever the .ico file says and the ids share one counter
with every other ICON statement. Writing the resources ourselves pins the layout: images 1..n
in ascending size, each entry 0 colours, 1 plane, 32 bits, a 256-pixel side written as 0.

Usage: split_icon.py ICON_FILE OUTPUT_DIR
Writes OUTPUT_DIR/icon_<id>.bin for each image and OUTPUT_DIR/icon_group.bin.
"""
import struct
import sys
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def image_size(data: bytes) -> tuple[int, int]:
    if data.startswith(PNG_SIGNATURE):
        width, height = struct.unpack(">II", data[16:24])
        return width, height
    # A BITMAPINFOHEADER whose height counts the colour image and the mask together.
    width, double_height = struct.unpack("<ii", data[4:12])
    return width, double_height // 2


def main() -> int:
    ico_path, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    data = ico_path.read_bytes()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count == 0:
        print(f"{ico_path}: not an icon file", file=sys.stderr)
        return 1
    images = []
    for i in range(count):
        entry = data[6 + 16 * i : 6 + 16 * (i + 1)]
        size, offset = struct.unpack("<II", entry[8:16])
        image = data[offset : offset + size]
        if len(image) != size:
            print(f"{ico_path}: entry {i} runs past the end of the file", file=sys.stderr)
            return 1
        width, height = image_size(image)
        if width != height or not 0 < width <= 256:
            print(f"{ico_path}: entry {i} is {width}x{height}", file=sys.stderr)
            return 1
        images.append((width, image))
    images.sort(key=lambda item: item[0])
    if len({width for width, _ in images}) != len(images):
        print(f"{ico_path}: two images of the same size", file=sys.stderr)
        return 1

    out_dir.mkdir(parents=True, exist_ok=True)
    group = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    for image_id, (width, image) in enumerate(images, start=1):
        (out_dir / f"icon_{image_id}.bin").write_bytes(image)
        side = 0 if width == 256 else width
        group += struct.pack("<BBBBHHIH", side, side, 0, 0, 1, 32, len(image), image_id)
    (out_dir / "icon_group.bin").write_bytes(bytes(group))
    return 0


if __name__ == "__main__":
    sys.exit(main())
