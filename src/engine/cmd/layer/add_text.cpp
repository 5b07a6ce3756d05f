// Delimited-text options shared by the add commands, the delimited file read
// behind layer.addData, and layer.addDataText: a file given as text in the
// parameters, read as the kind its file name names.
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/crs/crs.hpp"
#include "data/formats/spreadsheet/read.hpp"
#include "data/utf8.hpp"
#include "data/io/import.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kDelimitedLimit = 268'435'456;  // 256 MiB

std::optional<std::string> trimmed(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string t(data::text::trim(it->get_ref<const std::string&>()));
  if (t.empty()) return std::nullopt;
  return t;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && data::text::iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

// Decoded delimited text into one layer named after the file's stem; the
// decoder's note, when there is one, follows the reader's notes.
std::expected<data::io::ImportedLayer, std::string> read_delimited_bytes(std::string_view name,
                                                                         std::string_view bytes,
                                                                         const data::csv::DelimitedOptions& options) {
  auto decoded = data::io::decode_text_lossy(name, bytes);
  if (!decoded) return std::unexpected(decoded.error().fmt());
  auto layer = data::csv::read_dataset(decoded->text(), data::io::layer_name_of(name), options);
  if (!layer) return std::unexpected(fmt::format("{}: {}", name, layer.error().fmt()));
  if (decoded->note) layer->notes.push_back(*decoded->note);
  return std::move(*layer);
}

}  // namespace

std::expected<std::optional<char>, std::string> parse_delimiter(const std::optional<std::string>& text) {
  if (!text) return std::optional<char>{};
  const std::string& t = *text;
  if (t.size() == 1) {
    auto c = static_cast<unsigned char>(t[0]);
    if (c == '\t' || (c < 128 && c != '\n' && c != '\r' && c != '"')) return std::optional<char>{t[0]};
  }
  if (t == "\\t" || t == "tab") return std::optional<char>{'\t'};
  return std::unexpected(fmt::format("delimiter '{}': give one character, such as ; or \\t", t));
}

std::expected<std::optional<data::csv::DelimitedOptions>, std::string> delimited_options(const json& params) {
  using Out = std::optional<data::csv::DelimitedOptions>;
  if (!params.is_object()) return Out{};
  data::csv::DelimitedOptions o;
  o.x = trimmed(params, "x");
  o.y = trimmed(params, "y");
  o.wkt = trimmed(params, "wkt");
  auto crs_text = trimmed(params, "crs");
  std::optional<std::string> delimiter;
  if (auto it = params.find("delimiter"); it != params.end() && it->is_string()) delimiter = it->get<std::string>();
  if (!o.x && !o.y && !o.wkt && !crs_text && !delimiter) return Out{};
  if (crs_text) {
    auto crs = data::Crs::parse(*crs_text);
    if (!crs) return std::unexpected(crs.error());
    o.crs = *crs;
  }
  auto d = parse_delimiter(delimiter);
  if (!d) return std::unexpected(d.error());
  o.delimiter = *d;
  return Out{std::move(o)};
}

bool is_delimited_text_path(std::string_view name) {
  return ends_with_ci(name, ".csv") || ends_with_ci(name, ".tsv") || ends_with_ci(name, ".txt");
}

std::expected<std::optional<data::io::ImportedLayer>, std::string> read_delimited_file(const json& params,
                                                                                     const std::string& path) {
  using Out = std::optional<data::io::ImportedLayer>;
  if (!is_delimited_text_path(path)) return Out{};
  auto options = delimited_options(params);
  if (!options) return std::unexpected(options.error());
  if (!*options) return Out{};
  auto bytes = read_whole_file(path, kDelimitedLimit);
  if (!bytes) return std::unexpected(bytes.error());
  auto layer = read_delimited_bytes(path, *bytes, **options);
  if (!layer) return std::unexpected(layer.error());
  return Out{std::move(*layer)};
}

std::expected<data::io::ImportedLayer, std::string> read_spreadsheet_bytes(const json& params, const std::string& path,
                                                                          std::string_view bytes) {
  std::string base = fs::path(path).stem().string();
  if (base.empty() || !data::utf8::is_valid(base)) base = "sheet";
  auto options = delimited_options(params);
  if (!options) return std::unexpected(options.error());
  auto layer = data::spreadsheet::read_layer(bytes, base, trimmed(params, "layer"),
                                             options->value_or(data::csv::DelimitedOptions{}));
  if (!layer) return std::unexpected(fmt::format("{}: {}", path, layer.error()));
  return layer;
}

CommandResult add_spreadsheet_bytes(Session& s, const json& params, const std::string& path, std::string_view bytes) {
  auto layer = read_spreadsheet_bytes(params, path, bytes);
  if (!layer) return std::unexpected(layer.error());
  if (!layer->dataset.source) layer->dataset.source = path;
  return add_dataset(s, params, std::move(layer->dataset), layer->notes);
}

CommandResult add_data_text(Session& s, const json& params) {
  auto file_name = params.is_object() && params.contains("fileName") && params["fileName"].is_string()
                       ? std::optional<std::string>(params["fileName"].get<std::string>())
                       : std::nullopt;
  if (!file_name) return std::unexpected(std::string("fileName is required"));
  if (!params.contains("text") || !params["text"].is_string())
    return std::unexpected(std::string("text is required"));
  const std::string& bytes = params["text"].get_ref<const std::string&>();

  // A city model needs the import of several layers with its options.
  if (ends_with_ci(*file_name, ".city.json")) return add_file_bytes(s, params, *file_name, bytes);
  if ((trimmed(params, "crs") || trimmed(params, "layer")) && data::io::is_cityjson(*file_name, bytes))
    return add_file_bytes(s, params, *file_name, bytes);

  if (is_delimited_text_path(*file_name)) {
    auto options = delimited_options(params);
    if (!options) return std::unexpected(options.error());
    if (*options) {
      auto layer = read_delimited_bytes(*file_name, bytes, **options);
      if (!layer) return std::unexpected(layer.error());
      return add_dataset(s, params, std::move(layer->dataset), layer->notes);
    }
  }
  auto layer = data::io::read_layer_bytes(*file_name, bytes);
  if (!layer) return std::unexpected(fmt::format("{}: {}", *file_name, layer.error().fmt()));
  return add_dataset(s, params, std::move(layer->dataset), layer->notes);
}

}  // namespace tolvane::engine::cmd::layer
