#!/usr/bin/env python3
"""Draw the eleven QUORVAX pictures and write them as XPM files.

    python3 scripts/draw_pictures.py [OUTPUT_DIR]      (default: src/assets)

Every sprite is an ASCII grid below ('#' ink, '.' black). The score table copies those
grids pixel for pixel; the title lettering is drawn from strokes and ellipses. Standard
library only, no randomness: the same script always writes the same bytes.
"""

import math
import os
import sys

# Colours, RGB.
BLACK = (0, 0, 0)
GREEN = (0, 255, 0)
WHITE = (255, 255, 255)
DARK_MAGENTA = (115, 49, 115)
MAGENTA = (247, 24, 247)
NEAR_WHITE = (247, 247, 247)

# --------------------------------------------------------------------------------------
# Sprites.

ZIKI = """
..........##..........
........######........
........######........
........######........
........######........
........######........
.####################.
######################
######################
######################
######################
######################
######################
######################
"""

SPARE = """
......#......
.....###.....
.....###.....
.###########.
#############
#############
#############
#############
"""

TEKI1 = """
......#####......
....#########....
...###########...
..#############..
.###############.
.##...#####...##.
.###############.
#################
###...........###
###.#########.###
###.#.#.#.#.#.###
###.#########.###
###...........###
.###############.
.###.........###.
###...........###
"""

TEKI2 = """
........#........
........#........
..#############..
.###############.
#################
##...#######...##
##...#######...##
#################
#######...#######
########.########
#################
###...........###
#################
.#.#.#.#.#.#.#.#.
.#.#.#.#.#.#.#.#.
.................
"""

TEKI3 = """
...####..........
..##..###........
..#.....##.......
.......###.......
.......###.......
......#####......
......#####......
.....#######.....
....#########....
....##.###.##....
...###########...
..#############..
..#############..
.###############.
#######...#######
######.....######
"""

UFO = """
..........#..........
........#####........
.......#######.......
.......#.#.#.#.......
.......#######.......
....#############....
..#################..
#####################
##.###.###.###.###.##
#####################
#####################
..#################..
"""

BUNKER = """
.....######################.....
....########################....
...##########################...
..############################..
.##############################.
################################
################################
################################
################################
################################
################################
################################
################################
################################
################################
############.......#############
###########.........############
##########...........###########
#########.............##########
#########.............##########
#########.............##########
"""

BLAST1 = """
................................
................................
................................
................................
................................
................................
.........#...#..#...#...........
.......#..##.##.###.............
........#.#########.#...........
.........##########.............
........#############...........
.......#.#########.#............
.........#.##.####..............
........#..#..#.#.#.............
...........#.....#..............
................................
................................
................................
................................
................................
................................
"""

BLAST2 = """
....#.........#.........#.......
.......#......#......#......#...
..#.....#.....#.....#...........
........##....#....##.....#.....
....#....##..###..##............
.#........###.###.#....#........
......#..####.####..............
..##...####.#######.#..#..##....
......#####.###.##..............
.###.##.############.###########
......######.#####..............
..#...#####.####.#.#..##........
.......###.######.....#.........
....#..#.###.####.#.......#.....
......##..#.####.##.............
..#..#...#..##..#..#....#.......
........#....#....#..#..........
....#...#....#.....#.....#......
.......#.....#......#...........
..#..........#...#...#......#...
......#......#..........#.......
"""


def grid(text):
    """An ASCII picture as a list of rows of 0/1."""
    rows = [line for line in text.strip().splitlines()]
    return [[1 if c == "#" else 0 for c in row] for row in rows]


# --------------------------------------------------------------------------------------
# Lettering. Each glyph is drawn from the cap line down; rows past the tenth hang below
# the baseline (the tail of Q).

