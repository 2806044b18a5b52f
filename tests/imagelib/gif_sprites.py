#!/usr/bin/python3
"""Writes a sprite animation: a full-screen first frame in the global colour
table, then small frames (8 to 32 pixels) with 16-entry local tables and a
transparent index, disposal 1, 2 and 3 in turn. Pillow writes every picture
(its colour table and image data); this script only puts them on one screen
with their offsets and graphic controls, as an animation tool would.

usage: gif_sprites.py OUT.gif WIDTH HEIGHT FRAMES
"""
import io
import struct
import sys

from PIL import Image, ImageDraw


def pillow_gif(im, **options):
    out = io.BytesIO()
    im.save(out, "GIF", optimize=False, **options)
    return out.getvalue()


def split(data):
    """Pillow's one-picture GIF: (screen flags, global table, image block
    from its separator to its data's end, with the table as a local one)."""
    flags = data[10]
    size = 3 * (2 << (flags & 7)) if flags & 0x80 else 0
    table = data[13:13 + size]
    pos = 13 + size
    while data[pos] == 0x21:  # Pillow's own extensions
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    assert data[pos] == 0x2C
    descriptor = bytearray(data[pos:pos + 10])
    end = len(data) - 1
    assert data[end] == 0x3B
    return flags, table, descriptor, data[pos + 10:end]


def main(out, width, height, frames):
    screen = Image.new("P", (width, height), 1)
    screen.putpalette([0, 0, 0, 20, 40, 60, 200, 180, 20, 90, 30, 140])
    ImageDraw.Draw(screen).rectangle((width // 10, height // 10, width // 3, height // 4), fill=2)
    flags, table, descriptor, data = split(pillow_gif(screen))
    gif = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, flags, 0, 0) + table)
    gif += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    # Index 0, which the first frame does not use, is the screen's transparent one.
    gif += b"\x21\xf9\x04\x05\x04\x00\x00\x00" + descriptor + data
    for i in range(1, frames):
        w, h = 8 + (i * 7) % 25, 8 + (i * 11) % 25
        x, y = (i * 97) % (width - w), (i * 61) % (height - h)
        sprite = Image.new("P", (w, h), 0)
        palette = [0, 0, 0]
        for k in range(1, 16):
            palette += [(i * 37 + k * 23) % 256, (i * 11 + k * 71) % 256, (k * 29 + i) % 256]
        sprite.putpalette(palette)
        draw = ImageDraw.Draw(sprite)
        for k in range(1, 16):
            x0, y0 = (k * 3) % w, (k * 5) % h
            draw.rectangle((x0, y0, x0 + 3, y0 + 2), fill=k)
        _, table, descriptor, data = split(pillow_gif(sprite, transparency=0))
        assert len(table) == 48
        descriptor[1:5] = struct.pack("<HH", x, y)
        descriptor[9] = (descriptor[9] & 0x40) | 0x80 | 3
        disposal = 1 + i % 3
        gif += b"\x21\xf9\x04" + bytes([disposal << 2 | 1]) + b"\x04\x00\x00\x00"
        gif += descriptor + table + data
    gif += b"\x3b"
    with open(out, "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
