#include "tool/edit/patch_list.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "tests/support/test_env.h"

namespace vkz {
namespace {

constexpr const char* bad_fields = "invalid patch line: expected uint|float NAME OFFSET VALUE [COUNT]";
constexpr const char* unclosed = "invalid patch line: unclosed quote";

// A line and what parse_patch_line makes of it: skipped, or its fields, or
// its error.
struct line_case {
  std::string text;
  bool kept;
  std::string kind, name, offset, value, count, error;
};

line_case skipped(std::string text) { return {std::move(text), false, "", "", "", "", "", ""}; }
line_case fields(std::string text, std::string kind, std::string name, std::string offset,
                 std::string value, std::string count = "") {
  return {std::move(text), true, std::move(kind), std::move(name), std::move(offset),
          std::move(value), std::move(count), ""};
}
line_case failing(std::string text, std::string error) {
  return {std::move(text), true, "", "", "", "", "", std::move(error)};
}

const std::vector<line_case>& line_cases() {
  static const std::vector<line_case> cases = {
      skipped(""),
      skipped("   \t "),
      skipped("\r"),
      skipped("# a comment"),
      skipped("  \t# an indented comment"),
      fields("uint a.bin 4 7", "uint", "a.bin", "4", "7"),
      fields("float a.bin 0x10 1.5 3", "float", "a.bin", "0x10", "1.5", "3"),
      fields("  uint\ta.bin \t 4  7  \r", "uint", "a.bin", "4", "7"),
      fields("uint dir/sub/x.bin -1 0xFFFFFFFF -5", "uint", "dir/sub/x.bin", "-1", "0xFFFFFFFF",
             "-5"),
      fields("uint \"with blanks.bin\" 0 1", "uint", "with blanks.bin", "0", "1"),
      fields("uint \"q\\\"uote\\\\d\" 0 1", "uint", "q\"uote\\d", "0", "1"),
      // A backslash before anything but a quote or a backslash stays.
      fields("uint \"a\\b\" 0 1", "uint", "a\\b", "0", "1"),
      fields("uint \"\" 0 1", "uint", "", "0", "1"),
      // Quotes only open a field at its start.
      fields("uint a\"b 0 1", "uint", "a\"b", "0", "1"),
      // The fields are only split here; their numbers are judged later.
      fields("uint a nonsense words", "uint", "a", "nonsense", "words"),
      fields("uint a # 1", "uint", "a", "#", "1"),
      failing("uint \"open 0 1", unclosed),
      failing("uint \"a\"b 0 1", unclosed),
      failing("uint a 0 \"1", unclosed),
      failing("uint a 0", bad_fields),
      failing("uint", bad_fields),
      failing("uint a 0 1 2 3", bad_fields),
      failing("UINT a 0 1", bad_fields),
      failing("int a 0 1", bad_fields),
      // Any field may be quoted, the kind too.
      fields("\"uint\" a \"0\" 1", "uint", "a", "0", "1"),
  };
  return cases;
}

TEST(patch_list_test, LinesSplitIntoFieldsOrAnError) {
  for (const line_case& test : line_cases()) {
    SCOPED_TRACE("\"" + test.text + "\"");
    patch_line line;
    ASSERT_EQ(parse_patch_line(test.text, &line), test.kept);
    EXPECT_EQ(line.error, test.error);
    if (!test.error.empty()) continue;
    EXPECT_EQ(line.kind, test.kind);
    EXPECT_EQ(line.name, test.name);
    EXPECT_EQ(line.offset, test.offset);
    EXPECT_EQ(line.value, test.value);
    EXPECT_EQ(line.count, test.count);
  }
}

class patch_list_file_test : public testing::temp_dir_test {};

// Every line for_each_patch_line visits, in order, added to `lines`.
bool visit_lines(const char* name, std::vector<patch_line>* lines, message_sink& out) {
  return for_each_patch_line(
      name, [lines](const patch_line& line) { lines->push_back(line); }, out);
}

TEST_F(patch_list_file_test, ReadsNumberedLinesWithoutTheSkippedOnes) {
  testing::write_file(work() / "list.txt",
                      "# header\n\nuint a 0 1\r\nbroken\n  \nfloat \"b c\" 4 2.5 3");
  std::vector<patch_line> lines;
  buffer_sink messages;
  ASSERT_TRUE(visit_lines("list.txt", &lines, messages));
  EXPECT_EQ(messages.text(), "");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].number, 3);
  EXPECT_EQ(lines[0].name, "a");
  EXPECT_EQ(lines[1].number, 4);
  EXPECT_EQ(lines[1].error, bad_fields);
  EXPECT_EQ(lines[2].number, 6);
  EXPECT_EQ(lines[2].name, "b c");
  EXPECT_EQ(lines[2].count, "3");
}

TEST_F(patch_list_file_test, AListThatCannotBeReadIsNamed) {
  std::vector<patch_line> lines;
  buffer_sink messages;
  EXPECT_FALSE(visit_lines("missing.txt", &lines, messages));
  // The system's reason follows the name.
#ifdef _WIN32
  // ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED, as this system words them.
  const std::string missing = std::system_category().message(2);
  const std::string folder = std::system_category().message(5);
#else
  const std::string missing = "No such file or directory";
  const std::string folder = "Is a directory";
#endif
  std::filesystem::create_directory(work() / "folder");
  EXPECT_FALSE(visit_lines("folder", &lines, messages));
  EXPECT_EQ(messages.text(), "unable to read patch list missing.txt: " + missing +
                                 "\nunable to read patch list folder: " + folder + "\n");
  EXPECT_TRUE(lines.empty());
  testing::write_file(work() / "empty.txt", "");
  EXPECT_TRUE(visit_lines("empty.txt", &lines, messages));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace vkz