SANS = {
    "A": """
...##...
..####..
.##..##.
.##..##.
##....##
##....##
########
##....##
##....##
##....##
""",
    "B": """
######.
##...##
##...##
##...##
######.
##...##
##...##
##...##
##...##
######.
""",
    "C": """
.#####.
##...##
##.....
##.....
##.....
##.....
##.....
##.....
##...##
.#####.
""",
    "D": """
#####..
##..##.
##...##
##...##
##...##
##...##
##...##
##...##
##..##.
#####..
""",
    "E": """
######
##....
##....
##....
#####.
##....
##....
##....
##....
######
""",
    "H": """
##...##
##...##
##...##
##...##
#######
##...##
##...##
##...##
##...##
##...##
""",
    "I": """
##
##
##
##
##
##
##
##
##
##
""",
    "K": """
##...##
##..##.
##.##..
####...
###....
####...
##.##..
##..##.
##...##
##...##
""",
    "L": """
##....
##....
##....
##....
##....
##....
##....
##....
##....
######
""",
    "M": """
##......##
###....###
####..####
##.####.##
##..##..##
##......##
##......##
##......##
##......##
##......##
""",
    "N": """
##....##
###...##
####..##
####..##
##.##.##
##.##.##
##..####
##..####
##...###
##....##
""",
    "O": """
.#####.
##...##
##...##
##...##
##...##
##...##
##...##
##...##
##...##
.#####.
""",
    "P": """
######.
##...##
##...##
##...##
##...##
######.
##.....
##.....
##.....
##.....
""",
    "Q": """
.#####..
##...##.
##...##.
##...##.
##...##.
##...##.
##...##.
##.#.##.
##..###.
.######.
.....##.
......##
""",
    "R": """
######.
##...##
##...##
##...##
######.
####...
##.##..
##..##.
##...##
##...##
""",
    "S": """
.#####.
##...##
##.....
###....
.#####.
....###
.....##
.....##
##...##
.#####.
""",
    "T": """
########
...##...
...##...
...##...
...##...
...##...
...##...
...##...
...##...
...##...
""",
    "U": """
##...##
##...##
##...##
##...##
##...##
##...##
##...##
##...##
##...##
.#####.
""",
    "V": """
##....##
##....##
##....##
##....##
.##..##.
.##..##.
.##..##.
..####..
..####..
...##...
""",
    "X": """
##....##
##....##
.##..##.
..####..
...##...
...##...
..####..
.##..##.
##....##
##....##
""",
    "Y": """
##....##
##....##
.##..##.
..####..
...##...
...##...
...##...
...##...
...##...
...##...
""",
    "0": """
..###..
.##.##.
##...##
##...##
##...##
##...##
##...##
##...##
.##.##.
..###..
""",
    "1": """
..##..
.###..
####..
..##..
..##..
..##..
..##..
..##..
..##..
######
""",
    "2": """
.#####.
##...##
.....##
.....##
....##.
...##..
..##...
.##....
##.....
#######
""",
    "3": """
.#####.
##...##
.....##
.....##
..####.
.....##
.....##
.....##
##...##
.#####.
""",
    "?": """
.#####.
##...##
.....##
....##.
...##..
...##..
...##..
.......
...##..
...##..
""",
    "=": """
.......
.......
.......
#######
.......
.......
#######
.......
.......
.......
""",
    # The wide asterisk: centred on the capitals, with extra room either side (BEARINGS).
    "＊": """
.......
...#...
.#.#.#.
..###..
#######
..###..
.#.#.#.
...#...
.......
.......
""",
}

# Small serif capitals for the title's prompt: thick stems, thin hairlines, foot serifs,
# in keeping with the name above them.
SERIF = {
    "E": """
########
.##....#
.##.....
.##..#..
.#####..
.##..#..
.##.....
.##.....
.##....#
########
""",
    "H": """
####.####
.##...##.
.##...##.
.##...##.
.#######.
.##...##.
.##...##.
.##...##.
.##...##.
####.####
""",
    "K": """
####.###.
.##...#..
.##..#...
.##.#....
.####....
.##.##...
.##..##..
.##..##..
.##...##.
####..###
""",
    "N": """
###...###
.##....#.
.###...#.
.#.##..#.
.#.##..#.
.#..##.#.
.#..##.#.
.#...###.
.#....##.
###....#.
""",
    "P": """
######..
.##..##.
.##...##
.##...##
.##..##.
.#####..
.##.....
.##.....
.##.....
####....
""",
    "R": """
######...
.##..##..
.##...##.
.##...##.
.##..##..
.####....
.##.##...
.##..##..
.##...##.
####..###
""",
    "S": """
.####.#
##...##
##....#
###....
.####..
..####.
....###
#....##
##...##
#.####.
""",
    "T": """
########
#..##..#
...##...
...##...
...##...
...##...
...##...
...##...
...##...
..####..
""",
    "U": """
####..###
.##....#.
.##....#.
.##....#.
.##....#.
.##....#.
.##....#.
.##....#.
..##..#..
...###...
""",
    "Y": """
###...###
.##....#.
..##..#..
..##..#..
...####..
....##...
....##...
....##...
....##...
..######.
""",
}

CAP = 10  # capital height, px
WIDE_GAP = "\u3000"  # marks a wide word gap in a line of text


