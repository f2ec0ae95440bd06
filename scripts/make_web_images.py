#!/usr/bin/env python3
"""Draws the images of the module's web site and writes them as PNG, ICO and JPEG.

Only the standard library is used, and nothing depends on the clock, the
locale or the machine, so the same script always writes the same bytes:
    scripts/make_web_images.py firmware/web/resources
The shapes are signed-distance shapes with one pixel of edge smoothing; text
is drawn with a small stroke font defined below.
"""
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- colours

INK = (22, 50, 79)          # dark blue of titles and outlines
BLUE = (26, 115, 196)
BLUE_LIGHT = (86, 164, 230)
TEAL = (16, 150, 140)
ORANGE = (240, 146, 30)
GREEN = (46, 160, 67)
GREY = (120, 132, 146)
WHITE = (255, 255, 255)
BRAX_RED = (176, 32, 46)
BRAX_DARK = (60, 14, 22)
TALMORE = (92, 62, 160)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# ---------------------------------------------------------------- canvas

class Canvas:
    """Straight-alpha RGBA image of floats (0-255 colour, 0-1 alpha)."""

    def __init__(self, width, height, background=None):
        self.width = width
        self.height = height
        colour = background if background else (255, 255, 255)
        alpha = 1.0 if background else 0.0
        self.px = [[colour[0], colour[1], colour[2], alpha] for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        if coverage <= 0.0:
            return
        p = self.px[y * self.width + x]
        a_src = min(1.0, coverage)
        a_out = a_src + p[3] * (1.0 - a_src)
        if a_out <= 0.0:
            return
        for i in range(3):
            p[i] = (colour[i] * a_src + p[i] * p[3] * (1.0 - a_src)) / a_out
        p[3] = a_out

    def fill(self, distance, box, paint):
        """Paints where distance(x, y) < 0 inside box; paint is a colour or a function of (x, y)."""
        x0, y0, x1, y1 = box
        x0 = max(0, int(math.floor(x0 - 1)))
        y0 = max(0, int(math.floor(y0 - 1)))
        x1 = min(self.width, int(math.ceil(x1 + 1)))
        y1 = min(self.height, int(math.ceil(y1 + 1)))
        constant = not callable(paint)
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                coverage = 0.5 - distance(cx, cy)
                if coverage > 0.0:
                    self.blend(x, y, paint if constant else paint(cx, cy), min(coverage, 1.0))

    def rgba_rows(self):
        rows = []
        for y in range(self.height):
            row = bytearray()
            for x in range(self.width):
                r, g, b, a = self.px[y * self.width + x]
                row += bytes((to_byte(r), to_byte(g), to_byte(b), to_byte(a * 255.0)))
            rows.append(bytes(row))
        return rows


def to_byte(value):
    return max(0, min(255, int(round(value))))


# ---------------------------------------------------------------- shapes

def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_round_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def d(x, y):
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return d


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def sd_strokes(polylines, width):
    """Union of round-capped strokes along polylines."""
    segments = []
    for line in polylines:
        for i in range(len(line) - 1):
            segments.append((line[i][0], line[i][1], line[i + 1][0], line[i + 1][1]))
    half = width / 2.0

    def d(x, y):
        return min(segment_distance(x, y, *s) for s in segments) - half
    return d


def strokes_box(polylines, width):
    xs = [p[0] for line in polylines for p in line]
    ys = [p[1] for line in polylines for p in line]
    return (min(xs) - width, min(ys) - width, max(xs) + width, max(ys) + width)


def sd_polygon(points):
    """Signed distance to a simple polygon (negative inside)."""
    n = len(points)

    def d(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            best = min(best, segment_distance(x, y, ax, ay, bx, by))
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -best if inside else best
    return d


def polygon_box(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys))


def arc(cx, cy, rx, ry, a0, a1, steps=16):
    """Points along an ellipse arc; angles in degrees, 0 to the right, 90 down."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


def vertical_gradient(top, bottom, y0, y1):
    return lambda x, y: mix(top, bottom, max(0.0, min(1.0, (y - y0) / max(1.0, y1 - y0))))


def stroke(canvas, polylines, width, paint):
    canvas.fill(sd_strokes(polylines, width), strokes_box(polylines, width), paint)


# ---------------------------------------------------------------- stroke font
# Glyphs on a grid 4 wide and 6 high (cap height), y downwards.

def _glyphs():
    g = {}
    g["A"] = [[(0, 6), (2, 0), (4, 6)], [(0.7, 4), (3.3, 4)]]
    g["B"] = [[(0, 0), (0, 6), (2.6, 6)] + arc(2.6, 4.5, 1.4, 1.5, 90, -90, 8) + [(0, 3)],
              [(0, 0), (2.4, 0)] + arc(2.4, 1.5, 1.3, 1.5, -90, 90, 8) + [(0, 3)]]
    g["C"] = [arc(2.3, 3, 2.3, 3, -50, -310, 20)]
    g["D"] = [[(0, 0), (0, 6), (1.6, 6)] + arc(1.6, 3, 2.4, 3, 90, -90, 16) + [(0, 0)]]
    g["E"] = [[(4, 0), (0, 0), (0, 6), (4, 6)], [(0, 3), (3, 3)]]
    g["F"] = [[(4, 0), (0, 0), (0, 6)], [(0, 3), (3, 3)]]
    g["G"] = [arc(2.3, 3, 2.3, 3, -50, -360, 22) + [(4.6, 3), (2.6, 3)]]
    g["H"] = [[(0, 0), (0, 6)], [(4, 0), (4, 6)], [(0, 3), (4, 3)]]
    g["I"] = [[(0, 0), (0, 6)]]
    g["K"] = [[(0, 0), (0, 6)], [(4, 0), (0, 3.8)], [(1.3, 2.8), (4, 6)]]
    g["L"] = [[(0, 0), (0, 6), (3.6, 6)]]
    g["M"] = [[(0, 6), (0, 0), (2.25, 4), (4.5, 0), (4.5, 6)]]
    g["N"] = [[(0, 6), (0, 0), (4, 6), (4, 0)]]
    g["O"] = [arc(2.3, 3, 2.3, 3, 0, 360, 28)]
    g["P"] = [[(0, 6), (0, 0), (2.4, 0)] + arc(2.4, 1.6, 1.6, 1.6, -90, 90, 10) + [(0, 3.2)]]
    g["R"] = [[(0, 6), (0, 0), (2.4, 0)] + arc(2.4, 1.6, 1.6, 1.6, -90, 90, 10) + [(0, 3.2)],
              [(2.0, 3.2), (4, 6)]]
    g["S"] = [arc(2, 1.5, 1.9, 1.5, -20, -270, 12) + arc(2, 4.5, 2, 1.5, -90, 160, 12)]
    g["T"] = [[(0, 0), (4.4, 0)], [(2.2, 0), (2.2, 6)]]
    g["U"] = [[(0, 0), (0, 4)] + arc(2, 4, 2, 2, 180, 0, 12) + [(4, 0)]]
    g["V"] = [[(0, 0), (2.1, 6), (4.2, 0)]]
    g["W"] = [[(0, 0), (1.3, 6), (2.6, 1.5), (3.9, 6), (5.2, 0)]]
    g["X"] = [[(0, 0), (4, 6)], [(4, 0), (0, 6)]]
    g["Y"] = [[(0, 0), (2.1, 3), (4.2, 0)], [(2.1, 3), (2.1, 6)]]
    g["0"] = [arc(2, 3, 2, 3, 0, 360, 28)]
    g["2"] = [arc(2, 1.8, 1.9, 1.8, 200, 360, 10) + [(3.9, 1.8), (0, 6), (4, 6)]]
    g["8"] = [arc(2, 1.5, 1.7, 1.5, 0, 360, 20), arc(2, 4.4, 2, 1.6, 0, 360, 22)]
    g[" "] = []
    return g


GLYPHS = _glyphs()


def glyph_width(ch):
    strokes = GLYPHS[ch]
    if not strokes:
        return 2.5
    return max(p[0] for line in strokes for p in line)


def text_width(text, size, spacing=1.6):
    scale = size / 6.0
    return sum((glyph_width(c) + spacing) * scale for c in text) - spacing * scale


def draw_text(canvas, text, x, y, size, width, paint, spacing=1.6, max_width=None):
    """Cap height size, top left (x, y); each glyph is filled on its own box.
    With max_width the text shrinks to fit, keeping its vertical centre."""
    if max_width is not None and text_width(text, size, spacing) > max_width:
        smaller = size * max_width / text_width(text, size, spacing)
        y += (size - smaller) / 2.0
        width *= smaller / size
        size = smaller
    scale = size / 6.0
    for ch in text:
        strokes = GLYPHS[ch]
        if strokes:
            lines = [[(x + px * scale, y + py * scale) for px, py in line] for line in strokes]
            stroke(canvas, lines, width, paint)
        x += (glyph_width(ch) + spacing) * scale


# ---------------------------------------------------------------- symbols

def wifi_symbol(canvas, cx, cy, r, width, colour):
    """Dot at (cx, cy) and three arcs above it, outer radius r."""
    canvas.fill(sd_circle(cx, cy, width * 0.85), (cx - r, cy - r, cx + r, cy + r), colour)
    for k in (1, 2, 3):
        radius = r * k / 3.0
        stroke(canvas, [arc(cx, cy, radius, radius, -135, -45, 14)], width, colour)


def badge(canvas, x0, y0, x1, y1, radius, top, bottom):
    canvas.fill(sd_round_rect(x0, y0, x1, y1, radius), (x0, y0, x1, y1), vertical_gradient(top, bottom, y0, y1))


def soft_shadow(canvas, x0, y0, x1, y1, radius, strength=0.18):
    d = sd_round_rect(x0 + 1, y0 + 3, x1 + 1, y1 + 3, radius)
    for y in range(max(0, int(y0)), min(canvas.height, int(y1) + 7)):
        for x in range(max(0, int(x0) - 3), min(canvas.width, int(x1) + 6)):
            dist = d(x + 0.5, y + 0.5)
            if dist < 4.0:
                canvas.blend(x, y, (0, 0, 0), strength * max(0.0, min(1.0, (4.0 - dist) / 4.0)))


# ---------------------------------------------------------------- the images

def scan_icon():
    c = Canvas(100, 100)
    soft_shadow(c, 8, 6, 92, 90, 18)
    badge(c, 8, 6, 92, 90, 18, BLUE_LIGHT, BLUE)
    wifi_symbol(c, 50, 70, 40, 7.5, WHITE)
    return c


def favicon():
    c = Canvas(32, 32)
    badge(c, 1, 1, 31, 31, 7, BLUE_LIGHT, BLUE)
    wifi_symbol(c, 16, 24, 15, 3.0, WHITE)
    return c


def wps_icon():
    c = Canvas(187, 87)
    soft_shadow(c, 6, 6, 181, 79, 16)
    badge(c, 6, 6, 181, 79, 16, (92, 196, 110), GREEN)
    # two arrows chasing each other round a circle
    cx, cy, r = 45, 42, 22
    for start in (-60, 120):
        line = arc(cx, cy, r, r, start, start + 140, 18)
        stroke(c, [line], 6.5, WHITE)
        end = math.radians(start + 140)
        tip = (cx + r * math.cos(end), cy + r * math.sin(end))
        tangent = (-math.sin(end), math.cos(end))
        normal = (math.cos(end), math.sin(end))
        head = [(tip[0] + tangent[0] * 10, tip[1] + tangent[1] * 10),
                (tip[0] + normal[0] * 8 - tangent[0] * 2, tip[1] + normal[1] * 8 - tangent[1] * 2),
                (tip[0] - normal[0] * 8 - tangent[0] * 2, tip[1] - normal[1] * 8 - tangent[1] * 2)]
        c.fill(sd_polygon(head), polygon_box(head), WHITE)
    draw_text(c, "WPS", 84, 27, 32, 6.5, WHITE, spacing=1.9)
    return c


def over_the_air_logo():
    c = Canvas(90, 74)
    cloud = [(24, 44, 15), (42, 32, 19), (62, 40, 16)]
    for cx, cy, r in cloud:
        c.fill(sd_circle(cx, cy, r), (cx - r, cy - r, cx + r, cy + r), vertical_gradient(BLUE_LIGHT, BLUE, 13, 60))
    c.fill(sd_round_rect(9, 38, 78, 59, 10), (9, 38, 78, 59), vertical_gradient(BLUE_LIGHT, BLUE, 13, 60))
    # download arrow through the cloud
    stroke(c, [[(45, 30), (45, 56)]], 7, WHITE)
    head = [(33, 50), (57, 50), (45, 66)]
    c.fill(sd_polygon(head), polygon_box(head), ORANGE)
    stroke(c, [[(45, 30), (45, 52)]], 4, ORANGE)
    return c


def gpio_icon():
    c = Canvas(239, 151)
    # the chip with pins on both sides
    body = (26, 22, 126, 128)
    for i in range(5):
        y = 34 + i * 20
        c.fill(sd_round_rect(10, y, 142, y + 7, 2), (10, y, 142, y + 7), GREY)
    soft_shadow(c, *body, 10)
    badge(c, *body, 10, (70, 84, 102), INK)
    c.fill(sd_circle(42, 38, 5), (36, 32, 48, 44), (150, 164, 180))
    # a pulse on the chip: an output going high
    stroke(c, [[(42, 96), (58, 96), (58, 66), (84, 66), (84, 96), (110, 96)]], 5, (120, 220, 140))
    draw_text(c, "GPIO", 154, 54, 34, 6.5, INK, spacing=1.5, max_width=78)
    stroke(c, [[(154, 104), (228, 104)]], 4, GREEN)
    return c


def serial_setting_icon():
    c = Canvas(240, 161)
    # a nine-pin serial connector seen from the front
    shell = [(12, 46), (148, 46), (136, 112), (24, 112)]
    soft_shadow(c, 12, 46, 148, 112, 8)
    c.fill(sd_polygon(shell), polygon_box(shell), vertical_gradient((150, 164, 180), GREY, 46, 112))
    inner = [(24, 56), (136, 56), (127, 102), (33, 102)]
    c.fill(sd_polygon(inner), polygon_box(inner), INK)
    for i in range(5):
        x = 40 + i * 20
        c.fill(sd_circle(x, 70, 4.5), (x - 6, 64, x + 6, 76), ORANGE)
    for i in range(4):
        x = 50 + i * 20
        c.fill(sd_circle(x, 89, 4.5), (x - 6, 83, x + 6, 95), ORANGE)
    # the cable leaving upwards
    stroke(c, [[(80, 46), (80, 30)] + arc(94, 30, 14, 14, 180, 270, 8) + [(150, 16)]], 9, INK)
    draw_text(c, "UART", 158, 62, 30, 6, INK, spacing=1.5, max_width=76)
    stroke(c, [[(158, 108), (232, 108)]], 4, ORANGE)
    return c


def user_information_icon():
    c = Canvas(343, 141)
    soft_shadow(c, 14, 14, 128, 128, 20)
    badge(c, 14, 14, 128, 128, 20, (110, 190, 200), TEAL)
    # the person
    c.fill(sd_circle(71, 52, 18), (52, 33, 90, 71), WHITE)
    torso = lambda x, y: max(sd_circle(71, 118, 38)(x, y), y - 114)
    c.fill(torso, (32, 78, 110, 116), WHITE)
    # a key beside it
    c.fill(lambda x, y: abs(sd_circle(176, 70, 20)(x, y)) - 5, (150, 44, 202, 96), ORANGE)
    stroke(c, [[(196, 70), (270, 70)], [(248, 70), (248, 88)], [(262, 70), (262, 84)]], 9, ORANGE)
    draw_text(c, "LOGIN", 180, 106, 20, 4.2, INK, spacing=1.6)
    return c


def ostrel_logo():
    c = Canvas(120, 40)
    # a mark: an orbit around a dot
    c.fill(lambda x, y: abs(sd_circle(18, 20, 12)(x, y)) - 2.4, (4, 6, 32, 34), BLUE)
    c.fill(sd_circle(18, 20, 4.5), (12, 14, 24, 26), ORANGE)
    draw_text(c, "OSTREL", 37, 12, 16, 3.4, INK, spacing=1.5, max_width=80)
    return c


def s2web_logo():
    c = Canvas(178, 47)
    badge(c, 1, 3, 44, 44, 9, BLUE_LIGHT, BLUE)
    wifi_symbol(c, 22.5, 35, 21, 4.0, WHITE)
    draw_text(c, "RAVIO800", 52, 8, 16, 3.3, INK, spacing=1.3, max_width=120)
    draw_text(c, "WEB", 53, 29, 11, 2.8, ORANGE, spacing=1.6)
    stroke(c, [[(92, 35), (172, 35)]], 2.2, BLUE_LIGHT)
    return c


def talmore_logo():
    c = Canvas(180, 29)
    for i, shade in enumerate((0.0, 0.35, 0.7)):
        x = 4 + i * 9
        c.fill(sd_round_rect(x, 4 + i * 3, x + 6, 25, 2), (x, 4, x + 6, 25), mix(TALMORE, WHITE, shade))
    draw_text(c, "TALMORE", 38, 6, 17, 3.2, TALMORE, spacing=1.6, max_width=138)
    return c


def dummy_logo():
    return Canvas(1, 1)


def braxvelin_logo():
    c = Canvas(323, 96, background=WHITE)
    # a shield with a chevron
    shield = [(16, 14), (66, 14), (66, 52), (41, 82), (16, 52)]
    c.fill(sd_polygon(shield), polygon_box(shield), vertical_gradient(BRAX_RED, BRAX_DARK, 14, 82))
    stroke(c, [[(26, 34), (41, 52), (56, 34)]], 7, WHITE)
    draw_text(c, "BRAXVELIN", 84, 26, 34, 6.0, BRAX_DARK, spacing=1.4, max_width=224)
    stroke(c, [[(86, 76), (310, 76)]], 3, BRAX_RED)
    return c


# ---------------------------------------------------------------- encoders

def png_bytes(canvas):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = bytearray()
    previous = bytes(canvas.width * 4)
    for row in canvas.rgba_rows():
        best = None
        for kind in range(5):
            filtered = png_filter(kind, row, previous)
            score = sum(v if v < 128 else 256 - v for v in filtered)
            if best is None or score < best[0]:
                best = (score, kind, filtered)
        raw.append(best[1])
        raw += best[2]
        previous = row
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def png_filter(kind, row, previous):
    out = bytearray(len(row))
    for i in range(len(row)):
        a = row[i - 4] if i >= 4 else 0
        b = previous[i]
        c = previous[i - 4] if i >= 4 else 0
        if kind == 0:
            predictor = 0
        elif kind == 1:
            predictor = a
        elif kind == 2:
            predictor = b
        elif kind == 3:
            predictor = (a + b) // 2
        else:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        out[i] = (row[i] - predictor) & 0xFF
    return out


def ico_bytes(canvas):
    """One 32-bit image in the icon file's bitmap form (bottom-up, with an AND mask)."""
    w, h = canvas.width, canvas.height
    rows = canvas.rgba_rows()
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(w):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(w):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(image), 22)
    return directory + image


