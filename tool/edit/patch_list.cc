#include "tool/edit/patch_list.h"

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
    std::size_t length = 0;
    while (length < rest.size() && !is_blank(rest[length])) ++length;
    field->assign(rest.substr(0, length));
    rest.remove_prefix(length);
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

  // The fields go straight into the line, whose strings keep their room from
  // one line to the next; those past the fifth only count.
  std::string* const slots[] = {&line->kind, &line->name, &line->offset, &line->value,
                                &line->count};
  constexpr std::size_t slot_count = sizeof slots / sizeof slots[0];
  std::string extra;
  line->count.clear();
  line->error.clear();
  std::size_t fields = 0;
  for (;; ++fields) {
    std::string* field = fields < slot_count ? slots[fields] : &extra;
    bool found = false;
    if (!next_field(rest, field, &found)) {
      line->error = "invalid patch line: unclosed quote";
      return true;
    }
    if (!found) break;
  }
  if (line->kind == "replace" || line->kind == "add" || line->kind == "remove" ||
      line->kind == "rename") {
    const std::size_t wanted = line->kind == "remove" ? 2 : 3;
    if (fields != wanted) {
      line->error = "invalid patch line: expected " + line->kind +
                    (line->kind == "remove"   ? " NAME"
                     : line->kind == "rename" ? " OLD NEW"
                                              : " NAME FILE");
    }
    return true;
  }
  if ((line->kind != "uint" && line->kind != "float") || fields < 4 || fields > 5) {
    line->error = "invalid patch line: expected uint|float NAME OFFSET VALUE [COUNT]";
  }
  return true;
}

}  // namespace vkz
