// Unit tests of the open-file limiter: least recently used idle handles go
// first, handles in use are never closed, and an open that lacks
// descriptors is retried once an idle handle is closed.
#include "base/open_file_limiter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace vkz {
namespace {

struct fake_file {
  uint64_t key = 0;
};

// Opens fake files, failing the first `shortages` times for want of
// descriptors; records every key opened and retired.
struct fake_system {
  int shortages = 0;
  std::vector<uint64_t> opened;
  std::vector<uint64_t> retired;

  std::shared_ptr<fake_file> get(open_file_limiter<fake_file>& limiter, uint64_t key) {
    return limiter.get(
        key,
        [this](uint64_t number) -> std::shared_ptr<fake_file> {
          if (shortages > 0) {
            --shortages;
            errno = EMFILE;
            return nullptr;
          }
          opened.push_back(number);
          return std::make_shared<fake_file>(fake_file{number});
        },
        [this](uint64_t number, fake_file& closing) {
          EXPECT_EQ(closing.key, number);
          retired.push_back(number);
        });
  }
};

TEST(open_file_limiter_test, TheLeastRecentlyUsedIdleHandleGoesFirst) {
  open_file_limiter<fake_file> limiter(2);
  fake_system system;
  system.get(limiter, 1);
  system.get(limiter, 2);
  EXPECT_EQ(system.get(limiter, 1)->key, 1u);  // kept: not opened again
  system.get(limiter, 3);
  EXPECT_EQ(system.opened, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(system.retired, (std::vector<uint64_t>{2}));
  limiter.clear([&](uint64_t number, fake_file&) { system.retired.push_back(number); });
  EXPECT_EQ(system.retired, (std::vector<uint64_t>{2, 1, 3}));
}

TEST(open_file_limiter_test, AHandleInUseIsNeverClosedAndStaysValid) {
  open_file_limiter<fake_file> limiter(1);
  fake_system system;
  std::shared_ptr<fake_file> first = system.get(limiter, 1);
  std::shared_ptr<fake_file> second = system.get(limiter, 2);
  EXPECT_TRUE(system.retired.empty());
  EXPECT_EQ(first->key, 1u);
  first.reset();
  second.reset();
  system.get(limiter, 3);  // back to the limit: both idle ones go, oldest first
  EXPECT_EQ(system.retired, (std::vector<uint64_t>{1, 2}));
}

TEST(open_file_limiter_test, AnOpenLackingDescriptorsClosesIdleHandlesAndTriesAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows tells a shortage of handles by its own error code";
#endif
  open_file_limiter<fake_file> limiter(8);
  fake_system system;
  system.get(limiter, 1);
  const std::shared_ptr<fake_file> held = system.get(limiter, 2);
  system.get(limiter, 3);
  system.shortages = 2;
  const std::shared_ptr<fake_file> fourth = system.get(limiter, 4);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(system.retired, (std::vector<uint64_t>{1, 3}));  // never the held one
  // With nothing idle left, a shortage is a failure, not a wait.
  system.shortages = 1;
  EXPECT_FALSE(system.get(limiter, 5));
  EXPECT_EQ(system.retired, (std::vector<uint64_t>{1, 3}));
}

TEST(open_file_limiter_test, TheBudgetFollowsTheDescriptorLimit) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 4}, {20, 4}, {40, 4}, {64, 16}, {256, 112}, {1024, 256}, {1u << 20, 256}};
  for (const auto& [descriptors, budget] : cases) {
    EXPECT_EQ(open_file_budget(descriptors), budget) << descriptors;
  }
}

}  // namespace
}  // namespace vkz
