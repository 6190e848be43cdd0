# Writes an anti-aliased picture of one colour as an 8-bit RGBA PNG: each pixel's alpha is the
# share of its 8 x 8 samples that fall inside the shape. Used by the draw_*_pictures.py scripts.
import struct
import zlib

SS = 8


def write_shape_png(path, n, rgb, inside):
    """n x n pixels; inside(x, y) tells whether a point (in pixels) is in the shape."""
    rows = b''
    for j in range(n):
        row = bytearray([0])
        for i in range(n):
            hits = sum(inside(i + (si + 0.5) / SS, j + (sj + 0.5) / SS) for sj in range(SS) for si in range(SS))
            row += bytes(rgb) + bytes([round(255 * hits / (SS * SS))])
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))
