// A GeoParquet file read in place. Opening reads the footer and the "geo"
// metadata (or finds the geometry column by its usual names) and describes
// the layer; each view reads the footer again, skips row groups and rows by
// the bounding-box covering when the file has one, and decodes only the
// rows it keeps, a row group and a column at a time.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/reproject.hpp"
#include "data/error.hpp"
#include "data/formats/parquet/reader.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {

class GeoParquetSource final : public StreamedSource {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  using Remote = std::shared_ptr<data::remote::RemoteFile>;
  // A local path, the whole file in memory, or a file by web address.
  using Data = std::variant<std::string, Bytes, Remote>;

  static std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> open_file(const std::string& path,
                                                                                           const std::string& name);
  static std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> open_bytes(Bytes bytes,
                                                                                            const std::string& name);
  // A file by web address; one without a bounding-box covering is refused.
  // May fail with the waiting error: run it as a read job.
  static std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> open_address(Remote file,
                                                                                              const std::string& name);

  SourceHeader header() const override { return info_; }
  // `second` of the answer counts the rows passed over because their
  // geometry could not be read or placed.
  SourceResult read_view(const ViewQuery& q) const override;
  bool can_read_chunks() const override { return !std::holds_alternative<Remote>(data_); }
  std::shared_ptr<data::remote::RemoteFile> remote_file() const override;
  std::expected<ChunkRead, data::DataError> read_chunk(const std::optional<geom::Extent>& box, uint64_t budget,
                                                       const ChunkSink& sink) const override;
  bool indexed() const { return covering_.has_value(); }

  struct Layout {
    size_t geometry_column = 0;
    std::optional<std::array<size_t, 4>> covering;  // xmin, ymin, xmax, ymax leaves
    std::vector<size_t> field_columns;
  };
  GeoParquetSource(Data data, SourceHeader info, Layout layout, data::crs::CrsTransform crs)
      : data_(std::move(data)), info_(std::move(info)), geometry_column_(layout.geometry_column),
        covering_(layout.covering), field_columns_(std::move(layout.field_columns)), crs_(std::move(crs)) {}

 private:
  static std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> open(Data data,
                                                                                      const std::string& name);
  // The geometry and field columns of a group's masked rows.
  struct Rows {
    data::parquet::ColumnRows geometry;
    std::vector<data::parquet::ColumnRows> fields;
    std::vector<std::optional<double>> factors;  // decimal scaling per field
  };
  std::expected<void, std::string> check_layout(const data::parquet::File& f) const;
  std::expected<Rows, std::string> read_rows(const data::parquet::ByteSource& src, const data::parquet::File& f,
                                             size_t group, std::span<const uint8_t> mask, uint64_t kept) const;
  // The row's geometry in longitude/latitude; none for a null one, and none
  // with `passed_over` set when it can't be read or placed.
  std::optional<data::Geometry> row_geometry(const Rows& rows, size_t i, bool& passed_over) const;
  std::vector<data::Value> row_values(const data::parquet::File& f, const Rows& rows, size_t i) const;
  Data data_;
  SourceHeader info_;
  size_t geometry_column_ = 0;
  std::optional<std::array<size_t, 4>> covering_;
  std::vector<size_t> field_columns_;
  data::crs::CrsTransform crs_;
};

}  // namespace tolvane::map
