// The bits-array stream reader (filter bitmaps) on hostile bytes. Whatever
// reads must hold its invariants: a set-bit count equal to the bits set,
// rank and n-th set bit agreeing with each other, and a write-back that
// reads again to the same array. A refused stream leaves the position and
// the array as they were.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/table/search/bits_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> stream(data, size);
  rzv::RzvBitsArray bits(3);
  bits.Set(1);
  size_t position = 0;
  try {
    bits.Read(stream, position);
  } catch (const rzv::RzvException&) {
    if (position != 0 || bits.BitCount() != 3 || bits.SetBitCount() != 1) __builtin_trap();
    return 0;
  }
  if (position > size || bits.SetBitCount() > bits.BitCount()) __builtin_trap();
  // Every set bit is found by its rank, and nothing beyond the count.
  int32_t n = 0;
  for (int32_t bit = bits.NextSetBit(0); bit >= 0; bit = bits.NextSetBit(bit + 1)) {
    if (bits.Rank(bit) != n || bits.NthSetBit(n + 1) != bit) __builtin_trap();
    ++n;
  }
  if (n != bits.SetBitCount() || bits.NthSetBit(n + 1) != -1) __builtin_trap();
  std::vector<uint8_t> image;
  bits.Write(image);
  rzv::RzvBitsArray again;
  size_t at = 0;
  again.Read(image, at);
  if (at != image.size() || !(again == bits)) __builtin_trap();
  return 0;
}
