#!/usr/bin/env python3
"""Makes the toolbar pictures of the camera parent windows.

Writes into resources/icons the grid buttons (0.xpm, 1.xpm, 4.xpm, 6.xpm,
8.xpm, 9.xpm, 13.xpm, 16.xpm: each draws the arrangement it stands for),
"layout save_3.xpm" (save the view), "korppu_filmi.xpm" (save a video file),
kortti16.xpm (a device without an icon of its own), color16.xpm (the live window's icon, from tavel16.png)
and the 16 x 16 pictures of the setup window's tree (kamera.xpm, "tavel 16.xpm",
tyyppi.xpm, properties.xpm, tyyppi1.xpm, plussab.xpm, arrows16.xpm); into
resources/buttons the 24 x 24 switch buttons (*_icon_small.png) from the big
button pictures. Needs ImageMagick's convert for the two conversions.

Run from the repository root: python3 tools/make_toolbar_icons.py
"""
import subprocess
import sys
from pathlib import Path

SIZE = 24
# Cells (x, y, size) over a grid of n x n, as the windows arrange them.
SIX = (3, [(0, 0, 2), (2, 0, 1), (2, 1, 1), (0, 2, 1), (1, 2, 1), (2, 2, 1)])
EIGHT = (4, [(0, 0, 3), (3, 0, 1), (3, 1, 1), (3, 2, 1), (0, 3, 1), (1, 3, 1), (2, 3, 1), (3, 3, 1)])
THIRTEEN = (4, [(0, 0, 2), (2, 0, 1), (3, 0, 1), (2, 1, 1), (3, 1, 1), (0, 2, 1), (1, 2, 1),
                (0, 3, 1), (1, 3, 1), (2, 2, 1), (3, 2, 1), (2, 3, 1), (3, 3, 1)])


def square(n):
    return (n, [(x, y, 1) for y in range(n) for x in range(n)])


GRIDS = {1: square(1), 4: square(2), 6: SIX, 8: EIGHT, 9: square(3), 13: THIRTEEN, 16: square(4)}

PALETTE = {'.': 'None', '#': '#203040', 'b': '#3C78C8', 'w': '#FFFFFF', 'g': '#9AA4AE',
           'r': '#C83C3C', 'y': '#E8C040', 'c': '#2E8B57'}


def blank():
    return [['.'] * SIZE for _ in range(SIZE)]


def rect(img, x0, y0, x1, y1, fill, edge='#'):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            on_edge = x in (x0, x1) or y in (y0, y1)
            img[y][x] = edge if on_edge else fill


def grid_icon(n, cells):
    img = blank()
    span = SIZE - 2
    for (x, y, s) in cells:
        x0 = 1 + x * span // n
        y0 = 1 + y * span // n
        x1 = 1 + (x + s) * span // n - 1
        y1 = 1 + (y + s) * span // n - 1
        rect(img, x0, y0, x1, y1, 'b')
    return img


def fit_icon():
    # Fit to view: a frame with arrows pointing into its corners.
    img = blank()
    rect(img, 1, 1, SIZE - 2, SIZE - 2, 'w')
    for i in range(3, 9):
        for (x, y) in ((i, i), (SIZE - 1 - i, i), (i, SIZE - 1 - i), (SIZE - 1 - i, SIZE - 1 - i)):
            img[y][x] = 'b'
    for d in range(3, 7):
        for (x, y) in ((3, d), (d, 3), (SIZE - 4, d), (SIZE - 1 - d, 3),
                       (3, SIZE - 1 - d), (d, SIZE - 4), (SIZE - 4, SIZE - 1 - d), (SIZE - 1 - d, SIZE - 4)):
            img[y][x] = 'b'
    return img


def disk(img, label_colour):
    # A floppy disk: body, shutter and label.
    rect(img, 2, 2, SIZE - 3, SIZE - 3, 'b')
    rect(img, 7, 2, SIZE - 8, 8, 'g')
    rect(img, 5, 12, SIZE - 6, SIZE - 3, label_colour)
    return img


def layout_save_icon():
    img = disk(blank(), 'w')
    for (x, y, s) in [(0, 0, 1), (1, 0, 1), (0, 1, 1), (1, 1, 1)]:
        rect(img, 7 + x * 5, 14 + y * 3, 11 + x * 5, 16 + y * 3, 'b')
    return img


def film_icon():
    img = disk(blank(), 'w')
    rect(img, 6, 13, SIZE - 7, SIZE - 4, 'y')
    for x in range(7, SIZE - 7, 3):
        img[14][x] = '#'
        img[SIZE - 5][x] = '#'
    return img


def board_icon():
    # A capture board: a green card with chips and a row of contacts, for a
    # device button whose device names no icon of its own.
    img = blank()
    rect(img, 2, 5, SIZE - 3, SIZE - 6, 'c')
    for x0 in (5, 13):
        rect(img, x0, 8, x0 + 5, 13, '#', '#')
    for x in range(4, SIZE - 4, 2):
        img[SIZE - 6][x] = 'y'
        img[SIZE - 5][x] = 'y'
    return img


