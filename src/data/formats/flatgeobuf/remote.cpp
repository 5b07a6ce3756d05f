#include "data/formats/flatgeobuf/remote.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvane::data::fgb {
namespace {

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
double led(const uint8_t* p) {
  uint64_t u = le64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

const std::string& waiting() {
  static const std::string text = remote::RemoteFile::waiting_error().fmt();
  return text;
}

class RemoteSource final : public ByteSource {
 public:
  explicit RemoteSource(std::shared_ptr<remote::RemoteFile> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->length().value_or(std::numeric_limits<uint64_t>::max()); }
  std::expected<void, std::string> read(uint64_t offset, std::span<uint8_t> out) const override {
    if (out.empty()) return {};
    auto slice = file_->read_at(offset, out.size(), false);
    if (!slice) return std::unexpected(waiting());
    auto b = slice->bytes();
    if (b.size() < out.size()) return std::unexpected(std::string("the file ends early"));
    std::memcpy(out.data(), b.data(), out.size());
    return {};
  }

 private:
  std::shared_ptr<remote::RemoteFile> file_;
};

}  // namespace

std::unique_ptr<ByteSource> remote_source(std::shared_ptr<remote::RemoteFile> file) {
  return std::make_unique<RemoteSource>(std::move(file));
}

std::expected<RemoteIndexHits, std::string> search_remote_index(remote::RemoteFile& file, uint64_t items,
                                                                const geom::Extent& box) {
  auto head = file.read_at(8, 4, false);
  if (!head) return std::unexpected(waiting());
  if (head->length < 4) return std::unexpected(std::string("Missing magic bytes. Is this an fgb file?"));
  const uint8_t* hp = head->bytes().data();
  const uint64_t header_size = uint64_t(hp[0]) | uint64_t(hp[1]) << 8 | uint64_t(hp[2]) << 16 | uint64_t(hp[3]) << 24;
  auto levels = index_levels(items, 16);
  if (!levels) return std::unexpected(std::string("an index for an impossible number of features"));
  RemoteIndexHits out;
  const uint64_t index_start = 12 + header_size;
  out.features_start = sat_add(index_start, sat_mul(levels->front().second, kNodeSize));
  const uint64_t leaf_start = levels->front().first;

  std::vector<uint64_t> frontier{0};
  for (size_t level = levels->size(); level-- > 0 && !frontier.empty();) {
    const auto [lo, hi] = (*levels)[level];
    std::vector<uint64_t> runs;
    runs.reserve(frontier.size());
    for (uint64_t c : frontier)
      if (c >= lo && c < hi) runs.push_back(c);
    if (runs.size() > kMaxFrontier) {
      const uint64_t b = (runs.size() + kMaxFrontier - 1) / kMaxFrontier;
      std::vector<uint64_t> kept;
      for (size_t i = 0; i < runs.size(); ++i) {
        if ((i / kFrontierBlock) % b == 0) {
          kept.push_back(runs[i]);
          continue;
        }
        out.fillers.push_back({index_start + runs[i] * kNodeSize, std::min(runs[i] + 16, hi) - runs[i]});
      }
      runs = std::move(kept);
      out.multiplier = sat_mul(out.multiplier, b);
    }
    // Every run of the level is asked for before any is read, so one round
    // of fetching serves the whole level.
    bool missing = false;
    for (uint64_t c : runs) {
      const uint64_t n = std::min(c + 16, hi) - c;
      if (!file.read_at(index_start + c * kNodeSize, n * kNodeSize, false)) missing = true;
    }
    if (missing) return std::unexpected(waiting());
    std::vector<uint64_t> next;
    for (uint64_t c : runs) {
      const uint64_t n = std::min(c + 16, hi) - c;
      auto run = file.read_at(index_start + c * kNodeSize, n * kNodeSize, false);
      if (!run) return std::unexpected(waiting());
      auto bytes = run->bytes();
      const uint64_t whole = bytes.size() / kNodeSize;  // a run cut short by the file's end
      for (uint64_t k = 0; k < whole; ++k) {
        const uint8_t* node = bytes.data() + k * kNodeSize;
        double minx = led(node), miny = led(node + 8), maxx = led(node + 16), maxy = led(node + 24);
        if (maxx < box.min_x || maxy < box.min_y || box.max_x < minx || box.max_y < miny) continue;
        const uint64_t off = le64(node + 32);
        if (level == 0) {
          out.hits.push_back(Hit{c + k - leaf_start, off});
          continue;
        }
        const auto [nlo, nhi] = (*levels)[level - 1];
        if (off < nlo || off >= nhi) return std::unexpected(std::string("an index node points outside its level"));
        next.push_back(off);
      }
    }
    frontier = std::move(next);
  }
  return out;
}

}  // namespace tolvane::data::fgb
