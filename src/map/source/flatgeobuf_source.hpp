// A FlatGeobuf file read in place: the header is read when it opens; each
// view reopens the bytes and reads only the features its box meets, through
// the packed R-tree when the file has one, an even sample when the box holds
// more than the view may take.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/reproject.hpp"
#include "data/error.hpp"
#include "data/formats/flatgeobuf/reader.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {

class FgbSource final : public StreamedSource {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  using Remote = std::shared_ptr<data::remote::RemoteFile>;
  // A local path, the whole file in memory, or a file by web address.
  using Data = std::variant<std::string, Bytes, Remote>;

  static std::expected<std::shared_ptr<const FgbSource>, data::DataError> open_file(const std::string& path,
                                                                                    const std::string& layer);
  static std::expected<std::shared_ptr<const FgbSource>, data::DataError> from_bytes(Bytes bytes,
                                                                                     const std::string& layer);
  // A file by web address; one without a spatial index is refused. May fail
  // with the waiting error: run it as a read job.
  static std::expected<std::shared_ptr<const FgbSource>, data::DataError> open_address(Remote file,
                                                                                       const std::string& layer);

  SourceHeader header() const override { return info_; }
  SourceResult read_view(const ViewQuery& q) const override;
  bool can_read_chunks() const override { return !std::holds_alternative<Remote>(data_); }
  std::expected<ChunkRead, data::DataError> read_chunk(const std::optional<geom::Extent>& box, uint64_t budget,
                                                       const ChunkSink& sink) const override;
  std::shared_ptr<data::remote::RemoteFile> remote_file() const override;
  bool indexed() const { return indexed_; }

  FgbSource(Data data, SourceHeader info, std::vector<int> column_map, data::crs::CrsTransform crs, bool indexed)
      : data_(std::move(data)), info_(std::move(info)), column_map_(std::move(column_map)), crs_(std::move(crs)),
        indexed_(indexed) {}

 private:
  static std::expected<std::shared_ptr<const FgbSource>, data::DataError> open(Data data, const std::string& layer);
  SourceResult read_remote_view(const ViewQuery& q) const;
  Data data_;
  SourceHeader info_;
  std::vector<int> column_map_;
  data::crs::CrsTransform crs_;
  bool indexed_ = false;
};

}  // namespace tolvane::map
