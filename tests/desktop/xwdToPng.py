#!/usr/bin/env python3
"""Convert an X window dump (xwd, 24 or 32 bits per pixel, ZPixmap) to PNG,
optionally cropped: xwdToPng.py IN.xwd OUT.png [X Y W H]; or print one
pixel as RRGGBB: xwdToPng.py IN.xwd --pixel X Y."""
import struct
import sys
import zlib


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[0:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    offset = header_size + ncolors * 12
    bpp = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * bpp]
        row = bytearray()
        for x in range(width):
            p = line[x * bpp: x * bpp + bpp]
            v = int.from_bytes(p, "little" if byte_order == 0 else "big")
            row += bytes(((v >> 16) & 255, (v >> 8) & 255, v & 255))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    width, height, rows = read_xwd(open(sys.argv[1], "rb").read())
    if sys.argv[2] == "--pixel":
        x, y = int(sys.argv[3]), int(sys.argv[4])
        print(rows[y][x * 3:x * 3 + 3].hex())
        return
    if len(sys.argv) == 7:
        x, y, w, h = (int(a) for a in sys.argv[3:7])
        rows = [r[x * 3:(x + w) * 3] for r in rows[y:y + h]]
        width, height = w, h
    write_png(sys.argv[2], width, height, rows)


if __name__ == "__main__":
    main()
