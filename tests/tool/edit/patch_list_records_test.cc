#include "tool/edit/patch_list_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vkz {
namespace {

// Lines kept as varints come back as they went, in order, read twice: the
// second time letting go of each chunk read past, the last one included.
TEST(listed_patch_stream_test, LinesComeBackAsTheyWent) {
  constexpr uint32_t most = std::numeric_limits<uint32_t>::max();
  const std::vector<listed_patch> edges = {
      {1, 0, 0, 0, 1, false},        {2, 0, 4, 7, 1, false},
      {9, 5, 0, most, 0, true},      {10, 1, most, 1, 2147483647, false},
      {most - 1, most - 1, 8, 3, 1, true}, {most, 0, 12, 0, 5, false},
  };
  listed_patch_stream stream;
  std::vector<listed_patch> pushed;
  // Enough lines for several chunks, names going back and forth.
  for (uint32_t i = 0; i < 400000; ++i) {
    pushed.push_back(listed_patch{i + 1, (i * 7919) % 1000, i * 4, i * 2654435761u, i % 3,
                                  i % 5 == 0});
  }
  pushed.insert(pushed.end(), edges.begin(), edges.end());
  for (const listed_patch& patch : pushed) stream.push_back(patch);
  ASSERT_EQ(stream.size(), pushed.size());
  for (const bool last_time : {false, true}) {
    SCOPED_TRACE(last_time);
    listed_patch_stream::reader reader(stream, last_time);
    listed_patch read;
    std::size_t count = 0;
    std::size_t let_go = 0;
    bool last_line_let_go = false;
    for (; reader.next(&read); ++count) {
      ASSERT_LT(count, pushed.size());
      const listed_patch& want = pushed[count];
      ASSERT_EQ(read.line, want.line) << count;
      ASSERT_EQ(read.name, want.name) << count;
      ASSERT_EQ(read.relative, want.relative) << count;
      ASSERT_EQ(read.bits, want.bits) << count;
      ASSERT_EQ(read.count, want.count) << count;
      ASSERT_EQ(read.is_float, want.is_float) << count;
      if (reader.let_go()) ++let_go;
      last_line_let_go = reader.let_go();
    }
    EXPECT_EQ(count, pushed.size());
    if (last_time) {
      EXPECT_GT(let_go, 2u);
      // The last chunk goes with the last line read from it.
      EXPECT_TRUE(last_line_let_go);
    } else {
      EXPECT_EQ(let_go, 0u);
    }
  }
}

}  // namespace
}  // namespace vkz