# Baseline JPEG, 4:4:4, the example tables of the JPEG standard scaled to a quality.
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
          6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45,
          38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14,
          17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49,
          64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
            47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a"
    "3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a9293"
    "9495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6"
    "e7e8e9eaf1f2f3f4f5f6f7f8f9fa"))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728"
    "292a35363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a"
    "92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5"
    "e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))


def huffman_codes(table):
    counts, symbols = table
    codes = {}
    code = 0
    k = 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.count = 0

    def flush(self):
        while self.count:
            self.write(1, 1)


def scaled_table(base, quality):
    factor = 5000 / quality if quality < 50 else 200 - 2 * quality
    return [max(1, min(255, (q * factor + 50) // 100)) for q in base]


COSINES = [[math.cos((2 * x + 1) * u * math.pi / 16) * (math.sqrt(0.5) if u == 0 else 1.0) for x in range(8)]
           for u in range(8)]


def fdct(block):
    rows = [[sum(COSINES[u][x] * block[y * 8 + x] for x in range(8)) / 2.0 for u in range(8)] for y in range(8)]
    return [sum(COSINES[v][y] * rows[y][u] for y in range(8)) / 2.0 for v in range(8) for u in range(8)]


def magnitude(value):
    bits = abs(value).bit_length()
    return bits, (value if value >= 0 else value + (1 << bits) - 1)


def jpeg_bytes(canvas, quality=92):
    w, h = canvas.width, canvas.height
    tables = [scaled_table(LUMA_Q, quality), scaled_table(CHROMA_Q, quality)]
    planes = [[0.0] * (w * h) for _ in range(3)]
    for i, (r, g, b, _) in enumerate(canvas.px):
        r, g, b = to_byte(r), to_byte(g), to_byte(b)
        planes[0][i] = 0.299 * r + 0.587 * g + 0.114 * b - 128
        planes[1][i] = -0.168736 * r - 0.331264 * g + 0.5 * b
        planes[2][i] = 0.5 * r - 0.418688 * g - 0.081312 * b
    dc_codes = [huffman_codes(DC_LUMA), huffman_codes(DC_CHROMA)]
    ac_codes = [huffman_codes(AC_LUMA), huffman_codes(AC_CHROMA)]
    bits = BitWriter()
    last_dc = [0, 0, 0]
    for by in range(0, h, 8):
        for bx in range(0, w, 8):
            for component in range(3):
                which = 0 if component == 0 else 1
                block = [planes[component][min(by + y, h - 1) * w + min(bx + x, w - 1)]
                         for y in range(8) for x in range(8)]
                coefficients = fdct(block)
                q = [int(round(coefficients[ZIGZAG[k]] / tables[which][ZIGZAG[k]])) for k in range(64)]
                diff = q[0] - last_dc[component]
                last_dc[component] = q[0]
                size, value = magnitude(diff)
                bits.write(*dc_codes[which][size])
                if size:
                    bits.write(value, size)
                run = 0
                for k in range(1, 64):
                    if q[k] == 0:
                        run += 1
                        continue
                    while run > 15:
                        bits.write(*ac_codes[which][0xF0])
                        run -= 16
                    size, value = magnitude(q[k])
                    bits.write(*ac_codes[which][(run << 4) | size])
                    bits.write(value, size)
                    run = 0
                if run:
                    bits.write(*ac_codes[which][0x00])
    bits.flush()

    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    out = b"\xff\xd8" + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    for index, table in enumerate(tables):
        out += segment(0xDB, bytes([index]) + bytes(table[ZIGZAG[k]] for k in range(64)))
    out += segment(0xC0, struct.pack(">BHHB", 8, h, w, 3) + bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for cls_id, table in ((0x00, DC_LUMA), (0x10, AC_LUMA), (0x01, DC_CHROMA), (0x11, AC_CHROMA)):
        out += segment(0xC4, bytes([cls_id]) + bytes(table[0]) + bytes(table[1]))
    out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    return out + bytes(bits.out) + b"\xff\xd9"


# ---------------------------------------------------------------- main

IMAGES = [
    ("images/wps_icon.png", wps_icon, png_bytes),
    ("images/scan_icon.png", scan_icon, png_bytes),
    ("images/favicon.ico", favicon, ico_bytes),
    ("images/over_the_air_logo.png", over_the_air_logo, png_bytes),
    ("images/ostrel_logo.png", ostrel_logo, png_bytes),
    ("images/s2web_logo.png", s2web_logo, png_bytes),
    ("images/gpio_icon.png", gpio_icon, png_bytes),
    ("images/serial_setting_icon.png", serial_setting_icon, png_bytes),
    ("images/user_information_icon.png", user_information_icon, png_bytes),
    ("customWeb/Braxvelin/image/BraxvelinLogo.jpg", braxvelin_logo, jpeg_bytes),
    ("images/talmore_logo.png", talmore_logo, png_bytes),
    ("images/dummy_logo.png", dummy_logo, png_bytes),
]

SIZE_LIMIT = 65536  # the server's length field is 16 bits


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_web_images.py RESOURCE_FOLDER\n")
        return 2
    root = argv[1]
    for path, draw, encode in IMAGES:
        data = encode(draw())
        if len(data) >= SIZE_LIMIT:
            sys.stderr.write("%s: %d bytes, more than the server can send\n" % (path, len(data)))
            return 1
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
