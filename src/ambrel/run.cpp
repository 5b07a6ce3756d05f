#include "ambrel/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "ambrel/runner.hpp"
#include "ambrel/text.hpp"
#include "data/io/import.hpp"
#include "data/raster/open.hpp"
#include "data/utf8.hpp"

namespace tolvane::ambrel {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

std::atomic<uint64_t> g_folder_counter{0};

std::expected<void, std::string> write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(e)));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::optional<std::vector<uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The extension after the last dot when that dot is not the first character.
std::optional<std::string_view> extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const ProducedFile* find_output(const std::vector<ProducedFile>& files, const std::string& expected) {
  for (const auto& f : files)
    if (f.first == expected) return &f;
  std::string_view want = stem(expected);
  for (const auto& f : files) {
    auto ext = extension(f.first);
    if (!ext || stem(f.first) != want) continue;
    if (*ext == "dbf" || *ext == "shx" || *ext == "prj") continue;
    return &f;
  }
  return nullptr;
}

std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Coordinates beyond these can't be longitude and latitude.
bool beyond_lon_lat(const geom::Extent& box) {
  return box.min_x < -180.5 || box.max_x > 180.5 || box.min_y < -90.5 || box.max_y > 90.5;
}

}  // namespace

std::expected<fs::path, std::string> make_work_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(fmt::format("can't create a scratch folder: {}", ec.message()));
  auto since = std::chrono::system_clock::now().time_since_epoch();
  uint64_t nanos = since.count() < 0
                       ? 0
                       : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                               1'000'000'000);
  const long pid = static_cast<long>(::getpid());
  std::string last_error;
  for (unsigned attempt = 0; attempt < kFolderAttempts; ++attempt) {
    uint64_t n = g_folder_counter.fetch_add(1);
    fs::path folder = temp / fmt::format("tolvane-gp-{}-{}-{}", pid, nanos, n);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    int e = errno;
    last_error = std::strerror(e);
    if (e != EEXIST) return std::unexpected(fmt::format("can't create a scratch folder: {}", last_error));
  }
  return std::unexpected(fmt::format("can't create a scratch folder: {}", last_error));
}

std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::string> argument_texts(const std::vector<AmbrelArg>& args, std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  const char sep = folder.find('\\') != std::string_view::npos && folder.find('/') == std::string_view::npos ? '\\' : '/';
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) {
    std::string value;
    if (const auto* refs = std::get_if<std::vector<AmbrelFileRef>>(&a.value)) {
      for (size_t i = 0; i < refs->size(); ++i) {
        if (i) value += ';';
        const auto& r = (*refs)[i];
        if (r.in_folder) value += fmt::format("{}{}{}", folder, sep, r.name);
        else value += r.name;
      }
    } else {
      value = value_text(std::get<json>(a.value));
    }
    out.push_back(fmt::format("--{}={}", a.name, value));
  }
  return out;
}

std::vector<ProducedFile> list_output_files(const fs::path& folder, const AmbrelJob& job) {
  std::vector<ProducedFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Links are passed over: what the run hands back stays inside its folder.
    auto st = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(st)) continue;
    std::string name = lossy_utf8(it->path().filename().string());
    bool input = false;
    for (const auto& f : job.input_files)
      if (f.first == name) input = true;
    if (input) continue;
    auto bytes = read_file(it->path());
    if (!bytes) continue;
    out.emplace_back(std::move(name), std::move(*bytes));
  }
  return out;
}

std::optional<std::string> text_message(std::string_view display, std::string_view bytes) {
  std::string text = lossy_utf8(bytes);
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      size_t close = text.find('>', i + 1);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    if (text[i] == '>') continue;
    plain += text[i];
  }
  std::string joined;
  size_t kept = 0;
  for (const auto& line : split_lines(plain)) {
    auto t = trim_unicode(line);
    if (t.empty()) continue;
    if (kept == kTextLines) break;
    if (kept++) joined += '\n';
    joined += t;
  }
  if (kept == 0) return std::nullopt;
  return fmt::format("{}:\n{}", display, joined);
}

