#include "tool/edit/several_comparisons.h"

#include <algorithm>
#include <utility>

namespace vkz {

void several_comparisons::add(int32_t index, std::unique_ptr<input_file> input,
                              std::string name, uint64_t size) {
  compared_.push_back({index, std::move(input), std::move(name), size, nullptr, nullptr});
}

bool several_comparisons::order() {
  std::sort(compared_.begin(), compared_.end(), [&](const compared& a, const compared& b) {
    return arch_.entry_offset(a.index) < arch_.entry_offset(b.index);
  });
  for (std::size_t i = 1; i < compared_.size(); ++i) {
    const int32_t before = compared_[i - 1].index;
    const int32_t after = compared_[i].index;
    if (arch_.entry_offset(before) + arch_.entry_size(before) > arch_.entry_offset(after)) {
      out_ << "entries " << arch_.entry_name(before) << " and " << arch_.entry_name(after)
           << " share bytes\n";
      return false;
    }
  }
  // Made once the entries stay where they are: a comparison keeps the name.
  std::vector<window_changes*> sources;
  for (compared& each : compared_) {
    each.comparison = std::make_unique<entry_comparison>(arch_, each.index, *each.input,
                                                         each.name.c_str(), out_, each.size);
    each.counted = std::make_unique<counted_changes>(*each.comparison);
    sources.push_back(each.counted.get());
  }
  chain_ = std::make_unique<chained_changes>(sources, sources);
  return true;
}

}  // namespace vkz
