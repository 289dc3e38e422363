#include "tool/patch_list.h"

#include "tool/input_file.h"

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

bool read_patch_list(const char* name, std::vector<patch_line>* lines, message_sink& out) {
  std::string text;
  input_file list(name);
  bool read_whole = list.is_open();
  unsigned char chunk[65536];
  while (read_whole) {
    const int64_t got = list.read(chunk);
    read_whole = got >= 0;
    if (got <= 0) break;
    text.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
  }
  if (!read_whole) {
    out << "unable to read patch list " << name << '\n';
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
