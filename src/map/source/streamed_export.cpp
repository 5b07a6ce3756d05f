#include "map/source/streamed_export.hpp"

#include "data/formats/flatgeobuf/writer.hpp"
#include "data/formats/parquet/geoparquet_write.hpp"
#include "data/io/atomic_write.hpp"

namespace tolvane::map::source {

std::expected<void, data::DataError> export_flatgeobuf_in_chunks(const StreamedSource& src, const std::string& name,
                                                                 data::GeometryKind kind,
                                                                 const std::vector<data::Field>& fields,
                                                                 const std::filesystem::path& target,
                                                                 uint64_t chunk_budget) {
  if (!src.can_read_chunks())
    return std::unexpected(data::DataError::unsupported_file_type("a source that can't be read a chunk at a time"));
  auto r = data::io::write_atomically_with<data::DataError>(target, [&](data::io::BufferedWriter& w) -> std::expected<void, data::DataError> {
    data::fgb::ByteSink out = [&w](std::span<const uint8_t> b) -> std::expected<void, std::string> {
      auto put = w.write(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      if (!put) return std::unexpected(put.error().message.empty() ? put.error().code.message() : put.error().message);
      return {};
    };
    data::fgb::FeatureFeed feed = [&](const data::fgb::FeatureSink& sink) -> std::expected<void, data::DataError> {
      auto read = src.read_chunk(std::nullopt, chunk_budget, sink);
      if (!read) return std::unexpected(read.error());
      return {};
    };
    auto written = data::fgb::write_features(name, kind, fields, data::Crs::wgs84(), out, feed);
    if (!written) return std::unexpected(written.error());
    return {};
  });
  if (r) return {};
  if (auto* e = std::get_if<data::DataError>(&r.error())) return std::unexpected(*e);
  const auto& fe = std::get<data::io::FileError>(r.error());
  return std::unexpected(data::DataError::from_io(
      data::IoError{fe.code, fe.message.empty() ? std::nullopt : std::optional<std::string>(fe.message), false}));
}

std::expected<void, data::DataError> export_geoparquet_in_chunks(const StreamedSource& src, data::GeometryKind kind,
                                                                 const std::vector<data::Field>& fields,
                                                                 const std::filesystem::path& target,
                                                                 uint64_t chunk_budget) {
  if (!src.can_read_chunks())
    return std::unexpected(data::DataError::unsupported_file_type("a source that can't be read a chunk at a time"));
  auto r = data::io::write_atomically_with<data::DataError>(target, [&](data::io::BufferedWriter& w) {
    data::parquet::ByteSink out = [&w](std::span<const uint8_t> b) -> std::expected<void, std::string> {
      auto put = w.write(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      if (!put) return std::unexpected(put.error().message.empty() ? put.error().code.message() : put.error().message);
      return {};
    };
    data::parquet::FeatureFeed feed = [&](const data::parquet::FeatureSink& sink) -> std::expected<void, data::DataError> {
      auto read = src.read_chunk(std::nullopt, chunk_budget, sink);
      if (!read) return std::unexpected(read.error());
      return {};
    };
    return data::parquet::write_geoparquet_chunks(kind, fields, out, feed);
  });
  if (r) return {};
  if (auto* e = std::get_if<data::DataError>(&r.error())) return std::unexpected(*e);
  const auto& fe = std::get<data::io::FileError>(r.error());
  return std::unexpected(data::DataError::from_io(
      data::IoError{fe.code, fe.message.empty() ? std::nullopt : std::optional<std::string>(fe.message), false}));
}

}  // namespace tolvane::map::source
