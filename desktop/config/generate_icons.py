#!/usr/bin/python3
"""Makes the program's icons from one source image: the executable's icon file (six sizes, each a
32-bit PNG, in the order the icon group lists them) and the 32 x 32 RGBA default window icon."""
import argparse
import io
import struct

from PIL import Image

ICON_SIZES = (32, 16, 24, 48, 64, 256)  # the icon group's order
WINDOW_ICON_SIDE = 32


def scaled(source, side):
    return source.resize((side, side), Image.LANCZOS)


def png_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", optimize=True)
    return buffer.getvalue()


def icon_file(source):
    """An .ico with every image stored as PNG: ICONDIR, one ICONDIRENTRY per image, then the images."""
    images = [png_bytes(scaled(source, side)) for side in ICON_SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for side, data in zip(ICON_SIZES, images):
        dimension = 0 if side == 256 else side  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--ico", help="the executable's icon file to write")
    parser.add_argument("--window-icon", help="the raw 32 x 32 RGBA window icon to write")
    args = parser.parse_args()
    source = Image.open(args.source).convert("RGBA")
    if args.ico:
        with open(args.ico, "wb") as f:
            f.write(icon_file(source))
    if args.window_icon:
        with open(args.window_icon, "wb") as f:
            f.write(scaled(source, WINDOW_ICON_SIDE).tobytes())  # RGBA, rows from the top


if __name__ == "__main__":
    main()
