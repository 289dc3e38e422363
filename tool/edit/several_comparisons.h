// The values in which several edited files differ from their entries, for
// one patch transaction: each file compared with its entry as replace_file
// compares one (tool/edit/entry_comparison.h), the entries in ascending
// offset order, so that the windows come in ascending order too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/messages.h"
#include "patch/patch_transaction.h"
#include "tool/edit/entry_comparison.h"
#include "tool/edit/input_file.h"
#include "tool/edit/table_run.h"

namespace vkz {

class several_comparisons final : public window_changes {
 public:
  several_comparisons(const archive& arch, message_sink& out) : arch_(arch), out_(out) {}

  // Compares the first `size` bytes of entry `index` (its size or fewer)
  // with `input`, made rereadable and of that length; `name` names it in
  // messages. Entries are added in any order.
  void add(int32_t index, std::unique_ptr<input_file> input, std::string name, uint64_t size);
  // Puts the entries in ascending offset order, once every one is added;
  // false, with "entries %s and %s share bytes\n", when two of them
  // overlap: their windows would not come in one order.
  bool order();

  bool for_each(const visitor& changed) override { return chain_->for_each(changed); }
  bool for_each_to_write(const visitor& changed) override {
    return chain_->for_each_to_write(changed);
  }

  // After order(): the entries in offset order and, after a first walk,
  // the windows found in each.
  std::size_t size() const { return compared_.size(); }
  int32_t index(std::size_t number) const { return compared_[number].index; }
  uint64_t differing(std::size_t number) const { return compared_[number].counted->count(); }
  uint64_t values(std::size_t number) const { return compared_[number].comparison->compared(); }

 private:
  struct compared {
    int32_t index;
    std::unique_ptr<input_file> input;
    std::string name;
    uint64_t size;
    std::unique_ptr<entry_comparison> comparison;
    std::unique_ptr<counted_changes> counted;
  };

  const archive& arch_;
  message_sink& out_;
  std::vector<compared> compared_;
  std::unique_ptr<chained_changes> chain_;
};

}  // namespace vkz
