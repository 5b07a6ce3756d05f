#include "data/formats/tiff/layout.hpp"

#include <algorithm>
#include <bit>

namespace tolvane::data::tiff {

void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void patch_le(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

OutTag short_tag(uint16_t tag, std::vector<uint16_t> values) {
  OutTag t{tag, 3, values.size(), {}};
  for (uint16_t v : values) put_le(t.data, v, 2);
  return t;
}
OutTag long_tag(uint16_t tag, std::vector<uint32_t> values) {
  OutTag t{tag, 4, values.size(), {}};
  for (uint32_t v : values) put_le(t.data, v, 4);
  return t;
}
OutTag long8_tag(uint16_t tag, std::vector<uint64_t> values) {
  OutTag t{tag, 16, values.size(), {}};
  for (uint64_t v : values) put_le(t.data, v, 8);
  return t;
}
OutTag double_tag(uint16_t tag, const std::vector<double>& values) {
  OutTag t{tag, 12, values.size(), {}};
  for (double v : values) put_le(t.data, std::bit_cast<uint64_t>(v), 8);
  return t;
}
OutTag ascii_tag(uint16_t tag, std::string_view text) {
  OutTag t{tag, 2, text.size() + 1, {}};
  t.data.assign(text.begin(), text.end());
  t.data.push_back(0);
  return t;
}
OutTag rational_tag(uint16_t tag, uint32_t num, uint32_t den) {
  OutTag t{tag, 5, 1, {}};
  put_le(t.data, num, 4);
  put_le(t.data, den, 4);
  return t;
}

LaidOut lay_out(const std::vector<std::vector<OutTag>>& dirs_in, uint64_t start, bool big) {
  const int count_size = big ? 8 : 2, entry_size = big ? 20 : 12, field = big ? 8 : 4;
  std::vector<std::vector<OutTag>> dirs = dirs_in;
  for (auto& d : dirs)
    std::stable_sort(d.begin(), d.end(), [](const OutTag& a, const OutTag& b) { return a.tag < b.tag; });
  uint64_t dir_bytes = 0;
  for (const auto& d : dirs) dir_bytes += count_size + d.size() * entry_size + field;
  LaidOut out;
  out.value_at.resize(dirs.size());
  std::vector<uint8_t> values;
  uint64_t values_start = start + dir_bytes;
  uint64_t pos = start;
  for (size_t i = 0; i < dirs.size(); ++i) {
    const auto& d = dirs[i];
    put_le(out.bytes, d.size(), count_size);
    for (const OutTag& t : d) {
      put_le(out.bytes, t.tag, 2);
      put_le(out.bytes, t.type, 2);
      put_le(out.bytes, t.count, field);
      if (t.data.size() <= static_cast<size_t>(field)) {
        out.value_at[i][t.tag] = start + out.bytes.size();
        out.bytes.insert(out.bytes.end(), t.data.begin(), t.data.end());
        out.bytes.insert(out.bytes.end(), field - t.data.size(), 0);
      } else {
        if ((values_start + values.size()) % 2) values.push_back(0);
        uint64_t at = values_start + values.size();
        out.value_at[i][t.tag] = at;
        put_le(out.bytes, at, field);
        values.insert(values.end(), t.data.begin(), t.data.end());
      }
    }
    pos += count_size + d.size() * entry_size + field;
    put_le(out.bytes, i + 1 < dirs.size() ? pos : 0, field);
  }
  out.bytes.insert(out.bytes.end(), values.begin(), values.end());
  return out;
}

}  // namespace tolvane::data::tiff
