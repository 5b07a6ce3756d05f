#include "engine/cmd/connections/specs.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "engine/cmd/params.hpp"
#include "engine/connections/s3_sources.hpp"

namespace tolvane::engine::cmd::connections {
namespace {

CommandResult resolve_s3(Session& s, const nlohmann::json& params) {
  std::string source = params::get_str(params, "source").value_or(std::string());
  std::string id = params::get_str(params, "id").value_or(std::string());
  return s3_connections::choose_connection(s, source, id);
}

constexpr std::array kSpecs = {
    CommandSpec{"connection.resolveS3", "Choose S3 Connection", "Home › Add › Data Sources", "",
                R"~({"source": "a pending project S3 source address", "id": "a candidate saved connection id"} → {id, reopened, failed}: explicitly grants this bucket and opens only its waiting sources)~",
                nullptr, &resolve_s3, false},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::connections
