// End to end: patch lists as editors and shells write them — UTF-8 with or
// without a byte-order mark, UTF-16 with one, '\' between folders, from
// standard input or a FIFO — and lists in any other encoding, or holding a
// NUL byte, refused with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;
using namespace std::string_literals;

// "España/año.bin" in UTF-8.
const std::string spanish = "Espa\xC3\xB1" "a/a\xC3\xB1o.bin";

class patch_list_encoding_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    fixture_archive spec;
    spec.entries = {{"Espa\xC3\xB1" "a\\a\xC3\xB1o.bin", std::string(16, '\0')},
                    {"a.bin", std::string(16, '\0')}};
    ASSERT_TRUE(testing::write_archive(spec, work()));
  }

  // The values a list sets when it is applied whole.
  void expect_applied(const run_result& result) {
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(run_vkz_tool({"read_uint", spanish, "0", "2"}).output, "0 7\n4 0\n");
    EXPECT_EQ(run_vkz_tool({"read_uint", "a.bin", "0", "2"}).output, "0 0\n4 9\n");
  }
};

// UTF-16 code units of ASCII and two-byte UTF-8 text, in either byte order.
std::string utf16(const std::string& utf8, bool big_endian) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned unit = static_cast<unsigned char>(utf8[i]);
    if (unit >= 0xC0) unit = ((unit & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes.push_back(big_endian ? high : low);
    bytes.push_back(big_endian ? low : high);
  }
  return bytes;
}

const std::string list_text = "# prices\r\nuint " + spanish + " 0 7\r\nuint a.bin 4 9\r\n";

TEST_F(patch_list_encoding_test, ListsInUtf8AndUtf16WithTheirMarksAreApplied) {
  const auto before = snapshot_tree(work());
  std::string backslashes = list_text;
  backslashes[backslashes.find('/')] = '\\';
  const struct {
    const char* encoding;
    std::string bytes;
  } lists[] = {
      {"UTF-8", list_text},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + list_text},
      {"UTF-16 LE with its mark", "\xFF\xFE" + utf16(list_text, false)},
      {"UTF-16 BE with its mark", "\xFE\xFF" + utf16(list_text, true)},
      {"'\\' between folders", backslashes},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.encoding);
    testing::write_file(work().parent_path() / "list.txt", list.bytes);
    expect_applied(run_vkz_tool({"apply", "../list.txt"}));
    ASSERT_EQ(run_vkz_tool({"restore"}).status, 0);
    expect_restored(before);
  }
}

TEST_F(patch_list_encoding_test, ListsThatAreNotUtf8TextChangeNothing) {
  const auto before = snapshot_tree(work());
  const struct {
    const char* encoding;
    std::string bytes;
    int line;
  } lists[] = {
      // What a Windows editor saves as "ANSI": España/año.bin in CP-1252.
      {"CP-1252", "uint a.bin 4 9\nuint Espa\xF1" "a/a\xF1o.bin 0 7\n", 2},
      // A tail that a crash filled with zeros: "12" must not pass for the value.
      {"NUL bytes", "uint a.bin 4 9\nuint a.bin 0 12\0\0\0"s, 2},
      {"UTF-16 without its mark", utf16(list_text, false), 1},
      {"UTF-16 with a lone surrogate", "\xFF\xFE" + utf16("uint a.bin 4 9\n", false) + "\x00\xD8"s, 2},
      {"an overlong form", "uint a.bin 4 9\n\n\nuint \xC0\xAF 0 7\n", 4},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.encoding);
    testing::write_file(work().parent_path() / "list.txt", list.bytes);
    const run_result result = run_vkz_tool({"apply", "../list.txt"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output,
              "../list.txt:" + std::to_string(list.line) + ": patch list is not UTF-8 text\n");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

// The list is read in pieces of 64 KiB: a character cut between two of
// them is still one character, and a byte that is not text is still named
// by its line.
TEST_F(patch_list_encoding_test, CharactersCutBetweenReadsAreWhole) {
  const auto before = snapshot_tree(work());
  constexpr std::size_t piece = 65536;
  for (std::size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    // The first byte of the name's "ñ" at piece - shift.
    std::string comment(piece - 10 - shift, 'x');
    comment.front() = '#';
    comment.back() = '\n';
    testing::write_file(work().parent_path() / "list.txt",
                        comment + "uint " + spanish + " 0 7\nuint a.bin 4 9\n");
    expect_applied(run_vkz_tool({"apply", "../list.txt"}));
    ASSERT_EQ(run_vkz_tool({"restore"}).status, 0);
    expect_restored(before);
  }
  // U+1F600 as a surrogate pair whose two units lie in two pieces.
  std::string comment(piece / 2 - 2, 'x');
  comment.front() = '#';
  const std::string mark = "\xFF\xFE";
  std::string pair_cut = mark;
  pair_cut += utf16(comment, false);
  pair_cut += "\x3D\xD8\x00\xDE"s;
  pair_cut += utf16("\n" + list_text, false);
  testing::write_file(work().parent_path() / "list.txt", pair_cut);
  expect_applied(run_vkz_tool({"apply", "../list.txt"}));
  ASSERT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
  const auto restored = snapshot_tree(work());
  const struct {
    const char* what;
    std::string bytes;
    int line;
  } failing[] = {
      {"a lead byte before the cut, no continuation after it",
       "uint a.bin 4 9\n" + std::string(piece - 16, '#') + "\n\xC3(\n", 3},
      {"a sequence the end cuts", "uint a.bin 4 9\n\n\xE2\x82", 3},
      {"a high surrogate the end cuts", mark + utf16("uint a.bin 4 9\n", false) + "\x3D\xD8"s, 2},
      {"UTF-16 of an odd length", mark + utf16("uint a.bin 4 9\n\n", false) + "\x00\xD8\x20"s, 1},
  };
  for (const auto& list : failing) {
    SCOPED_TRACE(list.what);
    testing::write_file(work().parent_path() / "list.txt", list.bytes);
    const run_result result = run_vkz_tool({"apply", "../list.txt"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output,
              "../list.txt:" + std::to_string(list.line) + ": patch list is not UTF-8 text\n");
    EXPECT_EQ(snapshot_tree(work()), restored);
  }
}

// Standard input is taken as bytes: a Ctrl-Z is a character like any other,
// not the end of the list.
TEST_F(patch_list_encoding_test, StandardInputIsReadWhole) {
  expect_applied(testing::run_vkz_tool_with_input(
      {"apply", "-"}, "uint " + spanish + " 0 7\r\n# \x1A ends nothing\r\nuint a.bin 4 9\r\n"));
}

#ifndef _WIN32
// "apply <(generator)" reads a pipe, as a FIFO is.
TEST_F(patch_list_encoding_test, AListMayBeAFifo) {
  const std::string fifo = (work().parent_path() / "list.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] { testing::write_file(fifo, "uint " + spanish + " 0 7\nuint a.bin 4 9\n"); });
  const run_result result = run_vkz_tool({"apply", fifo});
  writer.join();
  expect_applied(result);
  std::remove(fifo.c_str());
}
#endif

}  // namespace
}  // namespace vkz
