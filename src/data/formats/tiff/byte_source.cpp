#include "data/formats/tiff/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tolvane::data::tiff {

namespace {

class FileReader final : public ByteReader {
 public:
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileReader() override { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::expected<size_t, DataError> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    size_t done = 0;
    while (done < out.size()) {
      if (offset + done >= size_) break;
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(DataError::from_io(IoError::from_os(errno)));
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }
  std::optional<uint64_t> size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const uint8_t> b) : bytes_(b) {}
  std::expected<size_t, DataError> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset >= bytes_.size()) return size_t{0};
    size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    // An empty chunk asks for no bytes through a buffer that may be null.
    if (n > 0) std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  std::optional<uint64_t> size() const override { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
};

uint64_t get(const uint8_t* p, int n, bool le) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{p[le ? i : n - 1 - i]} << (8 * i);
  return v;
}

}  // namespace

std::expected<std::shared_ptr<ByteReader>, DataError> open_file_reader(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DataError::from_io(IoError::from_os(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(DataError::from_io(IoError::from_os(e)));
  }
  return std::make_shared<FileReader>(fd, static_cast<uint64_t>(st.st_size));
}

std::shared_ptr<ByteReader> memory_reader(std::span<const uint8_t> bytes) {
  return std::make_shared<MemoryReader>(bytes);
}

std::expected<size_t, DataError> CogByteReader::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (out.empty()) return size_t{0};
  if (map_->length) {
    if (offset >= *map_->length) return size_t{0};
    out = out.subspan(0, std::min<uint64_t>(out.size(), *map_->length - offset));
  }
  size_t done = 0;
  while (done < out.size()) {
    uint64_t at = offset + done;
    auto it = map_->chunks.upper_bound(at);
    bool served = false;
    if (it != map_->chunks.begin()) {
      --it;
      const auto& bytes = *it->second;
      if (at - it->first < bytes.size()) {
        size_t n = std::min<uint64_t>(out.size() - done, bytes.size() - (at - it->first));
        std::memcpy(out.data() + done, bytes.data() + (at - it->first), n);
        done += n;
        served = true;
      }
    }
    if (!served) {
      std::lock_guard lock(mutex_);
      if (!missing_) {
        uint64_t end = offset + out.size() < offset ? UINT64_MAX : offset + out.size();
        missing_ = MissingRange{at, end};
      }
      return std::unexpected(DataError::message("GeoTIFF: bytes not read yet"));
    }
  }
  return done;
}

std::optional<uint64_t> CogByteReader::size() const {
  if (map_->length) return map_->length;
  return std::nullopt;
}

std::optional<MissingRange> CogByteReader::first_missing() const {
  std::lock_guard lock(mutex_);
  return missing_;
}

std::expected<size_t, DataError> TiffByteSource::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (!inner_) return size_t{0};
  auto n = inner_->read_at(offset, out);
  if (!n) return n;
  for (const Patch& p : patches_) {
    for (int k = 0; k < 2; ++k) {
      uint64_t pos = p.position + k;
      if (pos >= offset && pos < offset + *n) out[pos - offset] = p.bytes[k];
    }
  }
  return n;
}

std::expected<void, DataError> TiffByteSource::read_exact(uint64_t offset, std::span<uint8_t> out) const {
  auto n = read_at(offset, out);
  if (!n) return std::unexpected(n.error());
  if (*n != out.size())
    return std::unexpected(DataError::message(
        fmt::format("GeoTIFF: the file ends before byte {} (it is cut short or damaged)", offset + out.size())));
  return {};
}

TiffByteSource open_source(std::shared_ptr<ByteReader> reader) {
  std::vector<Patch> patches;
  bool first_is_palette = false;
  auto read = [&](uint64_t off, std::span<uint8_t> out) {
    auto n = reader->read_at(off, out);
    return n && *n == out.size();
  };
  uint8_t head[16];
  if (read(0, std::span(head, 8))) {
    bool le = head[0] == 'I' && head[1] == 'I';
    bool be = head[0] == 'M' && head[1] == 'M';
    uint64_t version = get(head + 2, 2, le);
    if ((le || be) && (version == 42 || (version == 43 && read(8, std::span(head + 8, 8))))) {
      bool big = version == 43;
      uint64_t next = big ? get(head + 8, 8, le) : get(head + 4, 4, le);
      int count_size = big ? 8 : 2, entry_size = big ? 20 : 12, off_size = big ? 8 : 4;
      for (int dir = 0; dir < 64 && next != 0; ++dir) {
        uint8_t cb[8];
        if (!read(next, std::span(cb, count_size))) break;
        uint64_t count = get(cb, count_size, le);
        if (count > 4096) break;
        std::vector<uint8_t> entries(count * entry_size + off_size);
        if (!read(next + count_size, entries)) break;
        for (uint64_t i = 0; i < count; ++i) {
          const uint8_t* e = entries.data() + i * entry_size;
          if (get(e, 2, le) == 262 && get(e + 2, 2, le) == 3 && get(e + 4 + off_size, 2, le) == 3) {
            Patch p;
            p.position = next + count_size + i * entry_size + 4 + off_size;
            p.bytes[0] = le ? 1 : 0;
            p.bytes[1] = le ? 0 : 1;
            patches.push_back(p);
            if (dir == 0) first_is_palette = true;
          }
        }
        next = get(entries.data() + count * entry_size, off_size, le);
      }
    }
  }
  return TiffByteSource(std::move(reader), std::move(patches), first_is_palette);
}

}  // namespace tolvane::data::tiff
