#include "data/source/remote_file.hpp"

#include <algorithm>
#include <cstring>
#include <deque>

namespace tolvane::data::remote {
namespace {

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct SharedList {
  std::mutex mutex;
  std::deque<std::shared_ptr<RemoteFile>> files;  // least recently used first
};
SharedList& shared_list() {
  static SharedList* l = new SharedList;
  return *l;
}

}  // namespace

std::shared_ptr<RemoteFile> RemoteFile::shared(const std::string& address) {
  SharedList& l = shared_list();
  std::lock_guard lock(l.mutex);
  for (auto it = l.files.begin(); it != l.files.end(); ++it) {
    if ((*it)->address() != address) continue;
    auto file = *it;
    l.files.erase(it);
    l.files.push_back(file);
    return file;
  }
  auto file = std::make_shared<RemoteFile>(address);
  bool full = l.files.size() >= kMaxSharedFiles;
  l.files.push_back(file);
  if (full) l.files.pop_front();
  return file;
}

void RemoteFile::forget(const std::string& address) {
  SharedList& l = shared_list();
  std::lock_guard lock(l.mutex);
  std::erase_if(l.files, [&](const auto& f) { return f->address() == address; });
}

void RemoteFile::forget_all() {
  SharedList& l = shared_list();
  std::lock_guard lock(l.mutex);
  l.files.clear();
}

DataError RemoteFile::waiting_error() { return DataError::message("waiting for the file's bytes"); }

std::optional<uint64_t> RemoteFile::length() const {
  std::lock_guard lock(mutex_);
  return length_;
}

uint64_t RemoteFile::cached_bytes() const {
  std::lock_guard lock(mutex_);
  return cached_bytes_;
}

std::optional<Slice> RemoteFile::read_at(uint64_t start, uint64_t length, bool exact) {
  std::lock_guard lock(mutex_);
  if (length_) length = start >= *length_ ? 0 : std::min(length, *length_ - start);
  if (length == 0) return Slice{};
  ++clock_;
  auto it = chunks_.upper_bound(start);
  if (it != chunks_.begin()) {
    --it;
    uint64_t cs = it->first, cl = it->second.bytes->size();
    if (start <= UINT64_MAX - length && cs + cl >= start + length) {
      it->second.stamp = clock_;
      return Slice{it->second.bytes, size_t(start - cs), size_t(length)};
    }
  }
  requests_.push_back({current_job_id(), start, sat_add(start, length), exact});
  return std::nullopt;
}

std::optional<Slice> RemoteFile::read_from(uint64_t start, uint64_t hint) {
  std::lock_guard lock(mutex_);
  ++clock_;
  auto it = chunks_.upper_bound(start);
  if (it != chunks_.begin()) {
    --it;
    uint64_t cs = it->first, cl = it->second.bytes->size();
    if (cs + cl > start) {
      it->second.stamp = clock_;
      return Slice{it->second.bytes, size_t(start - cs), size_t(cs + cl - start)};
    }
  }
  requests_.push_back({current_job_id(), start, sat_add(start, std::max<uint64_t>(hint, 1)), false});
  return std::nullopt;
}

bool RemoteFile::holds_range(uint64_t start, uint64_t length) { return read_at(start, length, true).has_value(); }

std::optional<TailBytes> RemoteFile::ensure_length(uint64_t n) {
  std::lock_guard lock(mutex_);
  if (tail_ && (tail_->whole || tail_->buffer->size() >= n)) return tail_;
  tail_waiters_.emplace_back(current_job_id(), n);
  return std::nullopt;
}

std::vector<FetchRequest> RemoteFile::take_requests(uint64_t job) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::vector<Request> kept;
  for (const Request& r : requests_) {
    if (r.job != job) {
      if (r.job != 0) kept.push_back(r);
      continue;
    }
    uint64_t s = r.start, e = r.end;
    if (!r.exact) {
      s = s / kRequestBlock * kRequestBlock;
      e = e > UINT64_MAX - (kRequestBlock - 1) ? UINT64_MAX : (e + kRequestBlock - 1) / kRequestBlock * kRequestBlock;
    }
    if (length_) {
      s = std::min(s, *length_);
      e = std::min(e, *length_);
    }
    if (s < e) ranges.emplace_back(s, e);
  }
  requests_ = std::move(kept);
  uint64_t tail = 0;
  std::vector<std::pair<uint64_t, uint64_t>> other_waiters;
  for (const auto& w : tail_waiters_) {
    if (w.first == job) tail = std::max(tail, w.second);
    else if (w.first != 0) other_waiters.push_back(w);
  }
  bool tail_asked = std::any_of(tail_waiters_.begin(), tail_waiters_.end(), [&](const auto& w) { return w.first == job; });
  tail_waiters_ = std::move(other_waiters);

  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= sat_add(merged.back().second, kMergeGap))
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  std::vector<FetchRequest> out;
  for (const auto& [s, e] : merged)
    for (uint64_t at = s; at < e; at = at + std::min(kMaxOrder, e - at))
      out.push_back({FetchRequest::Kind::Range, at, at + std::min(kMaxOrder, e - at), 0});
  if (tail_asked) out.push_back({FetchRequest::Kind::Tail, 0, 0, tail});
  return out;
}

