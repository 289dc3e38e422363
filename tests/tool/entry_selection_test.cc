// End to end: entries picked by patterns (list_files, extract_all, restore,
// changes), the long and NUL-ended listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixed32_bytes;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

using words = std::vector<std::string>;
using namespace std::string_literals;

class entry_selection_test : public testing::temp_dir_test {
 protected:
  // Parts of 1024 bytes; "maps/big.dat" crosses from part 0 into part 1.
  void write_archive() {
    spec_.part_size = 1024;
    // Fixed offsets make the long listing predictable. "units" and "Units" differ only in case, to
    // show that patterns tell them apart, and names stored with backslashes are listed with
    // slashes.
    spec_.entries = {
        {"top.dds", fixed32_bytes(10) + fixed32_bytes(11), 800},
        {"units\\tank.bin", fixed32_bytes(1) + fixed32_bytes(2) + fixed32_bytes(3), 808},
        {"units\\truck.dds", testing::pattern_bytes(8, 1), 824},
        {"units\\sub\\deep.dds", testing::pattern_bytes(8, 2), 832},
        {"maps\\big.dat", fixed32_bytes(0x3F800000) + fixed32_bytes(0x40490FDB), 1020},
        {"Units\\cap.bin", testing::pattern_bytes(4, 3), 1300},
        {"x", testing::pattern_bytes(10, 4), 2060},
    };
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }

  testing::fixture_archive spec_;
};

TEST_F(entry_selection_test, PatternsPickTheEntriesListed) {
  write_archive();
  const struct {
    words options;
    std::string output;
  } cases[] = {
      {{}, "top.dds\nunits/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\nmaps/big.dat\n"
           "Units/cap.bin\nx\n"},
      {{"-i", "*.dds"}, "top.dds\n"},
      {{"--include", "**/*.dds"}, "top.dds\nunits/truck.dds\nunits/sub/deep.dds\n"},
      {{"-i", "**"}, "top.dds\nunits/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\nmaps/big.dat\n"
                     "Units/cap.bin\nx\n"},
      {{"-i", "units"}, "units/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\n"},
      {{"-i", "units/*"}, "units/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\n"},
      {{"-i", "units\\t*"}, "units/tank.bin\nunits/truck.dds\n"},
      {{"-i", "units/t?nk.bin"}, "units/tank.bin\n"},
      {{"-i", "units/tr[a-u]ck.dds"}, "units/truck.dds\n"},
      {{"-i", "units/t[!r]*"}, "units/tank.bin\n"},
      {{"-i", "[mx]*"}, "maps/big.dat\nx\n"},
      {{"-i=units", "-x", "**/*.dds"}, "units/tank.bin\n"},
      {{"-x", "units", "--exclude=*.dds"}, "maps/big.dat\nUnits/cap.bin\nx\n"},
      {{"-i", "x", "-i", "top.dds"}, "top.dds\nx\n"},
      {{"-i", "units/sub/deep.dds/more"}, "no entry matches units/sub/deep.dds/more\n"},
      {{"-i", "UNITS"}, "no entry matches UNITS\n"},
      // An include whose every entry is excluded matched all the same.
      {{"-i", "*.dds", "-x", "top.dds", "-i", "none", "-i", "x"},
       "x\nno entry matches none\n"},
  };
  for (const auto& c : cases) {
    words arguments{"list_files"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // The leading :: reaches GoogleTest's namespace; plain testing here means vkz::testing.
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.output, c.output);
    // One include without a match makes the run fail even when others listed entries, as in the
    // last case, where x is still printed.
    const bool unmatched = c.output.find("no entry matches") != std::string::npos;
    EXPECT_EQ(result.status, unmatched ? failure_status : 0);
  }
}

TEST_F(entry_selection_test, LongListingShowsSizePartAndOffset) {
  write_archive();
  // The part number is the offset divided by 1024 and the last number is the remainder: 2060 = 2 *
  // 1024 + 12 gives datafile.vkz2 and 12. An entry that crosses parts, such as maps/big.dat, is
  // shown where it starts.
  EXPECT_EQ(run_vkz_tool({"list_files", "-l"}).output,
            "8 datafile.vkz 800 top.dds\n"
            "12 datafile.vkz 808 units/tank.bin\n"
            "8 datafile.vkz 824 units/truck.dds\n"
            "8 datafile.vkz 832 units/sub/deep.dds\n"
            "8 datafile.vkz 1020 maps/big.dat\n"
            "4 datafile.vkz1 276 Units/cap.bin\n"
            "10 datafile.vkz2 12 x\n");
  const run_result picked = run_vkz_tool({"list_files", "--long", "-i", "x", "-0", "-i", "[UT]*"});
  EXPECT_EQ(picked.status, 0);
  // The NULs are added as single characters, since a plain literal converted to a string would end
  // at the first one.
  EXPECT_EQ(picked.output,
            std::string("4 datafile.vkz1 276 Units/cap.bin") + '\0' + "10 datafile.vkz2 12 x" + '\0');
}

TEST_F(entry_selection_test, NullEndsEveryLineAndNamesStayAsStored) {
  spec_.entries = {{"a", "1"}, {"line\nbreak", "2"}, {"dir\\b", "3"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  // The s suffix keeps the NULs inside the literal. A name holding a line break can be told from
  // two names only with this ending.
  EXPECT_EQ(run_vkz_tool({"list_files", "-0"}).output, "a\0line\nbreak\0dir/b\0"s);
  EXPECT_EQ(run_vkz_tool({"list_files", "--null", "-x", "a"}).output,
            "line\nbreak\0dir/b\0"s);
  // "-0" stays a number for the commands that do not take --null.
  EXPECT_EQ(run_vkz_tool({"read_uint", "a", "-0"}).output, "offset out of range for file a\n");
}

}  // namespace
}  // namespace vkz
