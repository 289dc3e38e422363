#include "tool/cli/operands.h"

#include "tool/cli/help_text.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

// The words before the operands: the program's name and the command word.
constexpr std::size_t leading_words = 2;

std::size_t operand_count(const command_words& words) {
  return words.argv.size() > leading_words ? words.argv.size() - leading_words : 0;
}

}  // namespace

bool take_extra_operands(const command_row& row, command_words* words, message_sink& messages) {
  const std::size_t most = row.operands.most;
  if (operand_count(*words) <= most) return true;
  const std::size_t first_extra = leading_words + most;
  for (std::size_t i = first_extra; i < words->argv.size(); ++i) {
    const char* word = words->argv[i];
    switch (row.operands.extra) {
      case extra_operands::refused:
        messages << "unexpected argument " << displayed(word) << '\n' << short_usage_text(row);
        return false;
      case extra_operands::ignored:
        standard_error() << "vkz_tool: ignoring argument " << displayed(word) << '\n';
        break;
      case extra_operands::selected: {
        option_error refused;
        if (!take_pattern(option_include, word, &words->settings, &refused)) {
          report_option_error(refused, messages);
          return false;
        }
        break;
      }
    }
  }
  standard_error().flush();
  words->argv.resize(first_extra);
  return true;
}

bool refuse_missing_operands(const command_row& row, const command_words& words,
                             message_sink& messages) {
  if (operand_count(words) >= row.operands.least) return false;
  messages << short_usage_text(row);
  return true;
}

}  // namespace vkz