void RemoteFile::deliver_locked(uint64_t start, uint64_t asked, std::shared_ptr<const std::vector<uint8_t>> bytes) {
  uint64_t count = bytes->size();
  if (count < asked) {
    uint64_t end = sat_add(start, count);
    length_ = length_ ? std::min(*length_, end) : end;
  }
  if (count == 0) return;
  uint64_t stamp = ++clock_;
  uint64_t end = sat_add(start, count);
  uint64_t lo = start, hi = end;
  std::vector<std::pair<uint64_t, std::shared_ptr<const std::vector<uint8_t>>>> removed;
  for (auto it = chunks_.begin(); it != chunks_.end();) {
    uint64_t cs = it->first, ce = sat_add(cs, it->second.bytes->size());
    if (cs <= end && ce >= start) {
      lo = std::min(lo, cs);
      hi = std::max(hi, ce);
      cached_bytes_ -= std::min<uint64_t>(cached_bytes_, it->second.bytes->size());
      removed.emplace_back(cs, it->second.bytes);
      it = chunks_.erase(it);
    } else {
      ++it;
    }
  }
  std::shared_ptr<const std::vector<uint8_t>> chunk = bytes;
  if (!removed.empty()) {
    auto merged = std::make_shared<std::vector<uint8_t>>(size_t(hi - lo), 0);
    for (const auto& [cs, b] : removed) std::memcpy(merged->data() + (cs - lo), b->data(), b->size());
    std::memcpy(merged->data() + (start - lo), bytes->data(), bytes->size());
    chunk = std::move(merged);
  }
  cached_bytes_ += chunk->size();
  chunks_[lo] = Chunk{chunk, stamp};
  while (cached_bytes_ > kRemoteFileCacheBytes) {
    auto oldest = chunks_.end();
    for (auto it = chunks_.begin(); it != chunks_.end(); ++it)
      if (it->first != lo && (oldest == chunks_.end() || it->second.stamp < oldest->second.stamp)) oldest = it;
    if (oldest == chunks_.end()) break;
    cached_bytes_ -= std::min<uint64_t>(cached_bytes_, oldest->second.bytes->size());
    chunks_.erase(oldest);
  }
}

void RemoteFile::deliver(uint64_t start, uint64_t asked, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  deliver_locked(start, asked, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

void RemoteFile::install_prefix(uint64_t n, std::vector<uint8_t> bytes) {
  bool whole = bytes.size() < n;
  auto buffer = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  std::lock_guard lock(mutex_);
  if (whole) length_ = buffer->size();
  tail_ = TailBytes{buffer, whole};
  if (whole) deliver_locked(0, 0, buffer);
}

void fetch_whole_file(const std::string& address, std::function<void(FetchOutcome)> completion) {
  auto fetcher = current_fetcher();
  if (!fetcher) return completion(std::unexpected(FetchFailure{FetchFailure::Kind::Message, "no fetcher installed"}));
  fetcher->fetch(address, FetchRequest{FetchRequest::Kind::Whole, 0, 0, 0}, std::move(completion));
}

namespace {

class RemoteFileReader final : public tiff::ByteReader {
 public:
  explicit RemoteFileReader(std::shared_ptr<RemoteFile> file) : file_(std::move(file)) {}
  std::expected<size_t, DataError> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (out.empty()) return 0;
    auto slice = file_->read_at(offset, out.size(), false);
    if (!slice) return std::unexpected(RemoteFile::waiting_error());
    auto b = slice->bytes();
    size_t n = std::min(out.size(), b.size());
    std::memcpy(out.data(), b.data(), n);
    return n;
  }
  std::optional<uint64_t> size() const override { return file_->length(); }

 private:
  std::shared_ptr<RemoteFile> file_;
};

}  // namespace

std::shared_ptr<tiff::ByteReader> remote_file_reader(std::shared_ptr<RemoteFile> file) {
  return std::make_shared<RemoteFileReader>(std::move(file));
}

}  // namespace tolvane::data::remote
