#!/usr/bin/env python3
"""Draws the patcher's pictures: the dialog banner and the window icon.

Usage: make_art.py BANNER.bmp ICON.ico [NAME VERSION]

NAME and VERSION (default "Vantrell PL" and "1.1") are the product's name
and the patch's version as the banner writes them, in capitals.

The banner is a device-independent bitmap of 380 x 69 pixels, 8 bits per
pixel with a palette of 256 colours, uncompressed, rows bottom-up: an evening
sky over a mountain ridge, a gravel road running into the distance, and the
product's name and "PATCH VERSION" in a pixel font. The icon is one 64 x 64 image at 24 bits per
pixel (a steering wheel on a dusk-blue tile). Both are drawn by this script
alone, from nothing but the numbers below, so every run writes the same bytes.
"""
import math
import struct
import sys
import unicodedata

BANNER_W, BANNER_H = 380, 69
ICON_SIZE = 64

# A 5 x 7 pixel font for the few letters the banner needs.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    " ": ["00000"] * 7,
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    ",": ["00000", "00000", "00000", "00000", "01100", "00100", "01000"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    "_": ["00000", "00000", "00000", "00000", "00000", "00000", "11111"],
    ":": ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    "!": ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
    "?": ["01110", "10001", "00001", "00010", "00100", "00000", "00100"],
    "'": ["00100", "00100", "01000", "00000", "00000", "00000", "00000"],
    "&": ["01100", "10010", "10100", "01000", "10101", "10010", "01101"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
    "/": ["00001", "00010", "00010", "00100", "01000", "01000", "10000"],
    "(": ["00010", "00100", "01000", "01000", "01000", "00100", "00010"],
    ")": ["01000", "00100", "00010", "00010", "00010", "00100", "01000"],
}

# Marks of the accented capitals, as (row, pixels) over a base letter of
# FONT: a row of -2 or -1 is above the letter, 7 below it.
ACCENTS = {
    "\u0301": [(-2, "00010")],             # acute: Ó Ś Ć Ń Ź
    "\u0307": [(-2, "00100")],             # dot above: Ż
    "\u030c": [(-2, "01010")],             # caron: Č Ř Š Ž Ě Ď Ť Ň
    "\u0308": [(-2, "01010")],             # diaeresis: Ä Ö Ü Ë
    "\u030b": [(-2, "01001")],             # double acute: Ő Ű
    "\u0302": [(-2, "00100"), (-1, "01010")],  # circumflex: Â Î Ô
    "\u0306": [(-2, "01010"), (-1, "00100")],  # breve: Ă
    "\u030a": [(-2, "00100")],             # ring: Ů
    "\u0328": [(7, "00011")],              # ogonek: Ą Ę
    "\u0327": [(7, "00100")],              # cedilla: Ç Ş Ţ
}
# Letters with a stroke, which have no decomposition.
STROKED = {"\u0141": ("L", [(3, "01100")]), "\u0110": ("D", [(3, "11100")])}


def glyph_rows(ch):
    """The pixels of one capital as (row, pixels) pairs, rows 0-6 the letter,
    or None when the font cannot draw it."""
    if ch in FONT:
        return list(enumerate(FONT[ch]))
    if ch in STROKED:
        base, marks = STROKED[ch]
        return list(enumerate(FONT[base])) + marks
    parts = unicodedata.normalize("NFD", ch)
    if len(parts) != 2 or parts[0] not in FONT or parts[1] not in ACCENTS:
        return None
    return list(enumerate(FONT[parts[0]])) + ACCENTS[parts[1]]


def undrawable(text):
    """The first character of text, in capitals, that the banner cannot
    draw, or None."""
    for ch in text.upper():
        if glyph_rows(ch) is None:
            return ch
    return None


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def banner_palette():
    """256 colours: 0-127 sky (deep blue to amber), 128-159 far ridge,
    160-191 near slopes, 192-223 road, 224-239 text shadow to text,
    240-255 white and greys."""
    pal = []
    for i in range(128):
        t = i / 127
        if t < 0.6:
            pal.append(mix((18, 24, 74), (176, 88, 120), t / 0.6))
        else:
            pal.append(mix((176, 88, 120), (250, 186, 92), (t - 0.6) / 0.4))
    pal += [mix((64, 44, 96), (104, 70, 120), i / 31) for i in range(32)]
    pal += [mix((20, 34, 40), (46, 74, 62), i / 31) for i in range(32)]
    pal += [mix((92, 80, 66), (170, 152, 124), i / 31) for i in range(32)]
    pal += [mix((10, 10, 20), (255, 236, 170), i / 15) for i in range(16)]
    pal += [mix((255, 255, 255), (120, 120, 120), i / 15) for i in range(16)]
    assert len(pal) == 256
    return pal


def text_scale(s, x0, largest):
    """The largest scale, at most largest, at which s drawn from x0 fits
    the banner's width; 1 at the least."""
    scale = largest
    while scale > 1 and x0 + len(s) * 6 * scale > BANNER_W:
        scale -= 1
    return scale


def draw_banner(name, version):
    w, h = BANNER_W, BANNER_H
    px = [[0] * w for _ in range(h)]  # px[y][x], y = 0 at the top
    horizon = 44
    for y in range(h):
        for x in range(w):
            px[y][x] = min(127, int(127 * y / horizon)) if y < horizon else 127
    # The sun, low over the ridge.
    for y in range(h):
        for x in range(w):
            if (x - 300) ** 2 + (y - 40) ** 2 <= 13 ** 2:
                px[y][x] = 241
    # Far ridge, then near slopes.
    for x in range(w):
        far = int(30 + 7 * math.sin(x / 23.0) + 4 * math.sin(x / 9.0 + 1.3))
        for y in range(far, h):
            px[y][x] = 128 + min(31, (y - far) * 2)
        near = int(46 + 5 * math.sin(x / 31.0 + 2.0) + 2 * math.sin(x / 7.0))
        for y in range(near, h):
            px[y][x] = 160 + min(31, (y - near))
    # The road: from a point on the horizon to the full width at the bottom.
    vx, vy = 250, 47
    for y in range(vy, h):
        t = (y - vy) / (h - 1 - vy)
        half = 1 + t * 70
        centre = vx + t * (150 - vx)
        for x in range(int(centre - half), int(centre + half) + 1):
            if 0 <= x < w:
                px[y][x] = 192 + int(31 * t)
        # The centre line, in dashes that grow toward the viewer.
        if int(t * 9) % 2 == 0:
            for x in range(int(centre - t * 2), int(centre + t * 2) + 1):
                if 0 <= x < w:
                    px[y][x] = 240
    # The product's name with a shadow, and the patch number below it.
    def text(s, x0, y0, scale, colour):
        for k, ch in enumerate(s):
            for gy, row in glyph_rows(ch):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        for dy in range(scale):
                            for dx in range(scale):
                                x = x0 + (k * 6 + gx) * scale + dx
                                y = y0 + gy * scale + dy
                                if 0 <= x < w and 0 <= y < h:
                                    px[y][x] = colour
    title = name.upper()
    patch = "PATCH " + version.upper()
    big = text_scale(title, 14, 3)
    text(title, 14, 10, big, 224)
    text(title, 12, 8, big, 239)
    small = text_scale(patch, 14, 2)
    text(patch, 14, 36, small, 224)
    text(patch, 13, 35, small, 240)
    return px


def write_banner(path, name="Vantrell PL", version="1.1"):
    px = draw_banner(name, version)
    pal = banner_palette()
    row = BANNER_W  # 380 is a multiple of 4: no row padding
    image = bytearray()
    for y in range(BANNER_H - 1, -1, -1):  # bottom-up
        image += bytes(px[y])
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in pal)
    info = struct.pack("<IiiHHIIiiII", 40, BANNER_W, BANNER_H, 1, 8, 0,
                       row * BANNER_H, 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(head + info + palette + image)


def icon_pixel(x, y):
    """The icon's colour at (x, y), y = 0 at the top: a rounded dusk-blue
    tile with a light steering wheel."""
    c = (ICON_SIZE - 1) / 2
    dx, dy = x - c, y - c
    r = math.hypot(dx, dy)
    tile = mix((34, 52, 120), (200, 96, 110), y / (ICON_SIZE - 1))
    corner = max(abs(dx), abs(dy))
    if corner > 31 or (abs(dx) > 24 and abs(dy) > 24 and
                       math.hypot(abs(dx) - 24, abs(dy) - 24) > 7.5):
        return None  # transparent outside the rounded tile
    rim = 19 <= r <= 25
    hub = r <= 6
    spoke = r < 19 and ((abs(dy) <= 2.5 and dy >= -1) or (abs(dx) <= 2.5 and dy > 0))
    if rim or hub or spoke:
        shade = 1 - 0.25 * (y / (ICON_SIZE - 1))
        return mix((0, 0, 0), (250, 236, 200), shade)
    return tile


def write_icon(path):
    n = ICON_SIZE
    xor = bytearray()
    mask = bytearray()
    for y in range(n - 1, -1, -1):  # bottom-up
        bits = 0
        row_mask = bytearray()
        for x in range(n):
            p = icon_pixel(x, y)
            if p is None:
                xor += b"\0\0\0"
                bits |= 0x80 >> (x % 8)
            else:
                xor += bytes((p[2], p[1], p[0]))
            if x % 8 == 7:
                row_mask.append(bits)
                bits = 0
        mask += row_mask  # 8 bytes: already a multiple of 4
    info = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 24, 0,
                       len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + mask
    head = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", n, n, 0, 0, 1, 24, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(head + entry + image)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 5):
        sys.exit("usage: make_art.py BANNER.bmp ICON.ico [NAME VERSION]")
    for part in sys.argv[3:]:
        if undrawable(part):
            sys.exit("make_art.py: the banner cannot draw %r" % undrawable(part))
    write_banner(sys.argv[1], *sys.argv[3:])
    write_icon(sys.argv[2])
