// End to end: names on Windows — UTF-8 names round-trip exactly (typed on
// the command line too), long paths are written, typed folders may use '\',
// and the names Windows reserves are refused there while Linux extracts
// them as ordinary names. The same table runs on both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::utf8_path;

#ifdef _WIN32
// `output` with its "reason: ..." lines, whose text is the system's own
// (and differs between Windows and wine), left out; `reasons` counts them.
std::string without_reasons(const std::string& output, int* reasons) {
  std::string kept;
  *reasons = 0;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = std::min(output.find('\n', start), output.size() - 1) + 1;
    const std::string line = output.substr(start, end - start);
    if (line.starts_with("reason: ")) {
      ++*reasons;
    } else {
      kept += line;
    }
    start = end;
  }
  return kept;
}
#endif

class windows_names_test : public testing::temp_dir_test {};

std::string stored(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

TEST_F(windows_names_test, Utf8NamesAndLongPathsRoundTrip) {
  const std::string long_folder(90, 'f');
  std::string three_hundred = long_folder + "/" + long_folder + "/" + long_folder + "/";
  three_hundred += std::string(300 - three_hundred.size(), 'n');
  std::string four_hundred;
  for (int i = 0; i < 4; ++i) four_hundred += std::string(95, static_cast<char>('a' + i)) + "/";
  four_hundred += std::string(400 - four_hundred.size(), 'z');
  const std::vector<std::string> names = {
      "textures/\xC3\xB1" "and\xC3\xBA.dds",                       // ñandú
      "\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.bin",  // 日本/テスト
      "emoji/\xF0\x9F\x98\x80.txt",                                  // 😀
      "mixed/Stra\xC3\x9F" "e/\xD0\xBC\xD0\xB8\xD1\x80 \xE4\xB8\x96.dat",  // Straße/мир 世
      three_hundred,
      four_hundred,
  };
  fixture_archive spec;
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    spec.entries.emplace_back(stored(names[i]), "bytes of entry " + std::to_string(i));
    listed += names[i] + "\n";
  }
  ASSERT_TRUE(testing::write_archive(spec, work()));

  run_result result = run_vkz_tool({"list_files"});
  EXPECT_EQ(result.output, listed);
  result = run_vkz_tool({"extract_all", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, listed);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_file(work() / "out" / utf8_path(names[i])), "bytes of entry " + std::to_string(i));
    // Typed on the command line, into a folder with a non-ASCII name.
    const std::string folder = "\xE5\x87\xBA\xE5\x8A\x9B";  // 出力
    result = run_vkz_tool({"extract_file", names[i], folder});
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string base = names[i].substr(names[i].rfind('/') + 1);
    EXPECT_EQ(read_file(work() / utf8_path(folder) / utf8_path(base)),
              "bytes of entry " + std::to_string(i));
  }
  const auto before = testing::snapshot_tree(work());
  ASSERT_EQ(run_vkz_tool({"write_uint", names[0], "0", "7"}).status, 0);
  EXPECT_EQ(run_vkz_tool({"read_uint", names[0], "0"}).output, "0 7\n");
  ASSERT_EQ(run_vkz_tool({"restore"}).status, 0);
  expect_restored(before);
}

