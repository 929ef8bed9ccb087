#!/usr/bin/python3
"""Draws the launcher's icon, resources/icon.png: a bold white V on a plain teal field.

One 256 by 256 image, 24-bit RGB without alpha, as the resource script embeds it. The PNG is
committed, so building needs no imaging library; run this (Debian: python3-pil) only to change
the artwork, and commit the result.
"""
from pathlib import Path

from PIL import Image, ImageDraw

SIZE = 256
SCALE = 4  # drawn large and scaled down, for smooth edges
FIELD = (22, 110, 120)
MARK = (255, 255, 255)

# The V, in 256-pixel coordinates: two heavy arms meeting at the bottom.
V = [(40, 48), (102, 48), (128, 146), (154, 48), (216, 48), (160, 212), (96, 212)]


def main() -> None:
    image = Image.new("RGB", (SIZE * SCALE, SIZE * SCALE), FIELD)
    ImageDraw.Draw(image).polygon([(x * SCALE, y * SCALE) for x, y in V], fill=MARK)
    image = image.resize((SIZE, SIZE), Image.LANCZOS)
    image.save(Path(__file__).with_name("icon.png"), optimize=True)


if __name__ == "__main__":
    main()
