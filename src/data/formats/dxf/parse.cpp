#include "data/formats/dxf/model.hpp"

namespace tolvane::data::dxf {
namespace {

bool accepted(std::string_view n) {
  for (std::string_view a : {"POINT", "LINE", "LWPOLYLINE", "POLYLINE", "CIRCLE", "ARC", "ELLIPSE", "SPLINE", "HELIX",
                             "LEADER", "TEXT", "ATTRIB", "ATTDEF", "MTEXT", "SOLID", "TRACE", "3DFACE", "INSERT",
                             "DIMENSION", "MLINE", "HATCH"})
    if (n == a) return true;
  return false;
}

std::optional<std::string_view> first(const std::vector<GroupRecord>& r, int32_t code) {
  for (const auto& g : r)
    if (g.code == code) return g.value;
  return std::nullopt;
}

}  // namespace

Drawing parse_drawing(const std::vector<DxfItem>& items) {
  Drawing d;
  std::optional<std::string> section;
  std::optional<DrawingBlock> open;
  static const std::vector<std::vector<GroupRecord>> kNoVertices;

  auto entity_from = [&](size_t& i) -> std::optional<DxfEntity> {
    const DxfItem& item = items[i];
    std::vector<std::vector<GroupRecord>> vertices;
    if (item.name == "POLYLINE") {
      while (i + 1 < items.size() && items[i + 1].name == "VERTEX") vertices.push_back(items[++i].records);
      if (i + 1 < items.size() && items[i + 1].name == "SEQEND") ++i;
    }
    if (item.name == "VERTEX" || item.name == "SEQEND") return std::nullopt;
    if (item.name == "ATTDEF") {
      auto flags = group_int(item.records, 70);
      if (!flags || !(*flags & 2)) return std::nullopt;
    }
    if (!accepted(item.name)) {
      ++d.unsupported[std::string(item.name)];
      return std::nullopt;
    }
    auto geometry = entity_geometry(item.name, item.records, vertices);
    if (!geometry) {
      ++d.unreadable;
      return std::nullopt;
    }
    DxfEntity e;
    e.entity = std::string(item.name);
    auto layer = first(item.records, 8);
    e.layer = layer ? trim(*layer) : std::string("0");
    e.layer_key = lower_ascii(e.layer);
    e.color = group_int(item.records, 62).value_or(256);
    if (auto lt = first(item.records, 6)) e.linetype = trim(*lt);
    if (item.name == "TEXT" || item.name == "ATTRIB" || item.name == "ATTDEF") {
      if (auto t = first(item.records, 1)) e.text = decode_text(*t);
    } else if (item.name == "MTEXT") {
      std::string joined;
      for (const auto& g : item.records)
        if (g.code == 3) joined += g.value;
      if (auto t = first(item.records, 1)) joined += *t;
      e.text = decode_text(joined);
    }
    if (item.name == "TEXT" || item.name == "MTEXT" || item.name == "ATTRIB" || item.name == "ATTDEF") {
      e.height = group_float(item.records, 40);
      e.rotation = group_float(item.records, 50);
    }
    e.paperspace = group_int(item.records, 67) == 1;
    e.geometry = std::move(*geometry);
    return e;
  };

  for (size_t i = 0; i < items.size(); ++i) {
    const DxfItem& item = items[i];
    if (item.name == "SECTION" || item.name == "ENDSEC") {
      auto name = first(item.records, 2);
      section = name ? std::optional<std::string>(trim(*name)) : std::nullopt;
      continue;
    }
    if (!section) continue;
    if (*section == "TABLES") {
      if (item.name != "LAYER") continue;
      auto name = first(item.records, 2);
      if (!name) continue;
      DrawingLayer l;
      l.name = trim(*name);
      auto c = group_int(item.records, 62);
      l.color = c ? (*c < 0 ? -*c : *c) : 7;
      if (auto lt = first(item.records, 6)) l.linetype = trim(*lt);
      d.layers[lower_ascii(l.name)] = std::move(l);
    } else if (*section == "BLOCKS") {
      if (item.name == "BLOCK") {
        DrawingBlock b;
        auto name = first(item.records, 2);
        b.name = name ? trim(*name) : std::string();
        b.base = point_from_groups(item.records, 10).value_or(P3{0, 0, 0});
        open = std::move(b);
      } else if (item.name == "ENDBLK") {
        if (open) {
          std::string key = lower_ascii(open->name);
          d.blocks[key] = std::move(*open);
          open.reset();
        }
      } else if (auto e = entity_from(i)) {
        if (open) open->entities.push_back(std::move(*e));
      }
    } else if (*section == "ENTITIES") {
      if (auto e = entity_from(i)) d.entities.push_back(std::move(*e));
    }
  }
  return d;
}

}  // namespace tolvane::data::dxf
