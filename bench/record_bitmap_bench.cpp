// Filter bitmap queries on 10 million positions with a third of them set:
// the rank of a bit and the n-th set bit (GetRecNo and SetRecNo of a
// filtered view), against the linear scan over a 256-entry byte table that
// a plain counted bit array would do.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/table/search/bits_array.h"

namespace {

constexpr int32_t kBits = 10'000'000;

struct Fixture {
  Fixture() : bits(kBits), bytes((kBits + 7) / 8, 0) {
    std::mt19937 rng(1);
    for (int32_t i = 0; i < kBits; ++i) {
      if (rng() % 3 == 0) {
        bits.Set(i);
        bytes[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
      }
    }
    for (int v = 0; v < 256; ++v)
      table[static_cast<size_t>(v)] =
          static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(v)));
  }
  rzv::RzvBitsArray bits;
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 256> table{};
};

Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_Rank(benchmark::State& state) {
  Fixture& f = Data();
  std::mt19937 rng(2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.bits.Rank(static_cast<int32_t>(rng() % kBits)));
  }
}
BENCHMARK(BM_Rank);

void BM_NthSetBit(benchmark::State& state) {
  Fixture& f = Data();
  std::mt19937 rng(3);
  const auto count = static_cast<uint32_t>(f.bits.SetBitCount());
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.bits.NthSetBit(static_cast<int32_t>(rng() % count) + 1));
  }
}
BENCHMARK(BM_NthSetBit);

// The byte-table scan up to a random bit.
void BM_RankByLinearByteScan(benchmark::State& state) {
  Fixture& f = Data();
  std::mt19937 rng(2);
  for (auto _ : state) {
    const auto bit = static_cast<int32_t>(rng() % kBits);
    int32_t rank = 0;
    for (int32_t i = 0; i < bit / 8; ++i) rank += f.table[f.bytes[static_cast<size_t>(i)]];
    rank += f.table[f.bytes[static_cast<size_t>(bit / 8)] & ((1u << (bit % 8)) - 1)];
    benchmark::DoNotOptimize(rank);
  }
}
BENCHMARK(BM_RankByLinearByteScan);

// A full rebuild of the counts after one change, then a query at the end.
void BM_RankAfterChange(benchmark::State& state) {
  Fixture& f = Data();
  int32_t bit = 0;
  for (auto _ : state) {
    f.bits.Set(bit, !f.bits.Get(bit));
    benchmark::DoNotOptimize(f.bits.Rank(kBits - 1));
    bit = (bit + 7919) % kBits;
  }
}
BENCHMARK(BM_RankAfterChange);

}  // namespace
