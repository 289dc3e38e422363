// Unit tests of the chunked list: items keep their places across chunks.
#include "base/chunked_list.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vkz {
namespace {

struct wide_item {
  uint64_t number = 0;
  uint32_t check = 0;
};

TEST(chunked_list_test, ItemsKeepTheirPlacesAcrossChunks) {
  chunked_list<wide_item> items;
  EXPECT_TRUE(items.empty());
  const std::size_t count = chunked_list<wide_item>::chunk_items * 3 + 5;
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back(wide_item{i, static_cast<uint32_t>(i * 7)});
  }
  ASSERT_EQ(items.size(), count);
  // The first item of a chunk held at once: growing moved nothing.
  const wide_item* second_chunk = &items[chunked_list<wide_item>::chunk_items];
  items.push_back(wide_item{count, 0});
  EXPECT_EQ(second_chunk, &items[chunked_list<wide_item>::chunk_items]);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(items[i].number, i);
    ASSERT_EQ(items[i].check, static_cast<uint32_t>(i * 7));
  }
  items[count - 1].check = 9;
  EXPECT_EQ(items[count - 1].check, 9u);
  items.clear();
  EXPECT_TRUE(items.empty());
  items.push_back(wide_item{4, 4});
  EXPECT_EQ(items[0].number, 4u);
}

}  // namespace
}  // namespace vkz
