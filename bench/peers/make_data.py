#!/usr/bin/env python3
"""Writes the benchmark inputs into a folder:
lines.geojson    164,441 random-walk lines, about 2 M vertices, over the world
polygons.geojson 250 star-shaped polygons (some with a hole), about 4.8 M vertices
lines.csv        the lines as WKT in a "wkt" column, with the same attributes
Seeded, so every run writes the same bytes."""
import json, math, os, random, sys

out = sys.argv[1] if len(sys.argv) > 1 else "peers-data"
os.makedirs(out, exist_ok=True)
rng = random.Random(20261217)

def fmt(v):
    return f"{v:.6f}".rstrip("0").rstrip(".")

# Lines: random walks of 6 to 18 vertices (mean 12), steps of up to 0.1 degree.
lines = []
for i in range(164_441):
    x, y = rng.uniform(-178, 178), rng.uniform(-78, 78)
    pts = []
    for _ in range(rng.randint(6, 18)):
        pts.append((x, y))
        x = min(179.9, max(-179.9, x + rng.uniform(-0.1, 0.1)))
        y = min(84.9, max(-84.9, y + rng.uniform(-0.1, 0.1)))
    lines.append(pts)

with open(os.path.join(out, "lines.geojson"), "w") as f:
    f.write('{"type":"FeatureCollection","features":[\n')
    for i, pts in enumerate(lines):
        coords = ",".join(f"[{fmt(x)},{fmt(y)}]" for x, y in pts)
        f.write(("," if i else "") + '{"type":"Feature","properties":{"id":%d,"name":"line %d"},'
                '"geometry":{"type":"LineString","coordinates":[%s]}}\n' % (i, i, coords))
    f.write("]}\n")

with open(os.path.join(out, "lines.csv"), "w") as f:
    f.write("id,name,wkt\n")
    for i, pts in enumerate(lines):
        f.write('%d,line %d,"LINESTRING (%s)"\n' % (i, i, ", ".join(f"{fmt(x)} {fmt(y)}" for x, y in pts)))

# Polygons: 250 rings of about 19,400 vertices around centres on a 25 x 10
# grid, radius wobbling between 0.55 and 0.95 of the cell; every fifth has a hole.
def ring(cx, cy, r, n, ccw=True):
    pts = []
    phase = rng.uniform(0, 6.28)
    for k in range(n):
        a = 2 * math.pi * k / n
        rr = r * (0.75 + 0.2 * math.sin(7 * a + phase) * math.cos(3 * a) + rng.uniform(-0.005, 0.005))
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a) * 0.9))
    if not ccw:
        pts.reverse()
    pts.append(pts[0])
    return pts

with open(os.path.join(out, "polygons.geojson"), "w") as f:
    f.write('{"type":"FeatureCollection","features":[\n')
    i = 0
    for gy in range(10):
        for gx in range(25):
            cx, cy = -172.8 + gx * 14.4, -72 + gy * 16
            outer = ring(cx, cy, 7.0, 19_200)
            rings = [outer]
            if i % 5 == 0:
                rings.append(ring(cx, cy, 2.0, 200, ccw=False))
            coords = ",".join("[" + ",".join(f"[{fmt(x)},{fmt(y)}]" for x, y in r) + "]" for r in rings)
            f.write(("," if i else "") + '{"type":"Feature","properties":{"id":%d,"name":"Land %d"},'
                    '"geometry":{"type":"Polygon","coordinates":[%s]}}\n' % (i, i, coords))
            i += 1
    f.write("]}\n")
print("written to", out)
