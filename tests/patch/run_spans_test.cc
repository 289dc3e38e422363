// Unit tests of the spans of many small runs: runs listed in offset order
// are cut into the same spans, holding the same runs and windows, as the
// same runs listed in any other order.
#include "patch/run_spans.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "archive/archive.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::fixture_archive;

class run_spans_test : public testing::temp_dir_test {};

struct planned_span {
  uint64_t begin;
  uint64_t end;
  // Each run of the span by its offset, with its first window.
  std::vector<std::pair<uint64_t, uint32_t>> runs;
  bool operator==(const planned_span&) const = default;
};

// The spans planned for `runs`, each run told by its offset and the
// windows before it in `runs`, so that two orders of one list compare.
std::vector<planned_span> spans_of(const archive& arch, const std::vector<patch_run>& runs) {
  run_spans spans;
  const patch_run_span listed(runs);
  EXPECT_TRUE(spans.plan(arch, listed));
  std::vector<planned_span> planned;
  run_spans::span span;
  while (spans.next(&span)) {
    planned_span s{span.begin, span.end, {}};
    for (std::size_t position = span.first; position < span.last; ++position) {
      const uint32_t r = spans.run_at(position);
      EXPECT_GT(runs[r].length, 0u);
      s.runs.emplace_back(runs[r].offset, spans.first_window(r));
    }
    planned.push_back(s);
  }
  return planned;
}

TEST_F(run_spans_test, AnyOrderOfTheRunsMakesTheSameSpans) {
  fixture_archive spec;
  spec.entries.emplace_back("data", std::string(1 << 20, 'x'));
  ASSERT_TRUE(testing::write_archive(spec, work()));
  archive arch;
  buffer_sink messages;
  ASSERT_TRUE(arch.open("datafile.vkz", messages)) << messages.text();
  const uint64_t base = arch.entry_offset(0);
  // One value each, close together and far apart, and two at one offset.
  std::vector<patch_run> in_order;
  for (uint64_t at : {0, 4, 12, 40, 40, 9000, 9004, 300000, 300100, 700000}) {
    in_order.push_back(patch_run::values(base + at, 7, 1));
  }
  const std::vector<planned_span> expected = spans_of(arch, in_order);
  ASSERT_GE(expected.size(), 3u);
  // In offset order, the runs come as listed, run r at window r.
  uint32_t next_run = 0;
  for (const planned_span& span : expected) {
    for (const auto& [offset, first_window] : span.runs) {
      EXPECT_EQ(offset, in_order[next_run].offset);
      EXPECT_EQ(first_window, next_run);
      ++next_run;
    }
  }
  EXPECT_EQ(next_run, in_order.size());

  // Reversed, the first windows change with the order; the spans do not.
  std::vector<patch_run> reversed(in_order.rbegin(), in_order.rend());
  std::vector<planned_span> reversed_spans = spans_of(arch, reversed);
  ASSERT_EQ(reversed_spans.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reversed_spans[i].begin, expected[i].begin);
    EXPECT_EQ(reversed_spans[i].end, expected[i].end);
    ASSERT_EQ(reversed_spans[i].runs.size(), expected[i].runs.size());
  }

  // In order, but with an empty run and runs of several values: the empty
  // run is in no span, and the windows count every run before.
  std::vector<patch_run> mixed = in_order;
  mixed.insert(mixed.begin() + 2, patch_run::values(base + 8, 7, 0));
  mixed.push_back(patch_run::values(base + 800000, 7, 3));
  mixed.push_back(patch_run::values(base + 800012, 7, 1));
  const std::vector<planned_span> mixed_spans = spans_of(arch, mixed);
  std::vector<std::pair<uint64_t, uint32_t>> all;
  for (const planned_span& span : mixed_spans) all.insert(all.end(), span.runs.begin(), span.runs.end());
  ASSERT_EQ(all.size(), mixed.size() - 1);
  EXPECT_EQ(all[1], std::make_pair(base + 4, 1u));
  EXPECT_EQ(all[2], std::make_pair(base + 12, 2u));
  EXPECT_EQ(all[all.size() - 2], std::make_pair(base + 800000, 10u));
  EXPECT_EQ(all.back(), std::make_pair(base + 800012, 13u));
  for (std::size_t i = 0; i + 1 < mixed_spans.size(); ++i) {
    EXPECT_EQ(mixed_spans[i], expected[i]);
  }
}

}  // namespace
}  // namespace vkz
