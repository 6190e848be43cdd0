#!/usr/bin/env python3
# Draws the zoom buttons' pictures ("Zoom-on", "Zoom-off", "Zoom+on", "Zoom+off"): a ring with a
# minus or a plus, 32 x 32, anti-aliased (8 x 8 samples a pixel), so that they stay crisp at
# the 16- and 20-point sizes the buttons show them at. "on" is the button that acts, "off" the
# one that cannot (it is then disabled): clearly paler, still plain.
#   draw_zoom_pictures.py resources/images                          dark on the light button faces
#   draw_zoom_pictures.py VantoralPlugIn/images light-on-dark       light on the plug-in's dark window
import math
import sys

from shape_png import write_shape_png

N = 32


def inside(x, y, plus):
    c = N / 2.0
    r = math.hypot(x - c, y - c)
    ring = 11.0 <= r <= 14.5
    arm, half = 7.0, 1.75
    minus = abs(y - c) <= half and abs(x - c) <= arm
    vertical = plus and abs(x - c) <= half and abs(y - c) <= arm
    return ring or minus or vertical


def write_png(path, rgb, plus):
    write_shape_png(path, N, rgb, lambda x, y: inside(x, y, plus))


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
