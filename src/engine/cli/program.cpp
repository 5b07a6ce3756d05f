#include "engine/cli/program.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/describe.hpp"
#include "engine/cli/browser.hpp"
#include "engine/cli/saved_secrets.hpp"
#include "engine/project_session.hpp"
#include "engine/session.hpp"
#include "engine/worldview.hpp"
#include "tiles/remote/range_fetcher.hpp"

namespace tolvane::engine::cli {

const char* const kUsage =
    "usage:\n"
    "  tolvane-cli commands | tools\n"
    "  tolvane-cli plugins [install <file|folder> | uninstall <id> | enable <id> | disable <id> | "
    "browse | get <id> | prepare <id>] [--registry URL]\n"
    "  tolvane-cli skills [add <SKILL.md|folder|.zip> | remove <name> | enable <name> | disable "
    "<name>]\n"
    "  tolvane-cli info <data>\n"
    "  tolvane-cli logo <out.png|out.ico|out.bmp> [--size N] [--canvas WxH --at X,Y (.bmp "
    "only)]\n"
    "  tolvane-cli render <data|project> <out.png> [--basemap NAME] [--tiles URL] [--width N] "
    "[--height N] [--dpi N] [--worldview auto|default|china]\n"
    "  tolvane-cli run [--sample] [--project P] [--data F]… --cmd 'id={json}'… [--save P] "
    "[--worldview auto|default|china]\n"
    "  tolvane-cli ask [--sample] [--project P] [--data F]… \"request\" [--provider P] [--model "
    "M] [--base-url URL] [--yes] [--save P]\n"
    "  tolvane-cli ask --models [--provider P]\n"
    "  tolvane-cli ask --login [--another-account] [--account CLIENT_ID] | --logout\n"
    "  tolvane-cli ask --accounts | --account CLIENT_ID | --remove-account CLIENT_ID\n"
    "  common options: --use-saved-secrets (use the connections, passwords, keys, ChatGPT "
    "sign-in and Earthdata Login token the Tarnwick app saved; reads the system keychain)\n"
    "  tolvane-cli mcp [--sample] [--project P] [--data F]… [--yes] [--attach [PORT] "
    "[--token-file FILE] [--timeout SECONDS (5-600)]]\n"
    "  tolvane-cli mcp-register [--client claude] [--name NAME] [--port PORT]\n";

namespace {

using Result = std::expected<void, std::string>;

std::string not_available(std::string_view what) {
  return fmt::format("{} is not available in this build", what);
}

// Runs a command the front end itself issues; one that is not built yet is
// said plainly rather than reported as an unknown command.
CommandResult front_end_command(Context& ctx, std::string_view id, const nlohmann::json& params) {
  if (!ctx.session.find_spec(id)) return std::unexpected(not_available(id));
  return run_command(ctx.session, ctx.io, id, params);
}

Result print_result_of(Context& ctx, std::string_view id) {
  auto r = front_end_command(ctx, id, nullptr);
  if (!r) return std::unexpected(r.error());
  print_json(ctx.io.out, *r);
  return {};
}

Result info(Context& ctx) {
  if (ctx.args.size() < 2) return std::unexpected(std::string("info needs a file"));
  if (!ctx.session.find_spec("info.project")) return std::unexpected(not_available("info"));
  if (auto r = open_input(ctx.session, ctx.io, ctx.args[1]); !r) return r;
  return print_result_of(ctx, "info.project");
}

// The full path of an existing .pmtiles or .mbtiles file the text names.
std::optional<std::string> local_tile_archive(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!lower.ends_with(".pmtiles") && !lower.ends_with(".mbtiles")) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(text, ec)) return std::nullopt;
  auto full = std::filesystem::absolute(text, ec);
  if (ec) return std::nullopt;
  return full.lexically_normal().string();
}

