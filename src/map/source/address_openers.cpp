#include "map/source/address_openers.hpp"

#include <fmt/format.h>

#include "data/s3/saved_address.hpp"
#include "data/source/remote_file.hpp"
#include "map/source/flatgeobuf_source.hpp"
#include "map/source/geoparquet_source.hpp"

namespace tolvane::map::source {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view path_of(std::string_view address) { return address.substr(0, address.find_first_of("?#")); }

}  // namespace

bool is_remote_streamable_address(std::string_view address) {
  // A saved storage address is judged by the address it holds.
  const std::string lower = lower_ascii(data::s3_address::target_of(address));
  if (!lower.starts_with("https://") && !lower.starts_with("http://") && !lower.starts_with("s3://")) return false;
  std::string_view path = path_of(lower);
  return path.ends_with(".fgb") || path.ends_with(".parquet") || path.ends_with(".geoparquet");
}

std::string layer_name_of_address(std::string_view address) {
  std::string_view path = path_of(address);
  std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = segment.rfind('.');
  if (dot == 0) return "layer";
  if (dot != std::string_view::npos) segment = segment.substr(0, dot);
  return segment.empty() ? std::string("layer") : std::string(segment);
}

std::expected<SharedSource, data::DataError> open_address_layer(std::shared_ptr<data::remote::RemoteFile> file) {
  const std::string address = file->address();
  const std::string name = layer_name_of_address(address);
  const std::string path = lower_ascii(path_of(address));
  if (path.ends_with(".fgb")) {
    auto src = FgbSource::open_address(std::move(file), name);
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  if (path.ends_with(".parquet") || path.ends_with(".geoparquet")) {
    auto src = GeoParquetSource::open_address(std::move(file), name);
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  return std::unexpected(data::DataError::unsupported_file_type(
      fmt::format("{}: only FlatGeobuf and GeoParquet are read in place by address", address)));
}

std::expected<SharedSource, data::DataError> open_address(const std::string& address) {
  auto file = data::remote::RemoteFile::shared(address);
  return data::remote::run_read_job<SharedSource>(file, [file] { return open_address_layer(file); });
}

void open_address_in_background(const std::string& address,
                                std::function<void(std::expected<SharedSource, data::DataError>)> done) {
  auto file = data::remote::RemoteFile::shared(address);
  auto read = std::make_shared<data::remote::Read<SharedSource>>([file] { return open_address_layer(file); });
  data::remote::read_job_pass<SharedSource>(file, std::move(read), std::move(done), data::remote::next_job_id(), 0);
}

SourceResult read_view_fetching(const SharedSource& source, const ViewQuery& q) {
  auto file = source->remote_file();
  if (!file) return source->read_view(q);
  auto answer = data::remote::run_read_job<ViewFeatures>(file, [source, q]() -> std::expected<ViewFeatures, data::DataError> {
    auto r = source->read_view(q);
    if (!r) return std::unexpected(data::DataError::message(r.error()));
    return std::move(*r);
  });
  if (!answer) return std::unexpected(answer.error().fmt());
  return std::move(*answer);
}

}  // namespace tolvane::map::source
