// End to end: the programs that make the sample archive and the benchmark
// corpora print their usage for --help, and make no folder named as an
// option.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::run_built_program;
using testing::run_result;

class sample_makers_test : public testing::temp_dir_test {};

TEST_F(sample_makers_test, HelpPrintsTheUsageAndAnOptionIsNoFolder) {
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    bool usage_on_output;  // else on standard error
  } cases[] = {
      {VKZ_MAKE_SAMPLE_PATH, {"--help"}, 0, true},
      {VKZ_MAKE_SAMPLE_PATH, {"-h"}, 0, true},
      {VKZ_MAKE_SAMPLE_PATH, {"--bogus"}, 1, false},
      {VKZ_MAKE_SAMPLE_PATH, {}, 1, false},
      {VKZ_MAKE_CORPUS_PATH, {"--help"}, 0, true},
      {VKZ_MAKE_CORPUS_PATH, {"--table", "--help", "5"}, 0, true},
      {VKZ_MAKE_CORPUS_PATH, {"--bogus"}, 1, false},
      {VKZ_MAKE_CORPUS_PATH, {"--table", "out", "many"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " +
                 (c.arguments.empty() ? std::string() : c.arguments[0]));
    const run_result result = run_built_program(c.program, c.arguments);
    EXPECT_EQ(result.status, c.status);
    const std::string& usage = c.usage_on_output ? result.output : result.errors;
    EXPECT_TRUE(usage.starts_with("usage: vkz_make_")) << usage;
    EXPECT_EQ(c.usage_on_output ? result.errors : result.output, "");
    EXPECT_TRUE(std::filesystem::is_empty(work()));
  }
}

TEST_F(sample_makers_test, TheSampleHoldsTheArchiveAndThePatchList) {
  const run_result made = run_built_program(VKZ_MAKE_SAMPLE_PATH, {"sample"});
  ASSERT_EQ(made.status, 0);
  std::filesystem::current_path(work() / "sample");
  const run_result listed = testing::run_vkz_tool({"list_files"});
  EXPECT_EQ(listed.output,
            "readme.txt\nunits/tank.bin\nmaps/big map.dat\ntextures/sky/clouds.dds\n"
            "models/ship/hull.bin\nconfig/settings.ini\n");
  const run_result checked = testing::run_vkz_tool({"read_float", "units/tank.bin", "16", "2"});
  EXPECT_EQ(checked.output, "16 1.5\n20 250\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(work() / "sample" / "balance.txt"));
  std::filesystem::current_path(work());
}

}  // namespace
}  // namespace vkz