analysis::ToolResult read_outputs(const AmbrelJob& job, std::vector<ProducedFile> files,
                                  const std::vector<std::string>& lines, const fs::path& folder,
                                  const data::crs::Projection& projection) {
  std::vector<std::string> kept;
  for (const auto& l : lines) {
    auto t = trim_unicode(l);
    if (!t.empty()) kept.emplace_back(t);
  }
  std::optional<json> result_object;
  if (!kept.empty()) {
    auto doc = json::parse(kept.back(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
      result_object = std::move(doc);
      kept.pop_back();
    }
  }
  analysis::ToolResult result;
  result.output.kind = analysis::ToolResultOutput::Kind::Outputs;
  auto& messages = result.messages;
  messages = job.notes;
  for (size_t i = 0; i < kept.size() && i < kMessageLines; ++i) messages.push_back(kept[i]);

  auto& items = result.output.items;
  for (const auto& expected : job.outputs) {
    const ProducedFile* file = find_output(files, expected.file_name);
    if (!file) continue;
    const std::string& display = expected.display_name;
    std::string ext = ascii_lower(extension(file->first).value_or(""));
    std::optional<data::Dataset> vector;
    if (ext == "geojson" || ext == "csv" || ext == "json") {
      auto read = data::io::read_layer_bytes(file->first, as_text(file->second));
      if (read) {
        vector = std::move(read->dataset);
      } else if (ext == "json") {
        if (auto m = text_message(display, as_text(file->second))) messages.push_back(std::move(*m));
        continue;
      } else {
        messages.push_back(fmt::format("{}: {}", display, read.error().fmt()));
        continue;
      }
    } else if (ext == "shp") {
      auto read = data::io::read_vector_file(folder / file->first);
      if (!read) {
        messages.push_back(fmt::format("{}: {}", display, read.error().fmt()));
        continue;
      }
      vector = std::move(read->dataset);
    } else if (ext == "tif" || ext == "tiff" || ext == "asc") {
      auto raster = data::raster::open_path(file->first, file->second);
      if (!raster) {
        messages.push_back(fmt::format("{}: {}", display, raster.error().fmt()));
        continue;
      }
      analysis::OutputItem item;
      item.kind = analysis::OutputItem::Kind::Raster;
      item.raster_name = display;
      item.raster_file = file->first;
      item.geotiff = file->second;
      items.push_back(std::move(item));
      continue;
    } else if (ext == "txt" || ext == "htm" || ext == "html") {
      if (auto m = text_message(display, as_text(file->second))) messages.push_back(std::move(*m));
      continue;
    } else {
      messages.push_back(fmt::format("{}: wrote a .{} file, which Tarnwick can't open as a layer", display,
                                     extension(file->first).value_or("")));
      continue;
    }

    data::Dataset& ds = *vector;
    ds.name = display;
    if (job.working_crs.kind != data::Crs::Kind::Wgs84) {
      geom::Extent box;
      for (const auto& f : ds.features())
        if (f.geometry) {
          auto b = data::geometry::bbox(*f.geometry);
          if (b.is_valid()) box.merge(b);
        }
      if (box.is_valid() && beyond_lon_lat(box)) {
        uint64_t lost = 0;
        for (auto& f : ds.features_mut())
          if (f.geometry && !reproject_inverse(*f.geometry, projection)) {
            f.geometry.reset();
            ++lost;
          }
        if (lost > 0)
          messages.push_back(fmt::format(
              "{}: {} features couldn't be converted to longitude/latitude and have no geometry", display, lost));
      }
    }
    bool has_geometry = false;
    for (const auto& f : ds.features())
      if (f.geometry) {
        has_geometry = true;
        break;
      }
    analysis::OutputItem item;
    item.kind = has_geometry ? analysis::OutputItem::Kind::Layer : analysis::OutputItem::Kind::Table;
    item.dataset = std::move(ds);
    items.push_back(std::move(item));
  }

  if (result_object) {
    for (const auto& [key, value] : result_object->items()) {
      if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        bool names_output = false;
        for (const auto& o : job.outputs)
          if (s == o.file_name || s.ends_with("/" + o.file_name) || s.ends_with("\\" + o.file_name))
            names_output = true;
        if (names_output) continue;
      }
      std::string text = value_text(value);
      text = std::string(data::utf8::first_chars(text, kResultChars));
      messages.push_back(fmt::format("{}: {}", label_from_name(key), text));
    }
  }
  if (items.empty() && messages.empty()) messages.push_back(fmt::format("{} finished without output", job.tool_label));
  return result;
}

analysis::ToolOutcome execute_job(const AmbrelJob& job, const data::crs::Projection& projection) {
  auto folder = make_work_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  struct RemoveFolder {
    fs::path path;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove{*folder};
  for (const auto& [name, bytes] : job.input_files) {
    fs::path path = *folder / name;
    if (auto w = write_file(path, bytes); !w)
      return std::unexpected(fmt::format("can't write {}: {}", path.string(), w.error()));
  }
  auto args = argument_texts(job.args, lossy_utf8(folder->string()));
  auto lines = invoke_runner(job.tool_id, args, *folder);
  if (!lines) return std::unexpected(std::move(lines.error()));
  auto files = list_output_files(*folder, job);
  return read_outputs(job, std::move(files), *lines, *folder, projection);
}

analysis::ToolOutcome run_tool(const analysis::ToolSpec& tool, const analysis::InputProvider& provider,
                               const json& params) {
  auto prepared = prepare_job(tool, provider, params);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto out = execute_job(prepared->job, prepared->projection);
  if (!out) return std::unexpected(fmt::format("{}: {}", tool.label, out.error()));
  return out;
}

}  // namespace tolvane::ambrel
