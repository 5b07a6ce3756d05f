#include "data/formats/sqlite/file.hpp"

#include <algorithm>
#include <variant>

namespace tolvane::data::sqlite {
namespace {

uint32_t be16(std::span<const uint8_t> b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

std::string damaged(std::string_view detail) { return "not a readable SQLite database: " + std::string(detail); }

std::expected<DbFile, std::string> DbFile::open(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
  if (bytes.size() < 16 || !std::equal(kMagic, kMagic + 16, bytes.begin())) return std::unexpected(std::string(kNotSqlite));
  if (bytes.size() < 18) return std::unexpected(damaged("header"));
  uint32_t page_size = be16(bytes, 16);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return std::unexpected(damaged("page size"));
  if (bytes.size() < 21) return std::unexpected(damaged("header"));
  const uint32_t reserved = bytes[20];
  if (page_size < reserved || page_size - reserved < 480) return std::unexpected(damaged("reserved space"));
  if (bytes.size() < 60) return std::unexpected(damaged("header"));
  const uint32_t encoding = be32(bytes, 56);
  if (encoding != 0 && encoding != 1) return std::unexpected(std::string(kUtf16));
  const uint64_t pages = bytes.size() / page_size;
  if (pages >= (uint64_t{1} << 32)) return std::unexpected(damaged("size"));
  if (pages == 0) return std::unexpected(damaged("no pages"));
  DbFile f;
  f.bytes_ = bytes;
  f.page_size_ = page_size;
  f.usable_size_ = page_size - reserved;
  f.page_count_ = static_cast<uint32_t>(pages);
  return f;
}

std::expected<std::span<const uint8_t>, std::string> DbFile::page(uint64_t n) const {
  if (n < 1 || n > page_count_) return std::unexpected(damaged("a page number past the end of the file"));
  const uint64_t start = (n - 1) * page_size_;
  if (start / page_size_ != n - 1) return std::unexpected(damaged("page offset"));
  if (start + page_size_ > bytes_.size()) return std::unexpected(damaged("a truncated page"));
  return bytes_.subspan(static_cast<size_t>(start), page_size_);
}

std::optional<std::pair<uint64_t, size_t>> read_varint(std::span<const uint8_t> bytes, size_t end, size_t pos) {
  end = std::min(end, bytes.size());
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (pos >= end) return std::nullopt;
    const uint8_t b = bytes[pos++];
    if (i == 8) return std::pair{(v << 8) | b, pos};
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return std::pair{v, pos};
  }
  return std::nullopt;
}

std::expected<std::vector<uint8_t>, std::string> read_payload(const DbFile& f, std::span<const uint8_t> page,
                                                              size_t start, uint64_t length, uint64_t max_local,
                                                              Visited& visited) {
  if (length > f.file_length()) return std::unexpected(damaged("a payload larger than the file"));
  const uint64_t u = f.usable_size();
  uint64_t local = length;
  if (length > max_local) {
    const uint64_t m = ((u - 12) * 32 / 255) - 23;
    const uint64_t k = m + ((length - m) % (u - 4));
    local = k <= max_local ? k : m;
  }
  if (start > page.size() || local > page.size() - start) return std::unexpected(damaged("a cell past its page"));
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(std::min(local + 4096, length)));
  out.insert(out.end(), page.begin() + static_cast<ptrdiff_t>(start),
             page.begin() + static_cast<ptrdiff_t>(start + local));
  if (local >= length) return out;
  const size_t ptr = start + static_cast<size_t>(local);
  if (ptr + 4 > page.size()) return std::unexpected(damaged("overflow pointer"));
  uint64_t next = be32(page, ptr);
  uint64_t taken = 0;
  while (out.size() < length) {
    if (next == 0) return std::unexpected(damaged("an overflow chain that ends early"));
    if (++taken > f.page_count()) return std::unexpected(damaged("an overflow chain that ends early"));
    if (next > f.page_count()) return std::unexpected(damaged("a page number past the end of the file"));
    if (visited[next]) return std::unexpected(damaged("an overflow page reached twice"));
    visited[next] = true;
    auto p = f.page(next);
    if (!p) return std::unexpected(p.error());
    const uint64_t want = std::min<uint64_t>(u - 4, length - out.size());
    if (p->size() < 4 + want) return std::unexpected(damaged("overflow page"));
    out.insert(out.end(), p->begin() + 4, p->begin() + 4 + static_cast<ptrdiff_t>(want));
    next = be32(*p, 0);
  }
  return out;
}

std::expected<void, std::string> walk_btree(const DbFile& f, uint32_t root, TreeKind kind, const CellHandler& handler) {
  Visited visited(static_cast<size_t>(f.page_count()) + 1, false);
  using Entry = std::variant<uint64_t, std::vector<uint8_t>>;
  std::vector<Entry> stack;
  stack.emplace_back(uint64_t{root});
  const uint64_t u = f.usable_size();
  const uint64_t index_local = ((u - 12) * 64 / 255) - 23;
  while (!stack.empty()) {
    Entry e = std::move(stack.back());
    stack.pop_back();
    if (auto* payload = std::get_if<std::vector<uint8_t>>(&e)) {
      auto r = handler(0, *payload);
      if (!r) return std::unexpected(r.error());
      if (*r == Flow::Stop) return {};
      continue;
    }
    const uint64_t n = std::get<uint64_t>(e);
    if (n > f.page_count() || n == 0) return std::unexpected(damaged("a page number past the end of the file"));
    if (visited[n]) return std::unexpected(damaged("a page reached twice"));
    visited[n] = true;
    auto pg = f.page(n);
    if (!pg) return std::unexpected(pg.error());
    const auto page = *pg;
    const size_t h = n == 1 ? 100 : 0;
    if (page.size() <= h || page.size() < h + 5) return std::unexpected(damaged("page header"));
    const uint8_t type = page[h];
    const size_t cells = be16(page, h + 3);
    if (kind == TreeKind::Table && type != 5 && type != 13) return std::unexpected(damaged("a table page of the wrong kind"));
    if (kind == TreeKind::Index && type != 2 && type != 10)
      return std::unexpected(damaged("an index page of the wrong kind"));
    if (type == 5 || type == 2) {
      std::vector<Entry> list;
      for (size_t i = 0; i < cells; ++i) {
        if (h + 14 + 2 * i > page.size()) return std::unexpected(damaged("cell pointer"));
        const size_t off = be16(page, h + 12 + 2 * i);
        if (off + 4 > page.size()) return std::unexpected(damaged("interior cell"));
        list.emplace_back(uint64_t{be32(page, off)});
        if (type == 2) {
          auto len = read_varint(page, page.size(), off + 4);
          if (!len) return std::unexpected(damaged("interior cell"));
          auto payload = read_payload(f, page, len->second, len->first, index_local, visited);
          if (!payload) return std::unexpected(payload.error());
          list.emplace_back(std::move(*payload));
        }
      }
      if (page.size() < h + 12) return std::unexpected(damaged("page header"));
      list.emplace_back(uint64_t{be32(page, h + 8)});
      for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(std::move(*it));
      continue;
    }
    for (size_t k = 0; k < cells; ++k) {
      if (h + 10 + 2 * k > page.size()) return std::unexpected(damaged("cell pointer"));
      const size_t off = be16(page, h + 8 + 2 * k);
      auto len = read_varint(page, page.size(), off);
      if (!len) return std::unexpected(damaged("leaf cell"));
      int64_t rowid = 0;
      size_t at = len->second;
      uint64_t max_local = index_local;
      if (type == 13) {
        auto id = read_varint(page, page.size(), at);
        if (!id) return std::unexpected(damaged("leaf cell"));
        rowid = static_cast<int64_t>(id->first);
        at = id->second;
        max_local = u - 35;
      }
      auto payload = read_payload(f, page, at, len->first, max_local, visited);
      if (!payload) return std::unexpected(payload.error());
      auto r = handler(rowid, *payload);
      if (!r) return std::unexpected(r.error());
      if (*r == Flow::Stop) return {};
    }
  }
  return {};
}

}  // namespace tolvane::data::sqlite
