#!/usr/bin/env python3
"""Converts the countries object of a TopoJSON file (world-atlas) to a GeoJSON
FeatureCollection: one feature per line, coordinates rounded to 5 decimals,
properties "name" and "iso_n3" (the ISO 3166-1 numeric code of the source id).

Usage: topojson_to_geojson.py countries-110m.json out.geojson
"""
import json
import sys


def decode_arcs(topo):
    t = topo.get("transform")
    arcs = []
    for arc in topo["arcs"]:
        pts = []
        x = y = 0
        for p in arc:
            if t:
                x += p[0]
                y += p[1]
                pts.append([x * t["scale"][0] + t["translate"][0], y * t["scale"][1] + t["translate"][1]])
            else:
                pts.append([p[0], p[1]])
        arcs.append(pts)
    return arcs


def ring(arcs, indexes):
    out = []
    for i in indexes:
        pts = arcs[i] if i >= 0 else list(reversed(arcs[~i]))
        out.extend(pts if not out else pts[1:])
    return [[round(x, 5), round(y, 5)] for x, y in out]


def main(src, dst):
    topo = json.load(open(src, encoding="utf-8"))
    arcs = decode_arcs(topo)
    lines = []
    for g in topo["objects"]["countries"]["geometries"]:
        if g["type"] == "Polygon":
            geom = {"type": "Polygon", "coordinates": [ring(arcs, r) for r in g["arcs"]]}
        elif g["type"] == "MultiPolygon":
            geom = {"type": "MultiPolygon", "coordinates": [[ring(arcs, r) for r in p] for p in g["arcs"]]}
        else:
            continue
        props = {"iso_n3": g.get("id"), "name": g.get("properties", {}).get("name")}
        feature = {"type": "Feature", "properties": props, "geometry": geom}
        lines.append(json.dumps(feature, ensure_ascii=False, separators=(",", ":"), sort_keys=True))
    with open(dst, "w", encoding="utf-8") as f:
        f.write('{"type":"FeatureCollection","features":[\n')
        f.write(",\n".join(lines))
        f.write("\n]}\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
