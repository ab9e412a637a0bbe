// A list of numbers kept in place while it is short, as the places a text routine finds in a
// line mostly are (a heap block for each costs as much as the work on a short text).
#pragma once
#include <vector>

#include "runtime/cell.hpp"

namespace zel {

class number_list {
  public:
    void push_back(u32 v) {
        if (size_ < inline_count)
            small_[size_] = v;
        else
            more_.push_back(v);
        size_++;
    }
    u32 size() const { return size_; }
    u32 operator[](u32 i) const { return i < inline_count ? small_[i] : more_[i - inline_count]; }

  private:
    static constexpr u32 inline_count = 16;
    u32 small_[inline_count] = {};
    std::vector<u32> more_;
    u32 size_ = 0;
};

} // namespace zel