TREE = 16


def small():
    return [['.'] * TREE for _ in range(TREE)]


def tree_camera():
    # A camera body with its lens, looking right.
    img = small()
    rect(img, 1, 4, 10, 11, 'g')
    rect(img, 11, 5, 14, 10, 'b')
    rect(img, 3, 6, 6, 9, 'w')
    return img


def tree_root():
    # The recorder: a screen on a stand.
    img = small()
    rect(img, 1, 1, 14, 10, 'b')
    rect(img, 6, 11, 9, 12, 'g')
    rect(img, 3, 13, 12, 14, 'g')
    return img


def person(img, x0, colour):
    # A head and shoulders, four pixels from x0.
    rect(img, x0 + 2, 2, x0 + 6, 6, 'y')
    rect(img, x0, 8, x0 + 8, 14, colour)
    return img


def tree_users():
    img = small()
    person(img, 6, 'c')
    person(img, 1, 'b')
    return img


def tree_user():
    return person(small(), 3, 'b')


def tree_properties():
    # A sheet with lines of settings and their check marks.
    img = small()
    rect(img, 2, 1, 13, 14, 'w')
    for y in (4, 7, 10):
        rect(img, 4, y, 5, y + 1, 'c', 'c')
        for x in range(7, 12):
            img[y][x] = '#'
    return img


def tree_plus():
    img = small()
    rect(img, 6, 2, 9, 13, 'c')
    rect(img, 2, 6, 13, 9, 'c')
    return img


def tree_arrows():
    # Two arrows one after the other: a rule leads to an action.
    img = small()
    for (y0, colour) in ((2, 'b'), (9, 'r')):
        for x in range(2, 10):
            img[y0 + 2][x] = colour
        for d in range(0, 3):
            for y in range(y0 + d, y0 + 5 - d):
                img[y][10 + d] = colour
    return img


TREE_ICONS = {'kamera.xpm': ('tree_camera', tree_camera), 'tavel 16.xpm': ('tree_root', tree_root),
              'tyyppi.xpm': ('tree_users', tree_users), 'properties.xpm': ('tree_properties', tree_properties),
              'tyyppi1.xpm': ('tree_user', tree_user), 'plussab.xpm': ('tree_add', tree_plus),
              'arrows16.xpm': ('tree_rules', tree_arrows)}


def week_toggle(on):
    # A week dialog toggle, 14 x 14: a grey box when off, a green box with a
    # tick when on.
    size = 14
    img = [['.'] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            edge = x in (0, size - 1) or y in (0, size - 1)
            img[y][x] = '#' if edge else ('c' if on else 'g')
    if on:
        for (x, y) in ((3, 7), (4, 8), (5, 9), (6, 8), (7, 7), (8, 6), (9, 5), (10, 4)):
            img[y][x] = 'w'
            img[y - 1][x] = 'w'
    return img


def write_tree_icons(icons):
    for file, (name, draw) in TREE_ICONS.items():
        (icons / file).write_text(xpm(name, draw()))


def xpm(name, img):
    used = sorted({c for row in img for c in row})
    lines = ['/* XPM */', 'static const char *%s[] = {' % name,
             '"%d %d %d 1",' % (len(img[0]), len(img), len(used))]
    lines += ['"%s c %s",' % (c, PALETTE[c]) for c in used]
    lines += ['"%s",' % ''.join(row) for row in img]
    lines[-1] = lines[-1].rstrip(',')
    lines.append('};')
    return '\n'.join(lines) + '\n'


def main():
    root = Path(__file__).resolve().parent.parent / 'resources'
    icons, buttons = root / 'icons', root / 'buttons'
    for number, (n, cells) in GRIDS.items():
        (icons / ('%d.xpm' % number)).write_text(xpm('grid_%d' % number, grid_icon(n, cells)))
    (icons / '0.xpm').write_text(xpm('grid_fit', fit_icon()))
    (icons / 'layout save_3.xpm').write_text(xpm('layout_save', layout_save_icon()))
    (icons / 'korppu_filmi.xpm').write_text(xpm('video_save', film_icon()))
    (icons / 'kortti16.xpm').write_text(xpm('board', board_icon()))
    write_tree_icons(icons)
    (icons / 'ei2.xpm').write_text(xpm('week_off', week_toggle(False)))
    (icons / 'kylla2.xpm').write_text(xpm('week_on', week_toggle(True)))
    convert = '/usr/bin/convert'
    subprocess.run([convert, str(icons / 'tavel16.png'), str(icons / 'color16.xpm')], check=True)
    for stem in ('live_icon', 'view_icon', 'tools_icon', 'photo_icon'):
        subprocess.run([convert, str(buttons / (stem + '.png')), '-resize', '%dx%d' % (SIZE, SIZE),
                        str(buttons / (stem + '_small.png'))], check=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
