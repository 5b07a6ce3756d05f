#include "engine/cmd/items/document.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/zip/read.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/project.hpp"

namespace tolvane::engine::cmd::items {
namespace {

const std::string* text_param(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool is_zip(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K'; }

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::expected<std::string, std::string> read_package_document(std::string_view bytes) {
  bool taken = false;
  std::string taken_name;
  // The project cap is the budget: the reader compares the declared size with
  // it before inflating anything and never inflates past what was declared.
  auto members = data::zip::read_members(
      bytes,
      [&](std::string_view name) {
        if (taken || name.ends_with('/')) return false;
        taken = engine::project::is_project_path(name) || name.ends_with(".tolvmap");
        if (taken) taken_name = std::string(name);
        return taken;
      },
      engine::project::kMaxProjectBytes);
  if (!members) {
    if (taken && members.error() == taken_name + " is too large")
      return std::unexpected(fmt::format("the package's project {} is too large (a project holds at most {} MiB)",
                                         taken_name, engine::project::kMaxProjectBytes >> 20));
    return std::unexpected(members.error());
  }
  if (members->empty()) return std::unexpected(std::string("the package holds no project or map"));
  std::string& text = members->front().bytes;
  if (!data::utf8::is_valid(text)) return std::unexpected(std::string("the package's project is damaged"));
  return std::move(text);
}

std::expected<std::string, std::string> read_document(const nlohmann::json& params) {
  const std::string* data = params.is_object() ? text_param(params, "data") : nullptr;
  const std::string* text = params.is_object() ? text_param(params, "text") : nullptr;
  const std::string* path = params.is_object() ? text_param(params, "path") : nullptr;
  if (!data && !text && !path) return std::unexpected(std::string("path or text is required"));

  if (data) {
    if (data->size() > kMaxBase64Bytes) return std::unexpected(std::string("the file is too large"));
    auto bytes = decode_base64(data::text::trim(*data));
    if (!bytes) return std::unexpected(std::string("data must be base64"));
    if (is_zip(*bytes)) return read_package_document(*bytes);
    if (!data::utf8::is_valid(*bytes)) return std::unexpected(std::string("not a Tarnwick file"));
    return std::move(*bytes);
  }
  if (text) {
    if (text->size() > kMaxDocumentBytes) return std::unexpected(std::string("the file is too large"));
    return *text;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(*path), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", *path, ec.message()));
  if (size > kMaxDocumentBytes) return std::unexpected(std::string("the file is too large"));
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", *path, std::strerror(errno)));
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size) || in.bad())
    return std::unexpected(fmt::format("{}: {}", *path, "the file could not be read whole"));
  if (is_zip(bytes)) return read_package_document(bytes);
  if (!data::utf8::is_valid(bytes)) return std::unexpected(fmt::format("{} isn't a Tarnwick file", *path));
  return bytes;
}

}  // namespace tolvane::engine::cmd::items
