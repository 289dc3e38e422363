// Fuzzes the patch-list parser. The input is a patch list; each of its lines
// is parsed, and a line that parses must give the same fields again when they
// are written back quoted. The numeric fields go through the argument parsers
// that the apply command uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tool/edit/arguments.h"
#include "tool/edit/patch_list.h"
#include "tool/run/float_text.h"

namespace {

// `field` in double quotes, with '"' and '\' escaped.
std::string quoted(const std::string& field) {
  std::string text = "\"";
  for (const char c : field) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text + "\"";
}

// True when parse_patch_line skips `text`: blank, or a comment.
bool is_skipped(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::size_t first = text.find_first_not_of(" \t");
  return first == std::string_view::npos || text[first] == '#';
}

void check_line(std::string_view text) {
  vkz::patch_line line;
  const bool kept = vkz::parse_patch_line(text, &line);
  if (kept == is_skipped(text)) std::abort();
  if (!kept) return;
  if (!line.error.empty()) {
    if (line.error != "invalid patch line: unclosed quote" &&
        line.error != "invalid patch line: expected uint|float NAME OFFSET VALUE [COUNT]") {
      std::abort();
    }
    return;
  }
  if (line.kind != "uint" && line.kind != "float") std::abort();
  std::string again = quoted(line.kind) + " " + quoted(line.name) + "\t" + quoted(line.offset) +
                      " " + quoted(line.value);
  if (!line.count.empty()) again += " " + quoted(line.count);
  vkz::patch_line reparsed;
  if (!vkz::parse_patch_line(again, &reparsed) || !reparsed.error.empty() ||
      reparsed.kind != line.kind || reparsed.name != line.name ||
      reparsed.offset != line.offset || reparsed.value != line.value ||
      reparsed.count != line.count) {
    std::abort();
  }
  uint32_t offset = 0;
  int32_t count = 0;
  uint32_t bits = 0;
  (void)vkz::parse_offset(line.offset.c_str(), &offset);
  (void)vkz::parse_count(line.count.c_str(), &count);
  if (line.kind == "uint") {
    (void)vkz::parse_uint_value(line.value.c_str(), &bits);
  } else {
    // Every float read prints as a text that reads back as the same bits.
    if (vkz::parse_float_value(line.value.c_str(), &bits)) {
      uint32_t again = 0;
      if (!vkz::parse_float_value(vkz::float_text(bits).c_str(), &again) || again != bits) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    check_line(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
