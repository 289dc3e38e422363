// Lists read piece by piece (patch lists, lists of files): the encoding
// found from the first bytes, decoded to UTF-8, checked, and cut into lines
// as it arrives.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "base/utf8_text.h"
#include "tool/edit/input_file.h"
#include "tool/edit/patch_list.h"
#include "tool/edit/text_list.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

// A UTF-8 sequence is at most this long, and a byte-order mark too.
constexpr std::size_t longest_sequence = 4;
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

enum class list_encoding { undecided, utf8, utf16_little, utf16_big };

class list_text_decoder {
 public:
  explicit list_text_decoder(const list_line_visitor& visit)
      : visit_(visit) {}

  void take(std::string_view piece) {
    if (encoding_ == list_encoding::undecided) {
      start_.append(piece);
      if (start_.size() < utf8_mark.size()) return;
      decide();
      return;
    }
    decode(piece);
  }

  // The line of the first byte that is not UTF-8 text, or 0 when it all is.
  int finish() {
    if (encoding_ == list_encoding::undecided) decide();
    if (encoding_ == list_encoding::utf8) {
      // A sequence still open at the end is not one.
      if (!held_.empty()) fail();
    } else {
      // As a whole: an odd length is judged before anything in it.
      if (held_.size() % 2 != 0) return 1;
      if (!held_.empty()) fail();
    }
    if (bad_line_ == 0 && !line_.empty()) end_line();
    return bad_line_ != 0 ? bad_line_ : nul_line_;
  }

 private:
  void decide() {
    const std::string_view start = start_;
    std::string_view rest = start;
    if (start.starts_with(utf8_mark)) {
      encoding_ = list_encoding::utf8;
      rest.remove_prefix(utf8_mark.size());
    } else if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
      encoding_ = start[0] == '\xFE' ? list_encoding::utf16_big : list_encoding::utf16_little;
      rest.remove_prefix(2);
    } else {
      encoding_ = list_encoding::utf8;
    }
    decode(rest);
    start_ = std::string();
  }

  void decode(std::string_view piece) {
    if (encoding_ == list_encoding::utf8) {
      decode_utf8(piece);
    } else {
      decode_utf16(piece);
    }
  }

  // The bytes of an unfinished sequence at the end wait for the next piece.
  void decode_utf8(std::string_view piece) {
    if (bad_line_ != 0) return;
    if (!held_.empty()) {
      const std::size_t needed = sequence_length_by_lead(static_cast<unsigned char>(held_[0]));
      const std::size_t more = std::min(piece.size(), needed - held_.size());
      held_.append(piece.substr(0, more));
      piece.remove_prefix(more);
      if (held_.size() < needed) return;
      const std::string whole = std::move(held_);
      held_.clear();
      if (!cut_lines(whole)) return;
    }
    const std::size_t whole = whole_utf8(piece);
    if (!cut_lines(piece.substr(0, whole))) return;
    held_.assign(piece.substr(whole));
  }

  // The length a sequence that starts with `lead` claims (a byte that starts
  // none claims the longest, and is judged when that much has come).
  static std::size_t sequence_length_by_lead(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    return lead < 0xF0 ? 3 : longest_sequence;
  }

  // How much of `text` is checked now: all of it but a last sequence that
  // may go on in the next piece.
  static std::size_t whole_utf8(std::string_view text) {
    const std::size_t from = text.size() > longest_sequence ? text.size() - longest_sequence + 1 : 0;
    for (std::size_t i = text.size(); i > from; --i) {
      const auto byte = static_cast<unsigned char>(text[i - 1]);
      if (byte < 0x80) return text.size();
      if (byte >= 0xC0) {
        return text.size() - (i - 1) < sequence_length_by_lead(byte) ? i - 1 : text.size();
      }
    }
    return text.size();
  }

  // Code units cut between pieces, and a surrogate whose pair is in the
  // next piece, wait for it.
  void decode_utf16(std::string_view piece) {
    held_.append(piece);
    if (bad_line_ != 0) {
      // Only whether the length is odd is still to be known.
      held_.erase(0, held_.size() - held_.size() % 2);
      return;
    }
    std::size_t whole = held_.size() - held_.size() % 2;
    if (whole >= 2) {
      const std::size_t last = whole - 2;
      const auto high = static_cast<unsigned char>(
          encoding_ == list_encoding::utf16_big ? held_[last] : held_[last + 1]);
      if (high >= 0xD8 && high <= 0xDB) whole = last;
    }
    std::string decoded;
    const bool valid = utf8_from_utf16(std::string_view(held_).substr(0, whole),
                                       encoding_ == list_encoding::utf16_big, &decoded);
    held_.erase(0, whole);
    // A NUL is only judged once the list is known to be UTF-16 throughout.
    const std::size_t nul = decoded.find('\0');
    if (nul != std::string::npos && nul_line_ == 0) {
      const std::string_view before = std::string_view(decoded).substr(0, nul);
      nul_line_ = lines_before_ + static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
    }
    cut_lines_unchecked(decoded);
    if (!valid) fail();
  }

  // Checks `text` as UTF-8 without NUL bytes and cuts it into lines; false
  // at the first byte that is not text.
  bool cut_lines(std::string_view text) {
    const std::size_t bad = std::min(first_invalid_utf8(text), text.find('\0'));
    cut_lines_unchecked(text.substr(0, std::min(bad, text.size())));
    if (bad == std::string_view::npos) return true;
    fail();
    return false;
  }

  void cut_lines_unchecked(std::string_view text) {
    for (;;) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) break;
      line_.append(text.substr(0, end));
      end_line();
      text.remove_prefix(end + 1);
    }
    line_.append(text);
  }

  void end_line() {
    ++lines_before_;
    if (bad_line_ == 0) visit_(lines_before_, line_);
    line_.clear();
  }

  // The text decoded so far ends where the list stops being text.
  void fail() {
    if (bad_line_ != 0) return;
    bad_line_ = lines_before_ + 1;
    // UTF-16 that does not decode is judged by where it stops, not by a NUL
    // before that.
    nul_line_ = 0;
    line_.clear();
  }

  const list_line_visitor& visit_;
  list_encoding encoding_ = list_encoding::undecided;
  std::string start_;  // the first bytes, until the encoding is known
  std::string held_;   // bytes waiting for the rest of their character
  std::string line_;   // the line begun so far
  int lines_before_ = 0;
  int bad_line_ = 0;
  int nul_line_ = 0;  // UTF-16 only: the first NUL, if the rest decodes
};

}  // namespace

bool for_each_list_line(const char* name, std::string_view what, const list_line_visitor& visit,
                        message_sink& out) {
  list_text_decoder decoder(visit);
  const auto take = [&decoder](std::string_view piece) {
    decoder.take(piece);
    return true;
  };
  if (!read_named_input(name, take)) {
    out << "unable to read " << what << ' ' << displayed(name) << ": " << last_error_text() << '\n';
    return false;
  }
  const int bad_line = decoder.finish();
  if (bad_line == 0) return true;
  out << displayed(name) << ':';
  out.decimal(bad_line) << ": " << what << " is not UTF-8 text\n";
  return false;
}

bool for_each_patch_line(const char* name, const std::function<void(const patch_line&)>& visit,
                         message_sink& out) {
  patch_line parsed;
  return for_each_list_line(
      name, "patch list",
      [&](int number, std::string_view line) {
        if (!parse_patch_line(line, &parsed)) return;
        parsed.number = number;
        visit(parsed);
      },
      out);
}

}  // namespace vkz
