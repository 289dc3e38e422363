// Fuzzes the patch-list reader, value lines and entry lines (replace, add,
// remove, rename) alike. The input's first two bytes choose how the rest is
// stored (as it is, after a UTF-8 byte-order mark, or turned into
// UTF-16 of either order with its mark) and whether the list is read from a
// file or from a pipe in pieces of a chosen length; the tool's reader must
// hand out exactly the lines, fields and numbers that a plain reading of the
// bytes finds, or refuse the list at the same line. Each line is also
// written back quoted and must parse to the same fields, and every float
// read must print as a text that reads back as the same bits.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/reference_numbers.h"
#include "fuzz/reference_utf8.h"
#include "fuzz/scratch_files.h"
#include "tool/edit/arguments.h"
#include "tool/edit/patch_list.h"
#include "tool/run/float_text.h"

namespace {

std::string list_path;

// ---- the reference: bytes to text, text to lines, lines to fields ----

// The first position in `text` that does not start a well-formed UTF-8
// sequence, or a NUL; npos when there is none.
std::size_t first_bad_utf8(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (vkz::fuzzing::point_at(text, at, &length) <= 0) return at;
  }
  return std::string_view::npos;
}

void append_utf8(uint32_t point, std::string* out) {
  if (point < 0x80) {
    out->push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (point >> 6)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

int line_at(std::string_view text, std::size_t position) {
  int line = 1;
  for (std::size_t k = 0; k < position && k < text.size(); ++k) line += text[k] == '\n';
  return line;
}

// The list as UTF-8 text, or the line where it stops being text (`bad_line`).
std::string reference_text(std::string_view bytes, int* bad_line) {
  *bad_line = 0;
  const bool little = bytes.starts_with("\xFF\xFE");
  if (!little && !bytes.starts_with("\xFE\xFF")) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const std::size_t bad = first_bad_utf8(bytes);
    if (bad != std::string_view::npos) *bad_line = line_at(bytes, bad);
    return std::string(bytes);
  }
  bytes.remove_prefix(2);
  if (bytes.size() % 2 != 0) {
    *bad_line = 1;
    return std::string();
  }
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    const auto unit = [&](std::size_t k) {
      const auto a = static_cast<unsigned char>(bytes[k]);
      const auto b = static_cast<unsigned char>(bytes[k + 1]);
      return little ? static_cast<uint32_t>(a | (b << 8)) : static_cast<uint32_t>((a << 8) | b);
    };
    uint32_t point = unit(at);
    if (point >= 0xDC00 && point <= 0xDFFF) {
      *bad_line = line_at(text, text.size());
      return text;
    }
    if (point >= 0xD800 && point <= 0xDBFF) {
      const uint32_t low = at + 2 < bytes.size() ? unit(at + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        *bad_line = line_at(text, text.size());
        return text;
      }
      point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    append_utf8(point, &text);
  }
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) *bad_line = line_at(text, nul);
  return text;
}

struct reference_line {
  int number = 0;
  std::vector<std::string> fields;
  bool unclosed = false;
};

// The fields of a line: runs of non-blanks, or double-quoted with \" and \\
// inside; a quote must close and be followed by a blank or the end.
std::optional<reference_line> split_line(std::string_view text, int number) {
  if (text.ends_with('\r')) text.remove_suffix(1);
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos || text[first] == '#') return std::nullopt;
  reference_line line;
  line.number = number;
  std::size_t at = first;
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
      continue;
    }
    std::string field;
    if (text[at] != '"') {
      while (at < text.size() && text[at] != ' ' && text[at] != '\t') field.push_back(text[at++]);
      line.fields.push_back(field);
      continue;
    }
    ++at;
    bool closed = false;
    while (at < text.size()) {
      if (text[at] == '"') {
        closed = true;
        ++at;
        break;
      }
      if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) {
        ++at;
      }
      field.push_back(text[at++]);
    }
    if (!closed || (at < text.size() && text[at] != ' ' && text[at] != '\t')) {
      line.unclosed = true;
      return line;
    }
    line.fields.push_back(field);
  }
  return line;
}

