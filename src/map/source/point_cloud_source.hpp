// A LAS or LAZ point cloud read in place: the file is read once when opened
// (at most 2,000,000 points spread evenly over it, in longitude/latitude) and
// every view is an even sample of the held points, so the file is never
// touched again.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {

class PointCloudSource final : public StreamedSource {
 public:
  static std::expected<std::shared_ptr<const PointCloudSource>, data::DataError> open(const std::string& path,
                                                                                     const std::string& name);
  static std::expected<std::shared_ptr<const PointCloudSource>, data::DataError> from_bytes(std::string_view bytes,
                                                                                           const std::string& name);

  SourceHeader header() const override { return info_; }
  // `second` of the answer is 0: points the reader left out are counted once,
  // in the header's notes.
  SourceResult read_view(const ViewQuery& q) const override;

  uint64_t left_out() const { return left_out_; }
  bool conversion_failed() const { return conversion_failed_; }

  PointCloudSource(SourceHeader info, std::vector<data::Feature> points, uint64_t left_out, bool conversion_failed)
      : info_(std::move(info)), points_(std::move(points)), left_out_(left_out), conversion_failed_(conversion_failed) {}

 private:
  SourceHeader info_;
  std::vector<data::Feature> points_;
  uint64_t left_out_ = 0;
  bool conversion_failed_ = false;
};

}  // namespace tolvane::map
