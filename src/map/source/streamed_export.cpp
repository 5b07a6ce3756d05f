#include "map/source/streamed_export.hpp"

namespace tolvane::map::source {
namespace {

std::expected<void, data::DataError> refuse_unless_chunks(const StreamedSource& src) {
  if (!src.can_read_chunks())
    return std::unexpected(data::DataError::unsupported_file_type("a source that can't be read a chunk at a time"));
  return {};
}

data::io::Traversal traversal_of(const StreamedSource& src, uint64_t budget) {
  return [&src, budget](const data::io::BatchSink& sink) -> std::expected<void, data::DataError> {
    auto read = src.read_chunk(std::nullopt, budget, sink);
    if (!read) return std::unexpected(read.error());
    return {};
  };
}

}  // namespace

std::expected<uint64_t, data::DataError> ChunksOf::read_all(uint64_t budget, const data::io::BatchSink& sink) const {
  auto read = src_.read_chunk(std::nullopt, budget, sink);
  if (!read) return std::unexpected(read.error());
  return read->left_out;
}

std::expected<data::io::StreamedCounts, data::DataError> export_streamed_layer(const StreamedSource& src,
                                                                              const data::Dataset& layer,
                                                                              const std::filesystem::path& target,
                                                                              const data::Crs& crs) {
  return data::io::export_streamed_layer(ChunksOf(src), layer, target, crs);
}

std::expected<void, data::DataError> export_flatgeobuf_in_chunks(const StreamedSource& src, const std::string& name,
                                                                 data::GeometryKind kind,
                                                                 const std::vector<data::Field>& fields,
                                                                 const std::filesystem::path& target,
                                                                 uint64_t chunk_budget) {
  if (auto ok = refuse_unless_chunks(src); !ok) return ok;
  auto r = data::io::export_streamed_fgb(data::Dataset(name, kind, fields), target, data::Crs::wgs84(),
                                         traversal_of(src, chunk_budget));
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, data::DataError> export_geoparquet_in_chunks(const StreamedSource& src, data::GeometryKind kind,
                                                                 const std::vector<data::Field>& fields,
                                                                 const std::filesystem::path& target,
                                                                 uint64_t chunk_budget) {
  if (auto ok = refuse_unless_chunks(src); !ok) return ok;
  auto r = data::io::export_streamed_geoparquet(data::Dataset("", kind, fields), target,
                                                traversal_of(src, chunk_budget));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace tolvane::map::source
