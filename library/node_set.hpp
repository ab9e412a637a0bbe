// A set of series or context nodes met by a walk over the library's values. Node ids are nonzero
// arena offsets; they are kept in an open-addressed table grown at half full, placed by the high
// bits of a multiplicative hash (the low bits of an offset are always zero).
#pragma once
#include <cstddef>
#include <vector>

#include "runtime/cell.hpp"

namespace zel {

class node_set {
  public:
    // Room for half of 2^bits nodes before the first growth.
    explicit node_set(int bits = 10) : bits_(bits), slots_(std::size_t{1} << bits) {}
    // True when the node was not in the set before.
    bool insert(u32 node) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        u32* slot = find(node);
        if (*slot) return false;
        *slot = node;
        count_++;
        return true;
    }

    bool contains(u32 node) const {
        std::size_t mask = slots_.size() - 1;
        std::size_t i = place(node);
        while (slots_[i] && slots_[i] != node) i = (i + 1) & mask;
        return slots_[i] != 0;
    }

  private:
    int bits_;
    std::vector<u32> slots_;
    std::size_t count_ = 0;

    std::size_t place(u32 node) const {
        return static_cast<u32>(node * 0x9E3779B1u) >> (32 - bits_);
    }
    u32* find(u32 node) {
        std::size_t mask = slots_.size() - 1;
        std::size_t i = place(node);
        while (slots_[i] && slots_[i] != node) i = (i + 1) & mask;
        return &slots_[i];
    }
    void grow() {
        std::vector<u32> old(slots_.size() * 2);
        old.swap(slots_);
        bits_++;
        for (u32 node : old)
            if (node) *find(node) = node;
    }
};

} // namespace zel
