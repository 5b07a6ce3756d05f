#include "engine/cli/front_end.hpp"

#include <atomic>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/project.hpp"
#include "engine/project_session.hpp"
#include "engine/redaction.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cli {
namespace {

std::atomic<bool> g_progress_line_open{false};
std::atomic<int> g_last_progress_tenth{-1};

}  // namespace

CommandResult run_command(Session& s, const Streams& io, std::string_view id,
                          const nlohmann::json& params) {
  const uint64_t before = s.notice_count;
  CommandResult result = s.run(id, params);
  end_progress(io);

  // The error keeps its advice; only what could be a secret the command was
  // given (a password, a key in an address) is taken out before it is shown.
  std::optional<std::string> error, clean, shown;
  if (!result) {
    error = result.error();
    clean = redaction::sanitize(*error);
    shown = redaction::redact_secrets(*error);
  }
  uint64_t added = s.notice_count >= before ? s.notice_count - before : 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(added, s.notices.size()));
  for (size_t i = s.notices.size() - n; i < s.notices.size(); ++i) {
    const Notice& notice = s.notices[i];
    if (error && (notice.text == *error || notice.text == *clean || notice.text == *shown)) continue;
    io.err << "tolvane-cli: " << (notice.error ? "error: " : "") << notice.text << '\n';
  }
  io.err.flush();
  if (!result) return std::unexpected(fmt::format("{}: {}", id, *shown));
  return result;
}

std::expected<void, std::string> open_input(Session& s, const Streams& io, std::string_view path) {
  nlohmann::json params = {{"path", std::string(path)}};
  std::string_view id = project::is_project_or_package_path(path) ? "project.open" : "layer.addData";
  if (id == "project.open" && !s.find_spec(id) && project::is_project_path(path)) {
    const uint64_t before = s.notice_count;
    auto r = open_project_into(s, std::string(path));
    if (!r) return std::unexpected(fmt::format("{}: {}", id, r.error()));
    uint64_t added = s.notice_count - before;
    size_t n = static_cast<size_t>(std::min<uint64_t>(added, s.notices.size()));
    for (size_t i = s.notices.size() - n; i < s.notices.size(); ++i)
      io.err << "tolvane-cli: " << s.notices[i].text << '\n';
    io.err.flush();
    return {};
  }
  if (!s.find_spec(id)) return std::unexpected(fmt::format("{} is not available in this build", id));
  auto r = run_command(s, io, id, params);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> apply_data_options(Session& s, const Streams& io,
                                                    const Args& args) {
  if (has_flag(args, "--sample")) {
    if (!s.find_spec("project.sample"))
      return std::unexpected(std::string("project.sample is not available in this build"));
    if (auto r = run_command(s, io, "project.sample", nullptr); !r)
      return std::unexpected(r.error());
  }
  if (auto project = option_value(args, "--project"))
    if (auto r = open_input(s, io, *project); !r) return r;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--data")
      if (auto r = open_input(s, io, args[i + 1]); !r) return r;
  return {};
}

void print_json(std::ostream& out, const nlohmann::json& value) {
  out << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  out.flush();
}

void show_progress(const Streams& io, std::string_view label, double fraction) {
  double percent = fraction * 100.0;
  if (!(percent >= 0.0)) percent = 0.0;  // NaN counts as nothing done
  if (percent > 100.0) percent = 100.0;
  const double shown = std::nearbyint(percent);  // ties to even
  if (io.err_is_console) {
    io.err << '\r' << label << ": " << shown << '%';
    if (fraction < 1.0) {
      g_progress_line_open = true;
    } else {
      io.err << '\n';
      g_progress_line_open = false;
    }
    io.err.flush();
    return;
  }
  if (fraction >= 1.0) {
    g_last_progress_tenth = -1;
    io.err << label << ": " << shown << "%\n";
    io.err.flush();
    return;
  }
  int tenth = std::min(9, static_cast<int>(percent / 10.0));
  if (g_last_progress_tenth.exchange(tenth) == tenth) return;
  io.err << label << ": " << shown << "%\n";
  io.err.flush();
}

void end_progress(const Streams& io) {
  if (g_progress_line_open.exchange(false)) {
    io.err << '\n';
    io.err.flush();
  }
  g_last_progress_tenth = -1;
}

std::optional<std::string> option_value(const Args& args, std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

std::optional<double> number_option(const Args& args, std::string_view name) {
  auto v = option_value(args, name);
  if (!v) return std::nullopt;
  auto x = data::text::parse_number(*v);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

bool has_flag(const Args& args, std::string_view name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

}  // namespace tolvane::engine::cli
