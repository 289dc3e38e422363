// End to end: the bash completion, driven as bash drives it (COMP_LINE,
// COMP_POINT, COMP_WORDS, COMP_CWORD) and in a real interactive bash under
// tmux, where what it types is run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

#ifndef _WIN32
using testing::read_file;

// `text` as one word of a POSIX shell.
std::string shell_word(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool have_program(const char* name) {
  return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

class shell_completion_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    if (!have_program("bash")) GTEST_SKIP() << "no bash";
    tool_folder_ = std::filesystem::path(testing::vkz_tool_path()).parent_path().string();
  }

  // The archive of the tests, a file and folders beside it, and another
  // archive in sub/.
  void write_tree() const {
    testing::fixture_archive spec;
    spec.entries = {{"units\\tank.bin", "t"},    {"units\\truck.bin", "u"},
                    {"maps\\big map.dat", "m"},  {"maps\\a:b.dat", "c"},
                    {"odd\\line\nbreak", "n"},   {"odd\\a*b.txt", "s"},
                    {"top.txt", "x"}};
    ASSERT_TRUE(testing::write_archive(spec, work()));
    std::filesystem::create_directories(work() / "out");
    std::filesystem::create_directories(work() / "sub" / "inner");
    testing::write_file(work() / "edited.bin", "e");
    testing::write_file(work() / "sub" / "list.txt", "");
    testing::fixture_archive other;
    other.entries = {{"units\\other.bin", "o"}};
    ASSERT_TRUE(testing::write_archive(other, work() / "sub"));
  }

  // What the completion answers for `line`, the cursor at its end, as bash
  // calls it: the answers sorted, '|' after each, and "(no space)" when it
  // asks readline to add no blank, "(no sort)" when to leave their order.
  // `setup` runs first, in the shell that completes (settings of the user's).
  std::string answers(const std::string& line, const std::string& setup = "") const {
    const std::string capture = (work().parent_path() / "answers").string();
    std::string command =
        "HOME=" + shell_word(work().string()) + " PATH=" + shell_word(tool_folder_) +
        ":\"$PATH\" bash -c '"
        "source \"$1\"; "
        "compopt() { [[ $* == *nospace* ]] && nospace=1; [[ $* == *nosort* ]] && nosort=1; "
        "return 0; }; "
        "COMP_LINE=$2; COMP_POINT=${#2}; read -ra COMP_WORDS <<< \"$2 \"; "
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); [[ $2 == *\" \" ]] && COMP_WORDS+=(\"\"); "
        "eval \"$3\"; _vkz_tool; unset IFS; printf \"%s\\0\" \"${COMPREPLY[@]}\" | LC_ALL=C sort -z; "
        "[[ -z ${nospace-} ]] || printf \"(no space)\"; [[ -z ${nosort-} ]] || printf \"(no sort)\"' "
        "bash '" VKZ_COMPLETION_SCRIPT_PATH "' " +
        shell_word(line) + " " + shell_word(setup) + " > " + shell_word(capture);
    if (std::system(command.c_str()) != 0) return "<failed>";
    std::string text = read_file(capture);
    // An empty answer list prints one empty answer.
    if (text.starts_with('\0')) text.erase(0, 1);
    std::replace(text.begin(), text.end(), '\0', '|');
    return text;
  }

  struct answer_case {
    std::string line;
    std::string answers;
  };
  void expect_answers(const std::vector<answer_case>& cases) const {
    for (const answer_case& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(answers(c.line), c.answers);
    }
  }

  std::string tool_folder_;
};

TEST_F(shell_completion_test, OperandsOptionValuesAndFolders) {
  write_tree();
  expect_answers({
      // extract_all: folders first, then patterns; its options take no place.
      {"vkz_tool extract_all ", "out/|sub/|"},
      {"vkz_tool extract_all -i units -j 4 ", "out/|sub/|"},
      {"vkz_tool extract_all --include=units o", "out/|(no space)"},
      {"vkz_tool extract_all out u", "units/|(no space)"},
      {"vkz_tool restore units/tr", "units/truck.bin|"},
      // -i and -x complete entry names, as patterns, in every spelling.
      {"vkz_tool list_files -i units/t", "units/tank.bin|units/truck.bin|"},
      {"vkz_tool changes --exclude=u", "units/|(no space)"},
      {"vkz_tool extract_all -xu", "-xunits/|(no space)"},
      {"vkz_tool list_files -i odd/a", "odd/a[*]b.txt|"},
      {"vkz_tool extract_all -j ", ""},
      // FILE and LIST: files and folders.
      {"vkz_tool replace_file units/tank.bin ", "datafile.vkz|edited.bin|out/|sub/|"},
      {"vkz_tool replace_file units/tank.bin e", "edited.bin|"},
      {"vkz_tool apply s", "sub/|(no space)"},
      {"vkz_tool add_file u", "units/|(no space)"},
      {"vkz_tool add_file units/new.bin e", "edited.bin|"},
      {"vkz_tool create -T edited.bin ", "datafile.vkz|edited.bin|out/|sub/|"},
      {"vkz_tool create --files-from=o", "out/|(no space)"},
      {"vkz_tool rename_file units/tank.bin units/t", "units/tank.bin|units/truck.bin|"},
      {"vkz_tool cat u", "units/|(no space)"},
      {"vkz_tool read_uint units/tank.bin ", ""},
      {"vkz_tool cat -", "--help|-h|"},
  });
}

TEST_F(shell_completion_test, TheFolderOfTheDirectoryOption) {
  write_tree();
  expect_answers({
      {"vkz_tool -C sub cat u", "units/|(no space)"},
      {"vkz_tool --directory sub cat units/", "units/other.bin|"},
      {"vkz_tool --directory=sub cat units/", "units/other.bin|"},
      {"vkz_tool -C ~/sub cat units/", "units/other.bin|"},
      {"vkz_tool -C sub apply ", "datafile.vkz|inner/|list.txt|"},
      {"vkz_tool -C sub extract_all ", "inner/|(no space)"},
      {"vkz_tool -C s", "sub/|(no space)"},
      {"vkz_tool --directory=s", "sub/|(no space)"},
      {"vkz_tool -C 'sub' replace_file units/other.bin l", "list.txt|"},
  });
}

TEST_F(shell_completion_test, NamesWithBlanksBreaksAndQuotesCompleteWhole) {
  write_tree();
  expect_answers({
      {"vkz_tool cat maps/b", "maps/big map.dat|"},
      {"vkz_tool cat maps/big\\ m", "maps/big map.dat|"},
      {"vkz_tool cat 'maps/big m", "maps/big map.dat|"},
      {"vkz_tool cat \"maps/big m", "maps/big map.dat|"},
      {"vkz_tool cat odd/l", "odd/line\nbreak|"},
      {"vkz_tool cat $'odd/line\\nb", "odd/line\nbreak|"},
      {"vkz_tool cat 'odd/line\nb", "odd/line\nbreak|"},
      // readline keeps what stands up to a ':' and replaces the rest.
      {"vkz_tool cat maps/a:", "b.dat|"},
      {"vkz_tool cat maps/a\\:", "maps/a:b.dat|"},
  });
}

TEST_F(shell_completion_test, AListOfMoreThanTenThousandAnswersKeepsItsOrder) {
  testing::fixture_archive spec;
  for (int k = 0; k <= 10000; ++k) {
    std::string name = "f";
    name += std::to_string(k);
    spec.entries.push_back({name, "x"});
  }
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const std::string all = answers("vkz_tool cat f");
  EXPECT_EQ(std::count(all.begin(), all.end(), '|'), 10001);
  EXPECT_TRUE(all.ends_with("|(no sort)"));
  EXPECT_EQ(answers("vkz_tool cat f1000"), "f1000|f10000|");
}

TEST_F(shell_completion_test, TheUsersShellSettingsChangeNothing) {
  write_tree();
  for (const char* setup : {"IFS=:", "shopt -s failglob", "set -u", "shopt -s nocaseglob"}) {
    SCOPED_TRACE(setup);
    EXPECT_EQ(answers("vkz_tool changes -", setup), "--exclude|--float|--help|--include|--json|-h|-i|-x|");
    EXPECT_EQ(answers("vkz_tool extract_all o", setup), "out/|(no space)");
    EXPECT_EQ(answers("vkz_tool cat maps/b", setup), "maps/big map.dat|");
  }
}

TEST_F(shell_completion_test, AFolderWithoutAnArchiveOffersNoNames) {
  std::filesystem::create_directories(work() / "folder");
  for (const char* line : {"vkz_tool cat ", "vkz_tool extract_all -i ", "vkz_tool cat u"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(answers(line), "");
  }
  EXPECT_EQ(answers("vkz_tool extract_all "), "folder/|(no space)");
}

// A real interactive bash in tmux: keys are typed, TAB completes, and the
// line is run, so what the completion typed is checked by what it does.
class interactive_completion_test : public shell_completion_test {
 protected:
  void SetUp() override {
    shell_completion_test::SetUp();
    if (IsSkipped()) return;
    if (!have_program("tmux")) GTEST_SKIP() << "no tmux";
    socket_ = "vkz_completion_" + std::to_string(getpid());
    const std::string rc = (work().parent_path() / "bashrc").string();
    testing::write_file(rc, "PS1='vkz> '\nsource '" VKZ_COMPLETION_SCRIPT_PATH "'\ncd " +
                                shell_word(work().string()) + "\n");
    const std::string shell = "env -i HOME=" + shell_word(work().string()) + " PATH=" +
                              shell_word(tool_folder_ + ":/usr/bin:/bin") +
                              " TERM=xterm INPUTRC=/dev/null bash --noprofile --rcfile " +
                              shell_word(rc) + " -i";
    ASSERT_EQ(tmux("-f /dev/null new-session -d -x 200 -y 50 " + shell_word(shell)), 0);
    // Keys typed once the prompt shows go to readline.
    const std::string pane = (work().parent_path() / "pane").string();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tmux("capture-pane -p -t 0", pane) != 0 ||
           read_file(pane).find("vkz>") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no prompt";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server");
    shell_completion_test::TearDown();
  }

  // Runs tmux on the test's own server; its output goes to `output`.
  int tmux(const std::string& arguments, const std::string& output = "/dev/null") const {
    return std::system(
        ("tmux -L " + socket_ + " " + arguments + " > " + shell_word(output) + " 2>&1").c_str());
  }
  // Types `keys`: literal text, and "\t" as the TAB key.
  void type(const std::string& keys) const {
    std::size_t from = 0;
    while (from < keys.size()) {
      const std::size_t tab = keys.find('\t', from);
      const std::string text = keys.substr(from, tab - from);
      if (!text.empty()) {
        ASSERT_EQ(tmux("send-keys -t 0 -l " + shell_word(text)), 0);
      }
      if (tab == std::string::npos) break;
      ASSERT_EQ(tmux("send-keys -t 0 Tab"), 0);
      from = tab + 1;
    }
  }
  // Types `keys` and then " ; touch MARKER" and Enter, and waits for the
  // line to have run.
  void run_line(const std::string& keys, const std::string& marker) const {
    type(keys + " ; touch " + marker);
    ASSERT_EQ(tmux("send-keys -t 0 Enter"), 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(work() / marker)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the line never ran: " << keys;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string socket_;
};

TEST_F(interactive_completion_test, WhatTabTypesRuns) {
  write_tree();
  const struct {
    std::string keys;  // "\t" is the TAB key
    std::string output;
  } cases[] = {
      {"vkz_tool cat maps/b\t > got", "m"},
      {"vkz_tool cat odd/l\t > got", "n"},
      {"vkz_tool cat un\tta\t > got", "t"},
      {"vkz_tool cat 'maps/big\t > got", "m"},
      {"vkz_tool cat maps/a\t > got", "c"},
      {"vkz_tool --directory=su\t cat un\t\t > got", "o"},
      {"vkz_tool cat odd/a\t > got", "s"},
  };
  int line = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    std::filesystem::remove(work() / "got");
    const std::string marker = "ran" + std::to_string(++line);
    run_line(c.keys, marker);
    EXPECT_EQ(read_file(work() / "got"), c.output);
  }
  // A pattern completed for -i picks the entry, '*' in its name and all.
  run_line("vkz_tool extract_all -q -i odd/a\t o\t", "extracted");
  EXPECT_EQ(read_file(work() / "out" / "odd" / "a*b.txt"), "s");
  EXPECT_FALSE(std::filesystem::exists(work() / "out" / "units"));
}
#endif

}  // namespace
}  // namespace vkz