// ---- the tool's reader, and the comparison ----

void check_numbers(const vkz::patch_line& line) {
  const std::optional<int64_t> offset = vkz::fuzzing::reference_integer(line.offset, 0, UINT32_MAX);
  uint32_t parsed_offset = 0;
  if (vkz::parse_offset(line.offset.c_str(), &parsed_offset) != offset.has_value() ||
      (offset && parsed_offset != *offset)) {
    std::abort();
  }
  if (!line.count.empty()) {
    const std::optional<int64_t> count =
        vkz::fuzzing::reference_integer(line.count, INT32_MIN, INT32_MAX);
    int32_t parsed_count = 0;
    if (vkz::parse_count(line.count.c_str(), &parsed_count) != count.has_value() ||
        (count && parsed_count != *count)) {
      std::abort();
    }
  }
  uint32_t bits = 0;
  if (line.kind == "uint") {
    const std::optional<int64_t> value =
        vkz::fuzzing::reference_integer(line.value, INT32_MIN, UINT32_MAX);
    if (vkz::parse_uint_value(line.value.c_str(), &bits) != value.has_value() ||
        (value && bits != static_cast<uint32_t>(*value))) {
      std::abort();
    }
    return;
  }
  bool known = true;
  const std::optional<uint32_t> value = vkz::fuzzing::reference_float(line.value, &known);
  const bool parsed = vkz::parse_float_value(line.value.c_str(), &bits);
  if (known && (parsed != value.has_value() || (value && bits != *value))) std::abort();
  // Every float read prints as a text that reads back as the same bits.
  uint32_t again = 0;
  if (parsed && (!vkz::parse_float_value(vkz::float_text(bits).c_str(), &again) || again != bits)) {
    std::abort();
  }
}

// `field` in double quotes, with '"' and '\' escaped.
std::string quoted(const std::string& field) {
  std::string text = "\"";
  for (const char c : field) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text + "\"";
}

// An entry line (replace NAME FILE, add NAME FILE, remove NAME, rename OLD
// NEW): its fields, or the error naming its form. False for another line.
bool check_entry_line(const vkz::patch_line& line, const std::vector<std::string>& fields) {
  const std::string& word = fields[0];
  const char* form = word == "remove"    ? " NAME"
                     : word == "rename"  ? " OLD NEW"
                     : word == "replace" ? " NAME FILE"
                     : word == "add"     ? " NAME FILE"
                                         : nullptr;
  if (form == nullptr) return false;
  const std::size_t wanted = word == "remove" ? 2 : 3;
  if (fields.size() != wanted) {
    if (line.error != "invalid patch line: expected " + word + form) std::abort();
    return true;
  }
  if (!line.error.empty() || line.kind != word || line.name != fields[1] ||
      (wanted == 3 && line.offset != fields[2])) {
    std::abort();
  }
  // Written back quoted, the line reads as the same fields.
  std::string again = quoted(line.kind) + " " + quoted(line.name);
  if (wanted == 3) again += "\t" + quoted(line.offset);
  vkz::patch_line reparsed;
  if (!vkz::parse_patch_line(again, &reparsed) || !reparsed.error.empty() ||
      reparsed.kind != line.kind || reparsed.name != line.name ||
      (wanted == 3 && reparsed.offset != line.offset)) {
    std::abort();
  }
  return true;
}

void check_line(const vkz::patch_line& line, const reference_line& expected) {
  if (line.number != expected.number) std::abort();
  if (expected.unclosed) {
    if (line.error != "invalid patch line: unclosed quote") std::abort();
    return;
  }
  const std::vector<std::string>& fields = expected.fields;
  if (!fields.empty() && check_entry_line(line, fields)) return;
  const bool shaped = fields.size() >= 4 && fields.size() <= 5 &&
                      (fields[0] == "uint" || fields[0] == "float");
  if (!shaped) {
    if (line.error != "invalid patch line: expected uint|float NAME OFFSET VALUE [COUNT]") {
      std::abort();
    }
    return;
  }
  if (!line.error.empty() || line.kind != fields[0] || line.name != fields[1] ||
      line.offset != fields[2] || line.value != fields[3] ||
      line.count != (fields.size() == 5 ? fields[4] : std::string())) {
    std::abort();
  }
  // Written back quoted, the line reads as the same fields.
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
  check_numbers(line);
}