Result render(Context& ctx) {
  if (ctx.args.size() < 3) return std::unexpected(std::string("render needs <input> <out.png>"));
  if (!ctx.session.find_spec("share.exportMap")) return std::unexpected(not_available("render"));
  const std::string& input = ctx.args[1];
  const std::string& output = ctx.args[2];
  if (auto r = open_input(ctx.session, ctx.io, input); !r) return r;
  if (auto name = option_value(ctx.args, "--basemap")) {
    // A local PMTiles or MBTiles archive becomes the map's tile basemap;
    // anything else names a built-in basemap.
    if (auto archive = local_tile_archive(*name)) {
      if (auto r = front_end_command(ctx, "map.addTiles", {{"url", *archive}, {"replace", true}}); !r)
        return std::unexpected(r.error());
    } else if (auto r = front_end_command(ctx, "map.basemap", {{"name", *name}}); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto url = option_value(ctx.args, "--tiles"))
    if (auto r = front_end_command(ctx, "map.addTiles", {{"url", *url}}); !r)
      return std::unexpected(r.error());
  ctx.session.viewport_width = std::clamp(number_option(ctx.args, "--width").value_or(1600), 16.0, 8000.0);
  ctx.session.viewport_height = std::clamp(number_option(ctx.args, "--height").value_or(900), 16.0, 8000.0);
  if (!project::is_project_or_package_path(input))
    if (auto r = front_end_command(ctx, "map.zoomFull", nullptr); !r)
      return std::unexpected(r.error());
  double dpi = number_option(ctx.args, "--dpi").value_or(96.0);
  auto r = front_end_command(ctx, "share.exportMap", {{"path", output}, {"dpi", dpi}});
  if (!r) return std::unexpected(r.error());
  print_json(ctx.io.out, *r);
  return {};
}

// Deeper nesting than any command reads is refused before parsing, so hostile
// input cannot exhaust the stack.
bool nesting_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > 512) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string reader_message(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (what.substr(0, 1) == "[") {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// The portal's sign-in page goes to the browser, or its address to the user.
void offer_sign_in_page(const Streams& io, const nlohmann::json& result) {
  if (!result.is_object() || !result.contains("url") || !result["url"].is_string()) return;
  const std::string& url = result["url"].get_ref<const std::string&>();
  if (open_in_browser(url)) return;
  io.err << "tolvane-cli: open this address in a browser to sign in: " << url << '\n';
  io.err.flush();
}

Result run(Context& ctx) {
  const Streams io = ctx.io;
  ctx.session.progress = [io](std::string_view label, double fraction) {
    show_progress(io, label, fraction);
  };
  if (auto r = apply_data_options(ctx.session, ctx.io, ctx.args); !r) return r;
  for (size_t i = 0; i + 1 < ctx.args.size(); ++i) {
    if (ctx.args[i] != "--cmd") continue;
    auto option = parse_command_option(ctx.args[i + 1]);
    if (!option) return std::unexpected(option.error());
    auto r = run_command(ctx.session, ctx.io, option->id, option->params);
    if (!r) return std::unexpected(r.error());
    if (!r->is_null()) print_json(ctx.io.out, *r);
    if (option->id == "arcgis.signIn") offer_sign_in_page(ctx.io, *r);
  }
  if (auto path = option_value(ctx.args, "--save")) {
    if (ctx.session.find_spec("project.saveAs")) {
      if (auto r = front_end_command(ctx, "project.saveAs", {{"path", *path}}); !r)
        return std::unexpected(r.error());
    } else if (auto r = save_project_from(ctx.session, *path); !r) {
      return std::unexpected(fmt::format("project.saveAs: {}", r.error()));
    }
  }
  return {};
}

}  // namespace

std::expected<CommandOption, std::string> parse_command_option(std::string_view spec) {
  CommandOption option{std::string(spec), nullptr};
  if (size_t eq = spec.find('='); eq != std::string_view::npos) {
    option.id = std::string(spec.substr(0, eq));
    std::string_view text = spec.substr(eq + 1);
    if (nesting_too_deep(text))
      return std::unexpected(fmt::format("{}: bad JSON: nesting deeper than 512 levels", option.id));
    try {
      option.params = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(fmt::format("{}: bad JSON: {}", option.id, reader_message(e)));
    }
  }
  return option;
}

Result run_subcommand(Context& ctx) {
  const std::string& w = ctx.word;
  if (w == "commands") return print_result_of(ctx, "info.commands");
  if (w == "tools") {
    if (ctx.session.find_spec("gp.tools")) return print_result_of(ctx, "gp.tools");
    // Until the engine has its own listing command, the registry answers.
    print_json(ctx.io.out, analysis::tool_listing());
    return {};
  }
  if (w == "info") return info(ctx);
  if (w == "render") return render(ctx);
  if (w == "run") return run(ctx);
  // These subsystems are not part of this build; say so rather than pretend.
  if (w == "ask" || w == "mcp" || w == "plugins" || w == "skills" || w == "logo" ||
      w == "mcp-register")
    return std::unexpected(not_available(w));
  return std::unexpected(fmt::format("unknown subcommand '{}'", w));
}

int main(const Args& args, const Streams& io, std::shared_ptr<data::secrets::SecretStore> credentials) {
  if (args.empty()) {
    io.err << kUsage;
    io.err.flush();
    return 2;
  }
  // Files read by web address fetch their byte ranges on the tile fetcher threads.
  tiles::remote::install_range_fetcher();
  // Plugins: none can be installed in this build, so there is nothing to load;
  // a plugin asked for by path cannot be loaded and ends the run.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--plugin") continue;
    io.err << "tolvane-cli: " << args[i + 1] << ": plugins are not available in this build\n";
    io.err.flush();
    return 1;
  }

  std::string view = option_value(args, "--worldview").value_or("auto");
  if (view == "auto") {
    worldview::set(worldview::resolve_auto() ? worldview::Worldview::China
                                             : worldview::Worldview::Default);
  } else if (auto w = worldview::parse(view)) {
    worldview::set(*w);
  } else {
    io.err << "tolvane-cli: --worldview " << view << ": expected auto, default or china\n";
    io.err.flush();
    return 2;
  }

  Session session(Project::create("Untitled"));
  if (has_flag(args, "--use-saved-secrets")) (void)use_saved_secrets(session, std::move(credentials), io.err);

  Context ctx{args.front(), args, session, io};
  auto r = run_subcommand(ctx);
  if (!r) {
    io.err << "tolvane-cli: " << r.error() << '\n';
    io.err.flush();
    return 1;
  }
  return 0;
}

}  // namespace tolvane::engine::cli
