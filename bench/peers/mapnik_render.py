#!/usr/bin/python3
"""Renders one file with mapnik the way run.sh compares it: the whole extent
into a W x H PNG, polygons filled with a 0.5 px outline, lines 0.5 px wide."""
import sys
import mapnik

src, png, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
m = mapnik.Map(w, h, "+proj=longlat +datum=WGS84 +no_defs")
m.background = mapnik.Color("white")
style = mapnik.Style()
rule = mapnik.Rule()
fill = mapnik.PolygonSymbolizer()
fill.fill = mapnik.Color("#8fb3d9")
rule.symbols.append(fill)
line = mapnik.LineSymbolizer()
line.stroke = mapnik.Color("#33485e")
line.stroke_width = 0.5
rule.symbols.append(line)
style.rules.append(rule)
m.append_style("s", style)
if src.endswith(".csv"):
    ds = mapnik.CSV(file=src)
else:
    ds = mapnik.Datasource(type="geojson", file=src, cache_features=False)
layer = mapnik.Layer("data", "+proj=longlat +datum=WGS84 +no_defs")
layer.datasource = ds
layer.styles.append("s")
m.layers.append(layer)
m.zoom_all()
mapnik.render_to_file(m, png, "png")
