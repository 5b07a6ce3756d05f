#include "engine/cmd/clipboard/specs.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/enabled.hpp"
#include "engine/session.hpp"
#include "engine/sources/addresses.hpp"

namespace tolvane::engine::cmd::clipboard {
namespace {

constexpr std::array kSpecs = {
    CommandSpec{"edit.copy", "Copy", "Edit › Clipboard", "Mod+C", "{}", &enabled::needs_selection, &copy, false},
    CommandSpec{"edit.cut", "Cut", "Edit › Clipboard", "Mod+X", "{}", &enabled::needs_editable_selection, &cut, true},
    CommandSpec{"edit.paste", "Paste", "Edit › Clipboard", "Mod+V",
                R"~({"layer"?, "text"?: GeoJSON text (the copied features when omitted)})~",
                &enabled::needs_editable_feature_layer, &paste, true},
    CommandSpec{"edit.pasteSpecial", "Paste Special", "Edit › Clipboard", "",
                R"~({"name"?: string, "text"?: GeoJSON text (the copied features when omitted)})~", nullptr,
                &paste_special, true},
    CommandSpec{"layer.copyPath", "Copy Path", "Edit › Clipboard", "", R"~({"layer"?})~", &enabled::needs_active_layer,
                &copy_path, false},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

CommandResult copy_path(Session& s, const nlohmann::json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  std::optional<std::string> address;
  if (l->raster && l->raster->path) address = *l->raster->path;
  else if (l->dataset.source) address = *l->dataset.source;
  if (!address) return std::unexpected(fmt::format("{} isn't stored in a file", l->name));
  return nlohmann::json{{"text", engine::sources::redact_address(*address)}};
}

}  // namespace tolvane::engine::cmd::clipboard
