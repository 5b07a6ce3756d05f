#include "engine/cmd/registry.hpp"

#include "engine/cmd/inline_groups.hpp"
#include "engine/cmd/arcgis/commands.hpp"
#include "engine/cmd/clipboard/specs.hpp"
#include "engine/cmd/connections/specs.hpp"
#include "engine/cmd/earthdata/commands.hpp"
#include "engine/cmd/effects/specs.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/group/specs.hpp"
#include "engine/cmd/items/specs.hpp"
#include "engine/cmd/labels/specs.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/national_map/services.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/project/specs.hpp"
#include "engine/cmd/raster/specs.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/cmd/time/specs.hpp"
#include "engine/cmd/view/specs.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/cmd/workspace/specs.hpp"
#include "engine/cmd/zarr/commands.hpp"

namespace tolvane::engine::cmd {
namespace {

void append(std::vector<CommandSpec>& out, std::span<const CommandSpec> specs) {
  for (const auto& s : specs)
    if (s.run) out.push_back(s);
}

}  // namespace

// The order is the listing order and the dispatcher's scan order. Modules that
// have not arrived yet keep their place as comments.
std::vector<CommandSpec> all_specs() {
  std::vector<CommandSpec> out;
  out.reserve(560);
  append(out, project::specs());
  append(out, inline_group(InlineGroup::Imports));
  append(out, nav::specs());
  append(out, inline_group(InlineGroup::Places));
  append(out, tiles::specs());
  // service::specs (with service_group), s3::specs, sources::specs
  append(out, connections::specs());
  append(out, layer::specs());
  append(out, group::specs());
  append(out, inline_group(InlineGroup::LayerClipboard));
  append(out, raster::specs());
  append(out, inline_group(InlineGroup::Repair));
  append(out, zarr::specs());
  append(out, inline_group(InlineGroup::Cube));
  // select, edit
  append(out, clipboard::specs());
  append(out, labels::specs());
  // graphics, layout, report, presentation, notebook
  append(out, items::specs());
  // design
  append(out, workflows::specs());
  append(out, effects::specs());
  // imagery, deeplearning
  append(out, view::specs());
  append(out, workspace::specs());
  append(out, gp::specs());
  append(out, inline_group(InlineGroup::History));
  append(out, share::specs());  // the export commands
  append(out, inline_group(InlineGroup::Sql));
  // pg, gpkg, plugins, sharing, stac, portals, catalogs, webdata, embeddings
  append(out, earthdata::specs());
  append(out, arcgis::specs());
  // nldi
  append(out, national_map::specs());
  append(out, time::specs());
  return out;
}

}  // namespace tolvane::engine::cmd
