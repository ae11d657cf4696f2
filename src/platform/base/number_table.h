#pragma once
// A table from 32-bit numbers to small values, held as one sorted array: a third of the
// memory of a hash map of the same entries, for the tables of a whole network (a sub
// number for every line of SUBSLIST.NET, a node for every line of BBSLIST.NET).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace korva {

template <typename Value>
class NumberTable {
 public:
  using Entry = std::pair<int32_t, Value>;

  void clear() {
    entries_.clear();
    sorted_ = true;
  }
  void reserve(size_t count) { entries_.reserve(count); }
  // Adds number -> value; when the number is there already, the value added first stays.
  void emplace(int32_t number, Value value) {
    if (sorted_ && !entries_.empty() && entries_.back().first >= number) sorted_ = false;
    entries_.emplace_back(number, std::move(value));
  }
  // The value of number, nullptr when it has none.
  const Value* Find(int32_t number) const {
    Settle();
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                                     [](const Entry& e, int32_t n) { return e.first < n; });
    return it != entries_.end() && it->first == number ? &it->second : nullptr;
  }
  bool Has(int32_t number) const { return Find(number) != nullptr; }
  size_t size() const {
    Settle();
    return entries_.size();
  }
  // The entries in the order of their numbers, each number once.
  typename std::vector<Entry>::const_iterator begin() const {
    Settle();
    return entries_.begin();
  }
  typename std::vector<Entry>::const_iterator end() const {
    Settle();
    return entries_.end();
  }

 private:
  // Sorted by number on the first question after an addition out of order; of equal
  // numbers the first added stays.
  void Settle() const {
    if (sorted_) return;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.first == b.first; }),
                   entries_.end());
    entries_.shrink_to_fit();
    sorted_ = true;
  }

  mutable std::vector<Entry> entries_;
  mutable bool sorted_ = true;
};

}  // namespace korva
