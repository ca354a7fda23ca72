#!/usr/bin/python3
"""Draws the application icon (a blue rounded tile with a play mark and a star) at the sizes
Windows asks for, and writes resources/ZarviSetup.ico."""
import os
from PIL import Image, ImageDraw

def tile(size):
    s = size * 4  # draw large, scale down for smooth edges
    im = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    r = s // 5
    # vertical gradient from bright to deep blue
    grad = Image.new("RGBA", (s, s))
    gd = ImageDraw.Draw(grad)
    for y in range(s):
        t = y / (s - 1)
        c = (int(64 + (28 - 64) * t), int(150 + (70 - 150) * t), int(255 + (146 - 255) * t), 255)
        gd.line([(0, y), (s, y)], fill=c)
    mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(mask).rounded_rectangle([s * 0.04, s * 0.04, s * 0.96, s * 0.96], radius=r, fill=255)
    im.paste(grad, (0, 0), mask)
    # play triangle
    d.polygon([(s * 0.38, s * 0.28), (s * 0.38, s * 0.72), (s * 0.74, s * 0.50)], fill=(255, 255, 255, 255))
    # small star at the top left
    cx, cy, rr = s * 0.25, s * 0.25, s * 0.08
    pts = []
    import math
    for i in range(10):
        a = math.pi / 2 + i * math.pi / 5
        rad = rr if i % 2 == 0 else rr * 0.45
        pts.append((cx + rad * math.cos(a), cy - rad * math.sin(a)))
    d.polygon(pts, fill=(255, 226, 120, 255))
    return im.resize((size, size), Image.LANCZOS)

here = os.path.dirname(os.path.abspath(__file__))
big = tile(256)
big.save(os.path.join(here, "..", "ZarviSetup.ico"), sizes=[(16, 16), (20, 20), (24, 24), (32, 32), (40, 40), (48, 48), (64, 64), (256, 256)])
