#!/usr/bin/env python3
# Draws the zoom buttons' pictures ("Zoom-on", "Zoom-off", "Zoom+on", "Zoom+off"): a ring with a
# minus or a plus, 32 x 32, anti-aliased (8 x 8 samples a pixel), so that they stay crisp at
# the 16- and 20-point sizes the buttons show them at. "on" is the button that acts, "off" the
# one that cannot (it is then disabled): clearly paler, still plain.
#   draw_zoom_pictures.py resources/images                          dark on the light button faces
#   draw_zoom_pictures.py VantoralPlugIn/images light-on-dark       light on the plug-in's dark window
import math
import struct
import sys
import zlib

N = 32
SS = 8


def inside(x, y, plus):
    c = N / 2.0
    r = math.hypot(x - c, y - c)
    ring = 11.0 <= r <= 14.5
    arm, half = 7.0, 1.75
    minus = abs(y - c) <= half and abs(x - c) <= arm
    vertical = plus and abs(x - c) <= half and abs(y - c) <= arm
    return ring or minus or vertical


def write_png(path, rgb, plus):
    rows = b''
    for j in range(N):
        row = bytearray([0])
        for i in range(N):
            hits = sum(inside(i + (si + 0.5) / SS, j + (sj + 0.5) / SS, plus) for sj in range(SS) for si in range(SS))
            row += bytes(rgb) + bytes([round(255 * hits / (SS * SS))])
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', N, N, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def main():
    out = sys.argv[1]
    light = len(sys.argv) > 2 and sys.argv[2] == 'light-on-dark'
    on = (0xf0, 0xf0, 0xf0) if light else (0x26, 0x26, 0x26)
    off = (0x9a, 0x9a, 0x9a)
    for sign, plus in (('-', False), ('+', True)):
        write_png('%s/Zoom%son.png' % (out, sign), on, plus)
        write_png('%s/Zoom%soff.png' % (out, sign), off, plus)


if __name__ == '__main__':
    main()
