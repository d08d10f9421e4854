#!/usr/bin/python3
"""Reads the screen of an Xvfb started with -fbdir DIR (DIR/Xvfb_screen0, an XWD image of the
framebuffer, 24-bit TrueColor), without any image library.

    xvfb_screen.py png SCREEN_FILE X Y WIDTH HEIGHT OUT.png   the rectangle as a PNG
    xvfb_screen.py pixel SCREEN_FILE X Y                      "RRGGBB" of one pixel
    xvfb_screen.py count SCREEN_FILE X Y WIDTH HEIGHT MAXSUM  pixels whose R+G+B <= MAXSUM
    xvfb_screen.py colours SCREEN_FILE X Y WIDTH HEIGHT       distinct colours in the rectangle
"""
import struct
import sys
import zlib


def read_screen(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, _format, depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_rgb, _entries, ncolors) = fields[:20]
    if bits_per_pixel != 32 or depth != 24:
        raise SystemExit(f"{path}: depth {depth}, {bits_per_pixel} bits a pixel; expected 24/32")
    pixels = header_size + ncolors * 12
    endian = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))

    def rgb(x, y):
        if not (0 <= x < width and 0 <= y < height):
            raise SystemExit(f"pixel {x},{y} is outside the {width}x{height} screen")
        (value,) = struct.unpack_from(endian + "I", data, pixels + y * bytes_per_line + x * 4)
        return tuple((value >> s) & 0xFF for s in shifts)

    return width, height, rgb


def rows(rgb, x, y, w, h):
    for j in range(y, y + h):
        yield [rgb(i, j) for i in range(x, x + w)]


def write_png(path, rgb, x, y, w, h):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows(rgb, x, y, w, h))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    command, path = argv[1], argv[2]
    _, _, rgb = read_screen(path)
    if command == "pixel":
        print("%02X%02X%02X" % rgb(int(argv[3]), int(argv[4])))
    elif command == "png":
        write_png(argv[7], rgb, *[int(a) for a in argv[3:7]])
    elif command == "count":
        box = [int(a) for a in argv[3:7]]
        print(sum(1 for row in rows(rgb, *box) for p in row if sum(p) <= int(argv[7])))
    elif command == "colours":
        print(len({p for row in rows(rgb, *[int(a) for a in argv[3:7]]) for p in row}))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