class Font:
    def __init__(self, glyphs, spacing, word_gap, bearings=None):
        self.glyphs = {c: grid(g) for c, g in glyphs.items()}
        for c, g in self.glyphs.items():
            # Spacing is counted from ink to ink: no blank columns at a glyph's sides.
            assert any(row[0] for row in g) and any(row[-1] for row in g), c
        self.spacing = spacing
        self.word_gap = word_gap
        self.bearings = bearings or {}  # extra blank columns either side of a glyph

    def layout(self, text, wide_gap=None):
        """(x offset, glyph) pairs and the inked width of one line of text.

        A space is a word gap (the blank columns between two words' ink); WIDE_GAP is a
        gap of wide_gap columns."""
        placed = []
        end = 0
        gap = None
        before = 0
        for c in text:
            if c == " ":
                gap = self.word_gap
                continue
            if c == WIDE_GAP:
                gap = wide_gap
                continue
            g = self.glyphs[c]
            extra = self.bearings.get(c, 0)
            x = end + (self.spacing if gap is None else gap) + before + extra if placed else 0
            placed.append((x, g))
            end = x + len(g[0])
            gap = None
            before = extra
        return placed, end


SANS_FONT = Font(SANS, spacing=2, word_gap=7, bearings={"＊": 2})
SERIF_FONT = Font(SERIF, spacing=1, word_gap=5)


