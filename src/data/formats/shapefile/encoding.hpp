// The text encoding of a Shapefile's attribute table: chosen from the .cpg
// sidecar, then the .dbf language-driver byte, then UTF-8; and the decoder
// that turns each field name and character value into UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data::shapefile {

struct DbfEncoding {
  enum class Kind : uint8_t { Standard, DosCodePage, Unspecified };
  Kind kind = Kind::Unspecified;
  std::string name;        // the Encoding Standard's name of a Standard encoding ("windows-1252")
  uint16_t code_page = 0;  // 437, 850, 852, 861 or 865 for DosCodePage

  static DbfEncoding unspecified() { return {}; }
  friend bool operator==(const DbfEncoding&, const DbfEncoding&) = default;
};

// 437, 850, 852, 861, 865 as DOS tables; 866, 874, 932, 936, 949, 950,
// 1250-1258, 10000, 10007 and 65001 as standard encodings; none otherwise.
std::optional<DbfEncoding> encoding_for_code_page(uint16_t code_page);

// An ASCII-compatible encoding of the Encoding Standard by one of its labels.
std::optional<DbfEncoding> encoding_for_label(std::string_view label);

// The bytes (at most 1,025) of the .cpg beside a .shp, under any case of its
// extension; none when there is none or it can't be read (with a note).
std::optional<std::string> read_cpg(const std::filesystem::path& shp, std::vector<std::string>& notes);

// A usable .cpg first, then the language-driver byte, then UTF-8; every
// fall-back leaves a note. Never fails.
DbfEncoding text_encoding(const std::optional<std::string>& cpg, uint8_t ldid, std::vector<std::string>& notes);

struct TextDecoderState;
class TextDecoder {
 public:
  explicit TextDecoder(const DbfEncoding& encoding);
  ~TextDecoder();
  TextDecoder(TextDecoder&&) noexcept;
  TextDecoder& operator=(TextDecoder&&) noexcept;

  // Never fails: what can't be mapped becomes U+FFFD.
  std::string decode(std::string_view bytes) const;

 private:
  std::unique_ptr<TextDecoderState> state_;
};

}  // namespace tolvane::data::shapefile
