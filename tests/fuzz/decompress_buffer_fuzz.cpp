// DecompressBuffer on hostile bytes, for ZLIB, BZIP and PPM.
//
// Input: byte 0 picks the algorithm (id 1 + byte % 3), bytes 1..3 the
// expected size (little-endian, below 16 MiB), byte 4 a compression mode for
// the round trip; the rest is the compressed stream. Whatever decodes must
// fit the expected size and survive compressing and decompressing again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/compression/compression.h"

namespace {

constexpr size_t kPrefix = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefix) return 0;
  const auto alg = static_cast<uint8_t>(rzv::kRzvCompressionZlib + data[0] % 3);
  const size_t expected = data[1] | size_t{data[2]} << 8 | size_t{data[3]} << 16;
  // Big PPM models cost a long allocation per input; the low modes take the
  // same code paths.
  const auto mode = static_cast<uint8_t>(1 + data[4] % (alg == rzv::kRzvCompressionPpm ? 3 : 9));

  size_t out_size = expected;
  std::vector<uint8_t> out;
  if (!rzv::DecompressBuffer(alg, data + kPrefix, size - kPrefix, &out_size, &out)) {
    if (!out.empty() || out_size != expected) __builtin_trap();
    return 0;
  }
  if (out.empty() || out_size != out.size() || out_size > expected) __builtin_trap();

  std::vector<uint8_t> packed;
  if (!rzv::CompressBuffer(alg, mode, out.data(), out.size(), &packed)) __builtin_trap();
  size_t again_size = out.size();
  std::vector<uint8_t> again;
  if (!rzv::DecompressBuffer(alg, packed.data(), packed.size(), &again_size, &again) ||
      again != out) {
    __builtin_trap();
  }
  return 0;
}