TEST_F(windows_names_test, TypedFoldersMayUseBackslashesOnWindows) {
  fixture_archive spec;
  spec.entries = {{"dir\\a.txt", "a"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  EXPECT_EQ(run_vkz_tool({"extract_all", "o1\\deep"}).status, 0);
  EXPECT_EQ(run_vkz_tool({"extract_file", "dir/a.txt", "n1\\n2"}).status, 0);
#ifdef _WIN32
  EXPECT_EQ(read_file(work() / "o1" / "deep" / "dir" / "a.txt"), "a");
  EXPECT_EQ(read_file(work() / "n1" / "n2" / "a.txt"), "a");
#else
  // Elsewhere '\' is an ordinary character of a folder's name.
  EXPECT_EQ(read_file(work() / "o1\\deep" / "dir" / "a.txt"), "a");
  EXPECT_EQ(read_file(work() / "n1\\n2" / "a.txt"), "a");
#endif
}

TEST_F(windows_names_test, NamesWindowsReservesAreRefusedThereOnly) {
  const std::vector<std::string> reserved = {
      "lt<", "gt>", "quote\"", "pipe|", "what?", "star*", "tab\there", "bell\x07",
      "COM\xC2\xB9", "com\xC2\xB2.txt", "LPT\xC2\xB3", "dir/lpt\xC2\xB9.log", "not\xFFutf8"};
  fixture_archive spec;
  for (const std::string& name : reserved) spec.entries.emplace_back(stored(name), name);
  spec.entries.emplace_back("plain.txt", "plain");
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const run_result result = run_vkz_tool({"extract_all", "out"});
  std::string expected;
  for (const std::string& name : reserved) {
#ifdef _WIN32
    // A name that is not UTF-8 is shown escaped, with the reason.
    expected += "unsafe entry name: " +
                (name == "not\xFFutf8" ? std::string("not\\xFFutf8 (not UTF-8)") : name) + "\n";
#else
    expected += name + "\n";
#endif
  }
  expected += "plain.txt\n";
  EXPECT_EQ(result.output, expected);
#ifdef _WIN32
  EXPECT_EQ(result.status, failure_status);
#else
  EXPECT_EQ(result.status, 0);
  for (const std::string& name : reserved) EXPECT_EQ(read_file(work() / "out" / name), name);
#endif
}

// Names that differ only in a letter's case beyond ASCII are one file on
// Windows: with workers the tree and the output are those of one entry after
// another, where the later entry wins.
TEST_F(windows_names_test, NamesDifferingInCaseGiveTheSameTreeWithWorkers) {
  fixture_archive spec;
  spec.entries = {{"\xC3\x84rger.txt", "first"},   // Ärger.txt
                  {"\xC3\xA4rger.txt", "second"},  // ärger.txt
                  {"\xC3\x96", "a file"},          // Ö
                  {"\xC3\xB6\\x.bin", "inside"}};  // ö/x.bin
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const run_result one = testing::run_vkz_tool_with_variable({"extract_all", "out"}, "VKZ_JOBS", "1");
  const auto one_tree = testing::snapshot_tree(work());
#ifdef _WIN32
  EXPECT_EQ(read_file(work() / "out" / utf8_path("\xC3\x84rger.txt")), "second");
#endif
  std::filesystem::remove_all(work() / "out");
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    const run_result many =
        testing::run_vkz_tool_with_variable({"extract_all", "out"}, "VKZ_JOBS", "8");
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.output, one.output);
    EXPECT_EQ(testing::snapshot_tree(work()), one_tree);
    std::filesystem::remove_all(work() / "out");
  }
#ifdef _WIN32
  EXPECT_EQ(one.status, failure_status);
  int reasons = 0;
  EXPECT_EQ(without_reasons(one.output, &reasons),
            "\xC3\x84rger.txt\n\xC3\xA4rger.txt\n\xC3\x96\n"
            "unable to write file out/\xC3\xB6/x.bin\xC3\xB6/x.bin\n");
  EXPECT_EQ(reasons, 1);
#else
  EXPECT_EQ(one.status, 0);
#endif
}

