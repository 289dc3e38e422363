// The names a shell completion offers for a word typed so far: those of the
// entries that begin with it, every folder below the typed word's own folder
// given once as "folder/" rather than entry by entry, so that an answer stays
// as small as one folder's listing whatever the size of the table. The
// completion scripts (tool/cli/shell_completion.h) ask for them.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "archive/format.h"
#include "tool/inspect/inspect_commands.h"

namespace vkz {
namespace {

// Whether the stored name `stored` shows as a name that begins with `shown`.
bool shows_with_prefix(std::string_view stored, std::string_view shown) {
  if (stored.size() < shown.size()) return false;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    if (shown_separator(stored[k]) != shown[k]) return false;
  }
  return true;
}

// The bytes of the UTF-8 character that starts with `lead`; 1 for a byte
// that starts none.
std::size_t character_size(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  return lead >= 0xC0 ? 2 : 1;
}

// What a typed pattern stands for when it names one text and no more: '\'
// is '/', "[c]" is the character c, and a '[' that no ']' follows is itself,
// as the matcher reads them. False for a wildcard or a set of more than one
// character: no entry name then continues what was typed.
bool literal_of_pattern(std::string_view typed, std::string* literal) {
  for (std::size_t at = 0; at < typed.size(); ++at) {
    const char c = typed[at];
    if (c == '*' || c == '?') return false;
    if (c == '\\') {
      *literal += name_separator;
    } else if (c != '[' || typed.find(']', at + 1) == std::string_view::npos) {
      *literal += c;
    } else {
      const std::size_t size = at + 1 < typed.size()
                                   ? character_size(static_cast<unsigned char>(typed[at + 1]))
                                   : 1;
      if (typed[at + 1] == '!' || at + 1 + size >= typed.size() || typed[at + 1 + size] != ']') {
        return false;
      }
      literal->append(typed.substr(at + 1, size));
      at += size + 1;
    }
  }
  return true;
}

// `text` as a pattern that matches it and nothing else.
void append_as_pattern(std::string_view text, std::string* pattern) {
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[') {
      *pattern += '[';
      *pattern += c;
      *pattern += ']';
    } else {
      *pattern += c;
    }
  }
}

// Prints each answer once a folder, ended by NUL, as a name or, for a
// pattern, as what was typed continued by the rest of the name as a pattern.
class answer_printer {
 public:
  answer_printer(message_sink& out, std::string_view typed, std::string_view literal, bool pattern)
      : out_(out), typed_(typed), literal_(literal), pattern_(pattern) {
    const std::size_t slash = literal.rfind(name_separator);
    folder_size_ = slash == std::string_view::npos ? 0 : slash + 1;
    // A '[' that ends what was typed stands for itself: it is written again
    // as "[[]", which begins with it.
    if (pattern && !literal_.empty() && typed_.ends_with('[')) {
      typed_.remove_suffix(1);
      literal_.remove_suffix(1);
    }
  }

  // `stored`, which shows with the typed text at its start.
  void offer(std::string_view stored) {
    // A name shows '/' for a stored '\\' and for a stored '/' alike.
    constexpr char separators[] = {stored_name_separator, name_separator, '\0'};
    const std::size_t below = stored.find_first_of(separators, folder_size_);
    if (below != std::string_view::npos) {
      std::string folder(stored.substr(0, below + 1));
      show_stored_separators(folder.data(), folder.size());
      if (!folders_.insert(folder).second) return;
      print(folder);
      return;
    }
    name_.assign(stored);
    show_stored_separators(name_.data(), name_.size());
    print(name_);
  }

 private:
  void print(std::string_view shown) {
    if (!pattern_) {
      out_ << shown << '\0';
      return;
    }
    answer_.assign(typed_);
    append_as_pattern(shown.substr(literal_.size()), &answer_);
    out_ << answer_ << '\0';
  }

  message_sink& out_;
  std::string_view typed_;
  std::string_view literal_;
  const bool pattern_;
  std::size_t folder_size_ = 0;
  std::unordered_set<std::string> folders_;
  std::string name_;
  std::string answer_;
};

}  // namespace

int complete_names(tool_state& state, int argc, const char* const* argv) {
  const bool pattern = std::strcmp(argv[2], "patterns") == 0;
  if (!pattern && std::strcmp(argv[2], "names") != 0) {
    state.messages << "unexpected argument " << argv[2] << '\n';
    return -1;
  }
  // No TEXT is the empty one, which not every shell can pass to a program.
  const std::string_view typed(argc > 3 ? argv[3] : "");
  std::string literal;
  if (!pattern) {
    literal = typed;
  } else if (!literal_of_pattern(typed, &literal)) {
    return 0;
  }
  answer_printer answers(state.out, typed, literal, pattern);
  const bool listed = state.arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
    if (shows_with_prefix(entry.name, literal)) answers.offer(entry.name);
    return true;
  });
  return listed ? 0 : -1;
}

}  // namespace vkz