# --------------------------------------------------------------------------------------
# Canvas.


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.px = [[BLACK] * width for _ in range(height)]

    def set(self, x, y, colour):
        assert 0 <= x < self.width and 0 <= y < self.height, (x, y)
        self.px[y][x] = colour

    def blit(self, g, x0, y0, ink, paper=None):
        """Copy an ASCII grid: ink where '#', and paper (if given) where '.'."""
        for y, row in enumerate(g):
            for x, v in enumerate(row):
                if v:
                    self.set(x0 + x, y0 + y, ink)
                elif paper is not None:
                    self.set(x0 + x, y0 + y, paper)

    def text(self, font, s, x0, cap_top, colour, wide_gap=None):
        placed, width = font.layout(s, wide_gap)
        for dx, g in placed:
            self.blit(g, x0 + dx, cap_top, colour)
        return width

    def text_centred(self, font, s, cap_top, colour, wide_gap=None):
        _, width = font.layout(s, wide_gap)
        self.text(font, s, (self.width - width) // 2, cap_top, colour, wide_gap)


def sprite(g, colour):
    c = Canvas(len(g[0]), len(g))
    c.blit(g, 0, 0, colour, BLACK)
    return c


# --------------------------------------------------------------------------------------
# Title lettering: strokes and elliptical bowls, sampled 4x4 per pixel. Full coverage is
# magenta, partial coverage along the edges dark magenta, and a one-pixel near-white line
# follows the middle of each main stroke.

NAME_TOP = 46       # cap line of QUORVAX, pixel row; the letters fill rows 46..112
NAME_ROWS = 67
T, B = 0.5, NAME_ROWS - 0.5   # cap line and baseline: edges fall mid-pixel, so every
                              # edge gets a rim of dark magenta
THICK = 10          # main strokes
THIN = 6            # hairlines: still room for the inline with magenta either side
SERIF_T = 4         # serif thickness
SERIF_X = 5         # how far a serif reaches past its stroke
NAME_GAP = 8        # blank columns between two letters' ink


def poly(*pts):
    """Point-in-polygon test for a simple polygon."""
    def inside(x, y):
        hit = False
        n = len(pts)
        for i in range(n):
            x1, y1 = pts[i]
            x2, y2 = pts[(i + 1) % n]
            if (y1 > y) != (y2 > y):
                if x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                    hit = not hit
        return hit
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def quad(top_y, top_l, top_r, bot_y, bot_l, bot_r):
    """A straight stroke cut level at its top and bottom ends."""
    return poly((top_l, top_y), (top_r, top_y), (bot_r, bot_y), (bot_l, bot_y))


def ellipse(cx, cy, a, b):
    return lambda x, y: ((x - cx) / a) ** 2 + ((y - cy) / b) ** 2 < 1.0


def ring(outer, inner, keep=lambda x, y: True):
    return lambda x, y: outer(x, y) and not inner(x, y) and keep(x, y)


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def line_path(x0, y0, x1, y1):
    n = max(2, int(math.hypot(x1 - x0, y1 - y0) * 8))
    return [(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n) for i in range(n + 1)]


def arc_path(cx, cy, a, b, t0, t1):
    """Points on an ellipse from angle t0 to t1 (degrees; 0 = right, 90 = down)."""
    n = max(8, int(abs(t1 - t0) * max(a, b) / 7))
    pts = []
    for i in range(n + 1):
        t = math.radians(t0 + (t1 - t0) * i / n)
        pts.append((cx + a * math.cos(t), cy + b * math.sin(t)))
    return pts


def serif_top(l, r):
    return rect(l - SERIF_X, T, r + SERIF_X, T + SERIF_T)


def serif_bottom(l, r):
    return rect(l - SERIF_X, B - SERIF_T, r + SERIF_X, B)


def stem_path(x):
    """The inline of an upright stem, stopping short of its serifs."""
    return line_path(x, T + SERIF_T + 2, x, B - SERIF_T - 2)


# Each letter: (shape, inline paths), in its own coordinates.

def bowl_O(cx):
    cy, b = (T + B) / 2, (B - T) / 2
    a = 18
    shape = ring(ellipse(cx, cy, a, b), ellipse(cx, cy, a - THICK, b - THIN))
    return shape, arc_path(cx, cy, a - THICK / 2, b - THIN / 2, 0, 360)


def letter_O():
    shape, path = bowl_O(20)
    return shape, [path]


def letter_Q():
    bowl, path = bowl_O(20)
    # The tail leaves the bowl at its lower right and sweeps out along the baseline.
    tail = quad(B - 9, 24, 31, B, 36, 45)
    return union(bowl, tail), [path]


def letter_U():
    l0, l1 = 5.5, 5.5 + THICK           # thick left stem
    r1 = 37.5
    r0 = r1 - THIN                      # thin right stem
    cy = 46
    # The bowl: the lower half of a ring whose inside sits right of centre, so the left
    # side keeps the stem's weight and the right side the hairline's.
    outer = ellipse((l0 + r1) / 2, cy, (r1 - l0) / 2, B - cy)
    inner = ellipse((l1 + r0) / 2, cy, (r0 - l1) / 2, B - cy - THIN)
    bowl = ring(outer, inner, lambda x, y: y >= cy)
    shape = union(rect(l0, T, l1, cy + 0.5), rect(r0, T, r1, cy + 0.5), bowl,
                  serif_top(l0, l1), serif_top(r0, r1))
    m0, m1 = (l0 + l1) / 2, (r0 + r1) / 2
    paths = [line_path(m0, T + SERIF_T + 2, m0, cy),
             line_path(m1, T + SERIF_T + 2, m1, cy),
             arc_path((m0 + m1) / 2, cy, (m1 - m0) / 2, B - cy - THIN / 2, 0, 180)]
    return shape, paths


def letter_R():
    s0, s1 = 5.5, 5.5 + THICK
    bowl_b = 37.5                        # bottom edge of the bowl
    cx, cy = 24.5, (T + bowl_b) / 2
    a, b = 13, (bowl_b - T) / 2
    bowl = ring(ellipse(cx, cy, a, b), ellipse(cx, cy, a - THICK + 1, b - THIN),
                lambda x, y: x >= cx)
    top_bar = rect(s1 - 1, T, cx + 0.5, T + THIN)
    mid_bar = rect(s1 - 1, bowl_b - THIN, cx + 0.5, bowl_b)
    leg = quad(bowl_b - 4, 20.5, 30.5, B - SERIF_T, 30.5, 40.5)
    shape = union(rect(s0, T, s1, B), bowl, top_bar, mid_bar, leg,
                  serif_top(s0, s1), serif_bottom(s0, s1),
                  rect(29.5, B - SERIF_T, 40.5 + SERIF_X, B))
    sx = (s0 + s1) / 2
    paths = [stem_path(sx),
             line_path(sx + THICK / 2 + 1, T + THIN / 2, cx, T + THIN / 2),
             arc_path(cx, cy, a - (THICK - 1) / 2, b - THIN / 2, -90, 90),
             line_path(cx, bowl_b - THIN / 2, sx + THICK / 2 + 1, bowl_b - THIN / 2),
             line_path(25.5, bowl_b + 1, 35.5, B - SERIF_T - 2)]
    return shape, paths


def letter_V():
    # A thick stroke down from the left and a hairline down from the right.
    left = quad(T, 5.5, 5.5 + THICK, B, 18.5, 18.5 + THICK)
    right = quad(T, 36.5 - THIN, 36.5, B, 18.5 + THICK - THIN, 18.5 + THICK)
    shape = union(left, right, serif_top(5.5, 5.5 + THICK), serif_top(36.5 - THIN, 36.5))
    paths = [line_path(5.5 + THICK / 2, T + SERIF_T + 2, 18.5 + THICK / 2, B - 7),
             line_path(36.5 - THIN / 2, T + SERIF_T + 2, 18.5 + THICK - THIN / 2, B - 9)]
    return shape, paths


def letter_A():
    apex = 17.5
    left = quad(T, apex, apex + THIN, B, 6.5, 6.5 + THIN)
    right = quad(T, apex, apex + THICK, B, 29.5, 29.5 + THICK)
    bar_y = 44.5
    bar = rect(10, bar_y, 32, bar_y + THIN)
    shape = union(left, right, bar, serif_bottom(6.5, 6.5 + THIN),
                  serif_bottom(29.5, 29.5 + THICK), rect(apex - 3, T, apex + THICK - 2, T + 3))
    paths = [line_path(apex + THIN / 2, T + 6, 6.5 + THIN / 2, B - SERIF_T - 2),
             line_path(apex + THICK / 2, T + 6, 29.5 + THICK / 2, B - SERIF_T - 2),
             line_path(11, bar_y + THIN / 2, 31, bar_y + THIN / 2)]
    return shape, paths


def letter_X():
    down = quad(T, 5.5, 5.5 + THICK, B, 27.5, 27.5 + THICK)
    up = quad(T, 37.5 - THIN, 37.5, B, 6.5, 6.5 + THIN)
    shape = union(down, up, serif_top(5.5, 5.5 + THICK), serif_top(37.5 - THIN, 37.5),
                  serif_bottom(6.5, 6.5 + THIN), serif_bottom(27.5, 27.5 + THICK))
    paths = [line_path(5.5 + THICK / 2, T + SERIF_T + 2, 27.5 + THICK / 2, B - SERIF_T - 2),
             line_path(37.5 - THIN / 2, T + SERIF_T + 2, 6.5 + THIN / 2, B - SERIF_T - 2)]
    return shape, paths


NAME_LETTERS = [letter_Q, letter_U, letter_O, letter_R, letter_V, letter_A, letter_X]


def thin_path(points):
    """The pixels a path runs through, thinned to an 8-connected line."""
    out = []
    for x, y in points:
        # A hair below, so a path that just touches a pixel edge at its extreme point
        # does not poke one pixel past its neighbours.
        p = (math.floor(x - 1e-9), math.floor(y - 1e-9))
        if out and out[-1] == p:
            continue
        out.append(p)
        while len(out) >= 3 and max(abs(out[-3][0] - out[-1][0]),
                                    abs(out[-3][1] - out[-1][1])) <= 1:
            del out[-2]
    return out


def render_letter(shape, paths):
    """{(x, y): colour} for one letter's ink, sampled 4 x 4 per pixel."""
    n = 4
    cover = {}
    for py in range(NAME_ROWS):
        for px in range(-8, 60):
            hits = sum(1 for sy in range(n) for sx in range(n)
                       if shape(px + (sx + 0.5) / n, py + (sy + 0.5) / n))
            if hits:
                cover[(px, py)] = hits / (n * n)
    ink = {}
    for p, v in cover.items():
        if v >= 0.75:
            ink[p] = MAGENTA
        elif v >= 0.2:
            ink[p] = DARK_MAGENTA
    # A part-covered pixel walled in by ink (an inside corner) is no edge: fill it.
    for (px, py), colour in list(ink.items()):
        if colour == DARK_MAGENTA and all((px + dx, py + dy) in ink
                                          for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
            ink[(px, py)] = MAGENTA
    for path in paths:
        for px, py in thin_path(path):
            # Only where it and its four neighbours are solid, so it never meets an edge.
            if all(ink.get(q) in (MAGENTA, NEAR_WHITE)
                   for q in ((px, py), (px - 1, py), (px + 1, py), (px, py - 1), (px, py + 1))):
                ink[(px, py)] = NEAR_WHITE
    return ink


def draw_name(c):
    letters = [render_letter(*f()) for f in NAME_LETTERS]
    spans = [(min(x for x, _ in ink), max(x for x, _ in ink)) for ink in letters]
    total = sum(r - l + 1 for l, r in spans) + NAME_GAP * (len(spans) - 1)
    x = (c.width - total) // 2
    for ink, (l, r) in zip(letters, spans):
        for (px, py), colour in ink.items():
            c.set(x + px - l, NAME_TOP + py, colour)
        x += r - l + 1 + NAME_GAP


# --------------------------------------------------------------------------------------
# The pictures.


def draw_title():
    c = Canvas(420, 320)
    draw_name(c)
    width = c.text(SERIF_FONT, "PUSH RETURN KEY", 150, 194, NEAR_WHITE)
    assert width == 131, width  # columns 150..280
    return c


# The score table's sprite column and the "=" after it.
TABLE_SPRITE_LEFT, TABLE_SPRITE_RIGHT = 149, 169
TABLE_EQUALS_X = 178
TABLE_TEXT_X = 190
TABLE_LINES = [
    # sprite, top row of the sprite, its text
    (UFO, 147, "? MYSTERY"),
    (TEKI1, 172, "30 POINTS"),
    (TEKI2, 198, "20 POINTS"),
    (TEKI3, 224, "10 POINTS"),
]


def inked_rows(g):
    rows = [y for y, row in enumerate(g) if any(row)]
    return rows[0], rows[-1]


def draw_advance():
    c = Canvas(420, 320)
    c.text_centred(SANS_FONT, "PLAY", 38, WHITE)
    c.text_centred(SANS_FONT, "＊QUORVAX＊", 59, WHITE)
    c.text_centred(SANS_FONT, "＊SCRE" + WIDE_GAP + "ADVANCE" + WIDE_GAP + "TABEL＊", 118,
                   WHITE, wide_gap=15)
    for art, top, words in TABLE_LINES:
        g = grid(art)
        w = len(g[0])
        left = TABLE_SPRITE_LEFT + (TABLE_SPRITE_RIGHT + 1 - TABLE_SPRITE_LEFT - w) // 2
        c.blit(g, left, top, WHITE, BLACK)
        # Centre the text on the sprite's ink (Teki2's last row is empty).
        y0, y1 = inked_rows(g)
        cap_top = top + (y0 + y1 + 1 - CAP) // 2
        c.text(SANS_FONT, "=", TABLE_EQUALS_X, cap_top, WHITE)
        c.text(SANS_FONT, words, TABLE_TEXT_X, cap_top, WHITE)
    c.text_centred(SANS_FONT, "PUSH RETURN KEY", 281, GREEN)
    return c


def pictures():
    return {
        "title": draw_title(),
        "advance": draw_advance(),
        "ziki": sprite(grid(ZIKI), GREEN),
        "spare": sprite(grid(SPARE), GREEN),
        "teki1": sprite(grid(TEKI1), WHITE),
        "teki2": sprite(grid(TEKI2), WHITE),
        "teki3": sprite(grid(TEKI3), WHITE),
        "ufo": sprite(grid(UFO), WHITE),
        "bunker": sprite(grid(BUNKER), GREEN),
        "blast1": sprite(grid(BLAST1), GREEN),
        "blast2": sprite(grid(BLAST2), GREEN),
    }


SIZES = {
    "title": (420, 320), "advance": (420, 320), "ziki": (22, 14), "spare": (13, 8),
    "teki1": (17, 16), "teki2": (17, 16), "teki3": (17, 16), "ufo": (21, 12),
    "bunker": (32, 21), "blast1": (32, 21), "blast2": (32, 21),
}

# One character per colour in the XPM files, in this order.
PALETTE = [(BLACK, "."), (GREEN, "#"), (WHITE, "w"),
           (DARK_MAGENTA, "d"), (MAGENTA, "m"), (NEAR_WHITE, "n")]


def xpm(name, c):
    used = {p for row in c.px for p in row}
    chars = {colour: ch for colour, ch in PALETTE if colour in used}
    assert len(chars) == len(used), (name, used)
    lines = ['"%d %d %d 1",' % (c.width, c.height, len(chars))]
    for colour, ch in chars.items():
        lines.append('"%s c #%02X%02X%02X",' % ((ch,) + colour))
    for row in c.px:
        lines.append('"%s",' % "".join(chars[p] for p in row))
    lines[-1] = lines[-1][:-1]
    return ("/* XPM */\nstatic const char *const %s[] = {\n" % name
            + "\n".join(lines) + "\n};\n")


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(here, "..", "src", "assets")
    os.makedirs(out, exist_ok=True)
    for name, c in pictures().items():
        assert (c.width, c.height) == SIZES[name], name
        with open(os.path.join(out, name + ".xpm"), "w", encoding="ascii", newline="\n") as f:
            f.write(xpm(name, c))


if __name__ == "__main__":
    main(sys.argv)
