// Presentations as stored: every key always written; a page's kind is tagged
// by its "type" member, which may stand anywhere in the object.
#include "map/records/presentation_records.hpp"

#include "map/records/records.hpp"

namespace tolvane::map::records {
namespace {

constexpr std::string_view kPageTypes[] = {"map", "blank", "image", "video"};
using F = FieldSpec;
constexpr FieldKind Req = FieldKind::Required;

struct KindWriter {
  Obj& o;
  void operator()(const MapPage& p) const {
    o.text("map", p.map);
    write_coord(p.center[0], p.center[1], o.key("center"));
    o.f64("widthM", p.width_m);
  }
  void operator()(const BlankPage& p) const {
    o.text("text", p.text);
    write_rgba(p.background, o.key("background"));
  }
  void operator()(const ImagePage& p) const {
    o.text("image", p.image);
    o.text("caption", p.caption);
  }
  void operator()(const VideoPage& p) const {
    o.text("source", p.source);
    if (p.poster) o.text("poster", *p.poster);
    else o.null("poster");
    o.text("caption", p.caption);
  }
};

PageKind read_page_kind(Reader& r) {
  const size_t tag = r.internal_tag("type", kPageTypes, "internally tagged enum PageKind");
  auto skip_tag = [&] { r.raw(); };
  switch (tag) {
    case 0: {
      static constexpr F kFields[] = {{"type", Req}, {"map", Req}, {"center", Req}, {"widthM", Req}};
      MapPage p;
      r.record("struct variant PageKind::Map", kFields, [&](size_t i) {
        switch (i) {
          case 0: skip_tag(); break;
          case 1: p.map = r.text(); break;
          case 2: p.center = read_coord(r); break;
          case 3: p.width_m = r.f64(); break;
        }
      });
      return p;
    }
    case 1: {
      static constexpr F kFields[] = {{"type", Req}, {"text"}, {"background", Req}};
      BlankPage p;
      r.record("struct variant PageKind::Blank", kFields, [&](size_t i) {
        if (i == 0) skip_tag();
        else if (i == 1) p.text = r.text();
        else p.background = read_rgba(r);
      });
      return p;
    }
    case 2: {
      static constexpr F kFields[] = {{"type", Req}, {"image", Req}, {"caption"}};
      ImagePage p;
      r.record("struct variant PageKind::Image", kFields, [&](size_t i) {
        if (i == 0) skip_tag();
        else if (i == 1) p.image = r.text();
        else p.caption = r.text();
      });
      return p;
    }
    default: {
      static constexpr F kFields[] = {{"type", Req}, {"source", Req}, {"poster"}, {"caption"}};
      VideoPage p;
      r.record("struct variant PageKind::Video", kFields, [&](size_t i) {
        switch (i) {
          case 0: skip_tag(); break;
          case 1: p.source = r.text(); break;
          case 2: p.poster = r.opt_text(); break;
          case 3: p.caption = r.text(); break;
        }
      });
      return p;
    }
  }
}

Page read_page(Reader& r) {
  static constexpr F kFields[] = {{"title"}, {"kind", Req}, {"notes"}, {"seconds"}};
  Page p;
  r.record("struct Page", kFields, [&](size_t i) {
    switch (i) {
      case 0: p.title = r.text(); break;
      case 1: p.kind = read_page_kind(r); break;
      case 2: p.notes = r.text(); break;
      case 3: p.seconds = r.f64(); break;
    }
  });
  return p;
}

}  // namespace

void write_presentation(const Presentation& p, std::string& out) {
  Obj o(out);
  o.text("name", p.name);
  o.f64("width", p.width);
  o.f64("height", p.height);
  std::string& s = o.key("pages");
  s += '[';
  for (size_t i = 0; i < p.pages.size(); ++i) {
    if (i) s += ',';
    const Page& page = p.pages[i];
    Obj po(s);
    po.text("title", page.title);
    {
      Obj k(po.key("kind"));
      k.text("type", kPageTypes[page.kind.index()]);
      std::visit(KindWriter{k}, page.kind);
      k.end();
    }
    po.text("notes", page.notes);
    po.f64("seconds", page.seconds);
    po.end();
  }
  s += ']';
  o.end();
}

Presentation read_presentation(Reader& r) {
  static constexpr F kFields[] = {{"name"}, {"width"}, {"height"}, {"pages"}};
  Presentation p;
  r.record("struct Presentation", kFields, [&](size_t i) {
    switch (i) {
      case 0: p.name = r.text(); break;
      case 1: p.width = r.f64(); break;
      case 2: p.height = r.f64(); break;
      case 3: r.list([&] { p.pages.push_back(read_page(r)); }); break;
    }
  });
  return p;
}

std::string presentation_text(const Presentation& p) {
  std::string out;
  write_presentation(p, out);
  return out;
}

std::expected<Presentation, std::string> presentation_from_text(std::string_view text) {
  Presentation p;
  if (auto e = read_document(text, [&](Reader& r) { p = read_presentation(r); })) return std::unexpected(*e);
  return p;
}

}  // namespace tolvane::map::records