#ifdef _WIN32
// A drive-relative folder is the current folder of that drive, never its
// root; the "\\?\" and "\\.\" forms work as typed, short or long; a short
// relative path in a deep folder takes the long form when its full path
// needs it.
TEST_F(windows_names_test, FoldersInEveryWindowsFormAreWhereTheySay) {
  const std::string long_name(120, 'L');
  fixture_archive spec;
  spec.entries = {{"dir\\a.txt", "a"}, {long_name + "\\" + long_name, "long"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const std::string drive = work().root_name().string();
  const std::string here = work().string();
  const std::string deep = std::string(100, 'd');
  const struct {
    std::string folder;
    std::filesystem::path written;
  } cases[] = {
      {drive, work()},
      {drive + "sub", work() / "sub"},
      {"\\\\?\\" + here + "\\q", work() / "q"},
      {"\\\\?\\" + here + "\\" + deep + "\\" + deep, work() / deep / deep},
      {"\\\\.\\" + here + "\\" + deep + "\\dot", work() / deep / "dot"},
      {deep + "\\" + deep.substr(0, 20), work() / deep / deep.substr(0, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const run_result all = run_vkz_tool({"extract_all", c.folder});
    EXPECT_EQ(all.status, 0) << all.output;
    EXPECT_EQ(read_file(c.written / "dir" / "a.txt"), "a");
    EXPECT_EQ(read_file(c.written / long_name / long_name), "long");
    EXPECT_EQ(run_vkz_tool({"extract_file", "dir/a.txt", c.folder}).status, 0);
    EXPECT_EQ(read_file(c.written / "a.txt"), "a");
  }
  EXPECT_FALSE(std::filesystem::exists(work().root_path() / "a.txt"));
}

TEST_F(windows_names_test, TheProgramDeclaresItselfLongPathAware) {
  EXPECT_NE(read_file(testing::utf8_path(testing::vkz_tool_path())).find("<ws2:longPathAware>true<"),
            std::string::npos);
}

// A reader that stops early ("| more", "| Select-Object -First 1") ends a
// reading run quietly, as SIGPIPE ends it on Linux, whether the pipe tells
// the writer so with ERROR_BROKEN_PIPE (an anonymous pipe, or a write that
// was waiting) or ERROR_NO_DATA (a named pipe written after its reader left,
// which the C runtime gives as EINVAL); a run that changes the archive says
// why it failed, as on Linux.
TEST_F(windows_names_test, ReadingCommandsEndQuietlyOnAClosedPipe) {
  fixture_archive spec;
  for (int i = 0; i < 20000; ++i) spec.entries.push_back({"entry_" + std::to_string(i), "x"});
  spec.entries.push_back({"values", "\x01\x01\x01\x01\n" + std::string(1 << 20, '\x01')});
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const auto before = testing::snapshot_tree(work());
  const struct {
    std::vector<std::string> arguments;
    std::string first_line;
  } cases[] = {
      {{"list_files"}, "entry_0\n"},
      {{"list_files", "-l"}, "1 datafile.vkz " + std::to_string(*spec.entries[0].offset) +
                                 " entry_0\n"},
      {{"read_uint", "values", "0", "100000"}, "0 16843009\n"},
      {{"cat", "values"}, "\x01\x01\x01\x01\n"},
  };
  using pipe_run = int (*)(const std::vector<std::string>&, std::string*, std::string*);
  for (const pipe_run run : {&testing::run_vkz_tool_into_closed_pipe,
                             &testing::run_vkz_tool_into_closed_named_pipe}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.arguments));
      std::string first_line, errors;
      EXPECT_EQ(run(c.arguments, &first_line, &errors), failure_status);
      EXPECT_EQ(first_line, c.first_line);
      EXPECT_EQ(errors, "");
      EXPECT_EQ(testing::snapshot_tree(work()), before);
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE("closed at start: " + ::testing::PrintToString(c.arguments));
    std::string errors;
    EXPECT_EQ(testing::run_vkz_tool_into_named_pipe_closed_at_start(c.arguments, &errors),
              failure_status);
    EXPECT_EQ(errors, "");
  }
  std::string errors;
  EXPECT_EQ(testing::run_vkz_tool_into_named_pipe_closed_at_start(
                {"write_uint", "values", "0", "7", "1000"}, &errors),
            failure_status);
  EXPECT_EQ(errors, "vkz_tool: write error: Broken pipe\n");
}

// Messages show a folder typed with '\' with '\' throughout.
TEST_F(windows_names_test, MessagesKeepTheTypedSeparator) {
  fixture_archive spec;
  spec.entries = {{"dir\\a.txt", "a"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  std::filesystem::create_directories(work() / "o1" / "deep" / "dir" / "a.txt");
  const run_result result = run_vkz_tool({"extract_all", "o1\\deep"});
  EXPECT_EQ(result.status, failure_status);
  int reasons = 0;
  EXPECT_EQ(without_reasons(result.output, &reasons),
            "unable to write file o1\\deep\\dir\\a.txtdir/a.txt\n");
  EXPECT_EQ(reasons, 1);
}
#endif

}  // namespace
}  // namespace vkz
