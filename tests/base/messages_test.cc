#include "base/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vkz {
namespace {

// What `stream` holds from its start.
std::string contents(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[256];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    text.append(buffer, got);
  }
  return text;
}

// A line said at once goes out ahead of what the sink still holds, which
// follows at its flush: the order the standard-error lines have always had.
TEST(output_sink_test, WriteNowGoesAheadOfWhatTheSinkHolds) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    output_sink sink(stream);
    sink << "held " << "line\n";
    sink.write_now("at once\n");
    EXPECT_EQ(contents(stream), "at once\n");
    sink << "second\n";
    sink.flush();
    EXPECT_EQ(contents(stream), "at once\nheld line\nsecond\n");
    sink.write_now("last\n");
  }
  EXPECT_EQ(contents(stream), "at once\nheld line\nsecond\nlast\n");
  std::fclose(stream);
}

}  // namespace
}  // namespace vkz
