#include "tool/patch_list.h"

#include <algorithm>
#include <cstdio>

#include "base/platform.h"
#include "base/utf8_text.h"

namespace vkz {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes the next field off `rest`; false on a quote that does not close.
bool next_field(std::string_view& rest, std::string* field, bool* found) {
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  *found = !rest.empty();
  if (!*found) return true;
  field->clear();
  if (rest.front() != '"') {
    while (!rest.empty() && !is_blank(rest.front())) {
      field->push_back(rest.front());
      rest.remove_prefix(1);
    }
    return true;
  }
  rest.remove_prefix(1);
  while (!rest.empty() && rest.front() != '"') {
    if (rest.front() == '\\' && rest.size() > 1 && (rest[1] == '"' || rest[1] == '\\')) {
      rest.remove_prefix(1);
    }
    field->push_back(rest.front());
    rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  rest.remove_prefix(1);
  return rest.empty() || is_blank(rest.front());
}

}  // namespace

bool parse_patch_line(std::string_view text, patch_line* line) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string_view rest = text;
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() == '#') return false;

  std::vector<std::string> fields;
  for (;;) {
    std::string field;
    bool found = false;
    if (!next_field(rest, &field, &found)) {
      line->error = "invalid patch line: unclosed quote";
      return true;
    }
    if (!found) break;
    fields.push_back(std::move(field));
  }
  if ((fields[0] != "uint" && fields[0] != "float") || fields.size() < 4 || fields.size() > 5) {
    line->error = "invalid patch line: expected uint|float NAME OFFSET VALUE [COUNT]";
    return true;
  }
  line->kind = fields[0];
  line->name = fields[1];
  line->offset = fields[2];
  line->value = fields[3];
  if (fields.size() == 5) line->count = fields[4];
  return true;
}

namespace {

// The list as UTF-8 text: a UTF-8 byte-order mark is dropped and UTF-16 with
// its mark converted. False, with the line of the first byte that is not
// UTF-8 text (a NUL is not text either), for anything else.
bool decode_patch_list(std::string* text, int* bad_line) {
  const std::string_view bytes = *text;
  std::string decoded;
  bool valid = true;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    decoded = bytes.substr(3);
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    valid = utf8_from_utf16(bytes.substr(2), bytes[0] == '\xFE', &decoded);
  } else {
    decoded = bytes;
  }
  const std::size_t bad = valid ? std::min(first_invalid_utf8(decoded), decoded.find('\0'))
                                : decoded.size();
  text->swap(decoded);
  if (bad == std::string::npos) return true;
  const std::string_view before = std::string_view(*text).substr(0, bad);
  *bad_line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  return false;
}

}  // namespace

bool read_patch_list(const char* name, std::vector<patch_line>* lines, message_sink& out) {
  std::string text;
  const bool from_input = std::string_view(name) == "-";
  if (!(from_input ? read_standard_input_to_end(&text) : read_to_end(name, &text))) {
    out << "unable to read patch list " << name << ": " << last_error_text() << '\n';
    return false;
  }
  int bad_line = 0;
  if (!decode_patch_list(&text, &bad_line)) {
    out << name << ':';
    out.decimal(bad_line) << ": patch list is not UTF-8 text\n";
    return false;
  }
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    patch_line line;
    if (parse_patch_line(std::string_view(text).substr(start, end - start), &line)) {
      line.number = number;
      lines->push_back(std::move(line));
    }
    start = end + 1;
  }
  return true;
}

}  // namespace vkz
