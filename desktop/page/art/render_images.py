"""Renders the page's PNG, JPEG and icon files from the SVG drawings beside this script.

usage: render_images.py ART_DIR OUTPUT_DIR

rsvg-convert draws each SVG at the size the 480-pixel-wide window shows it; Pillow writes the JPEG
files and the Windows icon from those renders.
"""
import os
import subprocess
import sys

from PIL import Image

# output name, drawing, width, height
PNG = [
    ("logo.png", "logo.svg", 512, 512),
    ("icon-circle.png", "icon-circle.svg", 256, 256),
    ("icon-rounded.png", "icon-rounded.svg", 256, 256),
    ("logo-transparent.png", "logo-mark.svg", 128, 128),
    ("connected.png", "connected.svg", 480, 360),
    ("disconnected.png", "disconnected.svg", 480, 360),
    ("server.png", "server.svg", 480, 360),
    ("zerolog.png", "zerolog.svg", 480, 360),
    ("multidevice.png", "multidevice.svg", 360, 480),
    ("key.png", "key.svg", 480, 360),
    ("activation.png", "activation.svg", 480, 360),
]
JPEG = [("key.jpg", "key.png"), ("activation.jpg", "activation.png")]
ICON_SIZES = [(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)]


def main(art, out):
    os.makedirs(out, exist_ok=True)
    for name, drawing, width, height in PNG:
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", os.path.join(out, name),
                        os.path.join(art, drawing)], check=True)
    for name, source in JPEG:
        with Image.open(os.path.join(out, source)) as image:
            image.convert("RGB").save(os.path.join(out, name), "JPEG", quality=85, optimize=True)
    with Image.open(os.path.join(out, "logo.png")) as image:
        image.save(os.path.join(out, "icon.ico"), sizes=ICON_SIZES)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
