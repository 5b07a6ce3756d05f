// Excel 97–2003 workbooks through FreeXL, which reads only from a path: the
// bytes go to a private temporary file that is removed as soon as FreeXL has
// read it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <freexl.h>

#include "data/formats/spreadsheet/workbook.hpp"

namespace tolvane::data::spreadsheet {
namespace {

struct Handle {
  const void* h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) freexl_close(h);
  }
};

// A file only this process can open, unlinked when the object goes.
struct ScratchFile {
  std::string path;
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::expected<void, std::string> write_scratch(ScratchFile& f, std::string_view bytes) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(std::string("no temporary folder"));
  std::string tmpl = (dir / "tolvane-xls-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(std::string("a temporary copy can't be made"));
  f.path = tmpl;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return std::unexpected(std::string("a temporary copy can't be written"));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::string("a temporary copy can't be written"));
  return {};
}

std::string freexl_error(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY:
      return "not enough memory to read the workbook";
    case FREEXL_CRAFTED_FILE:
      return "the workbook is damaged";
    default:
      return fmt::format("not a readable XLS workbook (FreeXL error {})", code);
  }
}

class XlsWorkbook final : public Workbook {
 public:
  Handle handle;
  std::vector<std::string> names;
  bool from_1904 = false;

  std::vector<std::string> sheet_names() const override { return names; }

  std::expected<UsedRange, std::string> used_range(std::string_view sheet, uint64_t cell_limit) const override {
    size_t index = names.size();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == sheet) index = i;
    if (index == names.size()) return std::unexpected(fmt::format("no sheet named '{}'", sheet));
    if (int rc = freexl_select_active_worksheet(handle.h, static_cast<unsigned short>(index)); rc != FREEXL_OK)
      return std::unexpected(freexl_error(rc));
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (int rc = freexl_worksheet_dimensions(handle.h, &rows, &columns); rc != FREEXL_OK)
      return std::unexpected(freexl_error(rc));
    if (uint64_t{rows} * columns > cell_limit)
      return std::unexpected(fmt::format("more than {} cells ({} × {})", cell_limit, rows, columns));
    std::vector<StoredCell> cells;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue v{};
        if (freexl_get_cell_value(handle.h, r, c, &v) != FREEXL_OK) continue;
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cell.kind = Cell::Kind::Integer;
            cell.integer = v.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            cell.kind = Cell::Kind::Number;
            cell.number = v.value.double_value;
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell.kind = Cell::Kind::Text;
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
            cell.kind = Cell::Kind::IsoDateTime;
            cell.text = v.value.text_value ? v.value.text_value : "";
            if (v.type == FREEXL_CELL_DATETIME && cell.text.size() > 10 && cell.text[10] == ' ') cell.text[10] = 'T';
            break;
          case FREEXL_CELL_TIME:
            cell.kind = Cell::Kind::IsoDuration;
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          default:
            continue;
        }
        cells.push_back(StoredCell{r, c, std::move(cell)});
      }
    }
    return range_of(std::move(cells));
  }
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls(std::string_view bytes) {
  ScratchFile scratch;
  if (auto w = write_scratch(scratch, bytes); !w) return std::unexpected(w.error());
  auto wb = std::make_unique<XlsWorkbook>();
  if (int rc = freexl_open(scratch.path.c_str(), &wb->handle.h); rc != FREEXL_OK) {
    wb->handle.h = nullptr;
    return std::unexpected(freexl_error(rc));
  }
  unsigned int count = 0;
  if (int rc = freexl_get_info(wb->handle.h, FREEXL_BIFF_SHEET_COUNT, &count); rc != FREEXL_OK)
    return std::unexpected(freexl_error(rc));
  unsigned int password = 0;
  if (freexl_get_info(wb->handle.h, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
    return std::unexpected(std::string("the workbook is protected with a password"));
  for (unsigned int i = 0; i < count && i < 65'536; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(wb->handle.h, static_cast<unsigned short>(i), &name) != FREEXL_OK) break;
    wb->names.emplace_back(name ? name : "");
  }
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace tolvane::data::spreadsheet
