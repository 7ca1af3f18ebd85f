// RzvKeyPath: the route from the root of a B-tree to a leaf entry, one
// (page, entry, entry count) per level. Two paths of one tree compare level
// by level by entry number; they yield an approximate fractional position
// of the entry in the whole index.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace rzv {

class RzvKeyPath {
 public:
  // Deeper trees are refused (the minimum fan-out of 3 keeps any real index
  // far below this).
  static constexpr int kMaxDepth = 32;

  struct Level {
    int32_t PageNo = -1;
    int32_t EntryNo = 0;
    int32_t EntryCount = 0;
  };

  RzvKeyPath() = default;
  // Copies carry the levels in use only: the array is sized for the
  // deepest tree, while a path is copied at every step of a walk.
  RzvKeyPath(const RzvKeyPath& other) : depth_(other.depth_) {
    std::copy_n(other.levels_.begin(), depth_, levels_.begin());
  }
  RzvKeyPath& operator=(const RzvKeyPath& other) {
    if (this != &other) {
      depth_ = other.depth_;
      std::copy_n(other.levels_.begin(), depth_, levels_.begin());
    }
    return *this;
  }

  int Depth() const { return depth_; }
  void Clear() { depth_ = 0; }
  // Raises "Index is too deep: more than %d levels" past kMaxDepth.
  Level& Push(int32_t page_no, int32_t entry_no, int32_t entry_count);
  void Truncate(int depth) { depth_ = depth; }
  Level& At(int level) { return levels_[static_cast<size_t>(level)]; }
  const Level& At(int level) const { return levels_[static_cast<size_t>(level)]; }
  Level& LeafLevel() { return At(depth_ - 1); }
  const Level& LeafLevel() const { return At(depth_ - 1); }

  // Position in [0, 1): the numerator and denominator are accumulated in
  // floating point from the deepest level up, so deep trees do not overflow.
  double Position() const;

  // -1, 0 or 1 by entry numbers level by level; raises "Invalid index key
  // path" when the paths do not pass through the same pages.
  static int Compare(const RzvKeyPath& a, const RzvKeyPath& b);

 private:
  std::array<Level, kMaxDepth> levels_{};
  int depth_ = 0;
};

}  // namespace rzv