// The bytes of the list as the first input byte says.
std::string stored_list(uint8_t form, std::string_view rest) {
  switch (form % 5) {
    case 1:
      return "\xEF\xBB\xBF" + std::string(rest);
    case 2:
    case 3: {
      // UTF-8 turned into UTF-16; a byte that is no UTF-8 becomes a lone
      // low surrogate.
      const bool little = form % 5 == 2;
      std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
      const auto put = [&](uint32_t unit) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += little ? std::string{low, high} : std::string{high, low};
      };
      for (std::size_t at = 0, length = 0; at < rest.size(); at += length) {
        const int64_t point = vkz::fuzzing::point_at(rest, at, &length);
        if (point < 0) {
          put(0xDC00 | static_cast<unsigned char>(rest[at]));
        } else if (point >= 0x10000) {
          put(static_cast<uint32_t>(0xD800 + ((point - 0x10000) >> 10)));
          put(static_cast<uint32_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
          put(static_cast<uint32_t>(point));
        }
      }
      return bytes;
    }
    default:
      return std::string(rest);
  }
}

// Hands `bytes` to a pipe in pieces of `piece` bytes, each once the one
// before was read, so that the reader sees exactly those pieces.
void feed_pipe(int write_end, int read_end, const std::string& bytes, std::size_t piece,
               const std::atomic<bool>& reader_done) {
  for (std::size_t at = 0; at < bytes.size() && !reader_done; at += piece) {
    const std::size_t length = std::min(piece, bytes.size() - at);
    if (write(write_end, bytes.data() + at, length) != static_cast<ssize_t>(length)) break;
    for (int waiting = 1; waiting > 0 && !reader_done;) {
      if (ioctl(read_end, FIONREAD, &waiting) != 0) break;
      if (waiting > 0) std::this_thread::yield();
    }
  }
  close(write_end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  list_path = (vkz::fuzzing::make_scratch_directory("vkz_fuzz_patch_list_") / "list.txt").string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint8_t form = data[0];
  const std::size_t piece = 1 + data[1] % 16;
  const bool through_pipe = (form & 0x80) != 0;
  const std::string bytes =
      stored_list(form, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  if (through_pipe && bytes.size() > 4096) return 0;

  std::vector<vkz::patch_line> lines;
  vkz::buffer_sink messages;
  bool read = false;
  if (through_pipe) {
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    std::atomic<bool> reader_done{false};
    std::thread feeder(feed_pipe, ends[1], ends[0], std::cref(bytes), piece, std::cref(reader_done));
    const std::string name = "/dev/fd/" + std::to_string(ends[0]);
    read = vkz::for_each_patch_line(
        name.c_str(), [&](const vkz::patch_line& line) { lines.push_back(line); }, messages);
    reader_done = true;
    feeder.join();
    close(ends[0]);
  } else {
    vkz::fuzzing::write_input_file(list_path, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size());
    read = vkz::for_each_patch_line(
        list_path.c_str(), [&](const vkz::patch_line& line) { lines.push_back(line); }, messages);
  }

  int bad_line = 0;
  const std::string text = reference_text(bytes, &bad_line);
  if (bad_line != 0) {
    if (read || !messages.text().ends_with(":" + std::to_string(bad_line) +
                                           ": patch list is not UTF-8 text\n")) {
      std::abort();
    }
    return 0;
  }
  if (!read || !messages.text().empty()) std::abort();
  std::vector<reference_line> expected;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::optional<reference_line> line = split_line(
            std::string_view(text).substr(start, end - start), ++number)) {
      expected.push_back(*line);
    }
    start = end + 1;
  }
  if (lines.size() != expected.size()) std::abort();
  for (std::size_t k = 0; k < lines.size(); ++k) check_line(lines[k], expected[k]);
  return 0;
}
