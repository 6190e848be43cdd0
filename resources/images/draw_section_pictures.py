#!/usr/bin/env python3
# Draws the pictures of the settings panel's section buttons ("ShowMore", "HideMore",
# "ShowAdvanced", "HideAdvanced", and each with "_small"): a small bank of sliders, the sign of
# a group of settings, grey while the section is closed and blue while it is open. The
# disclosure triangle beside each button already points the way; the picture is not a second
# triangle. "More" shows three sliders, "Advanced" two sliders under a dial. 16 x 16 and, for
# the narrower settings area beside a scroller, 12 x 12; anti-aliased (8 x 8 samples a pixel).
#   draw_section_pictures.py resources/images
import math
import sys

from shape_png import write_shape_png



def inside(x, y, n, advanced):
    # Drawn on a 16-unit square, scaled to n pixels.
    x, y = x * 16.0 / n, y * 16.0 / n
    if advanced:
        rows, knobs = (10.0, 13.5), (10.5, 5.0)
        # The dial: a ring round a dot, top left, and its pointer.
        r = math.hypot(x - 5.0, y - 4.5)
        if 2.2 <= r <= 3.6 or r <= 1.0:
            return True
        if abs(y - 4.5) <= 0.8 and 9.0 <= x <= 14.5:
            return True
    else:
        rows, knobs = (3.0, 8.0, 13.0), (5.0, 11.0, 7.5)
    for row, knob in zip(rows, knobs):
        if abs(y - row) <= 0.75 and 1.5 <= x <= 14.5:
            return True
        if math.hypot(x - knob, y - row) <= 2.1:
            return True
    return False


def write_png(path, n, rgb, advanced):
    write_shape_png(path, n, rgb, lambda x, y: inside(x, y, n, advanced))


def main():
    out = sys.argv[1]
    closed = (0x9a, 0x9a, 0x9a)
    opened = (0x3d, 0x8e, 0xe6)
    for section, advanced in (('More', False), ('Advanced', True)):
        for size, suffix in ((16, ''), (12, '_small')):
            write_png('%s/Show%s%s.png' % (out, section, suffix), size, closed, advanced)
            write_png('%s/Hide%s%s.png' % (out, section, suffix), size, opened, advanced)


if __name__ == '__main__':
    main()
