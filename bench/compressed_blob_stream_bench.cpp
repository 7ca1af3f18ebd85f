// Compressed BLOB streams: writing and reading back 10,000 values of 200
// bytes and 100 values of 1 MB, stored as is, with ZLIB level 6 and with
// BZIP, beside zlib and bzip2 called directly on the same bytes; and reading
// one 1 MB value in 4 KB pieces against one read (the cost must stay linear).
// Counters: bytes/s of value bytes, "stored" = image bytes per value byte.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/streams/compressed_blob_stream.h"
#include "engine/storage/streams/memory_stream.h"

namespace rzv {
namespace {

using Bytes = std::vector<uint8_t>;

// Day-log notes: compressible text, different in every value.
Bytes Notes(size_t n, uint32_t seed) {
  // Twelve fragments picked at random, with one in five followed by a number below 10000, give
  // repetitive but varied text that compresses well.
  static const char* kWords[] = {"meeting ", "with ", "the ",   "group ",  "about ", "hours ",
                                 "09:05am ", "call ", "notes ", "review ", "\r\n",   "plan "};
  // The seed fixes the text, so each value is the same in every run.
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = kWords[rng() % 12];
    out.insert(out.end(), w, w + std::strlen(w));
    if (rng() % 5 == 0) {
      const std::string number = std::to_string(rng() % 10000) + " ";
      out.insert(out.end(), number.begin(), number.end());
    }
  }
  // The last fragment can run past n, by at most 13 bytes (an 8-byte word plus "9999 "), which
  // reserve(n + 16) covers; the output is then cut to exactly n bytes.
  out.resize(n);
  return out;
}

std::vector<Bytes> Values(int64_t count, int64_t size) {
  std::vector<Bytes> values;
  for (int64_t i = 0; i < count; ++i)
    values.push_back(Notes(static_cast<size_t>(size), static_cast<uint32_t>(i + 1)));
  return values;
}

// The BLOB field default block size: 102400 bytes whatever the algorithm.
RzvCompressedStreamSettings FieldSettings(uint8_t alg, uint8_t mode) {
  RzvCompressedStreamSettings s;
  s.comp_alg = alg;
  s.comp_mode = mode;
  s.block_size = 102400;
  return s;
}

struct Stored {
  std::unique_ptr<RzvMemoryStream> image;
  RzvCompressedStreamSettings settings;
};

// Writes the value through a compressed stream into a fresh memory image and keeps the settings
// the stream reports afterwards, since the readers are opened with them.
Stored Store(const Bytes& value, uint8_t alg, uint8_t mode) {
  Stored out{std::make_unique<RzvMemoryStream>(), {}};
  RzvCompressedBLOBStream c(*out.image, FieldSettings(alg, mode), true, false);
  c.Write(value.data(), static_cast<int64_t>(value.size()));
  out.settings = c.Settings();
  return out;
}

// Args: algorithm, mode, values, value size.
void BM_StreamWrite(benchmark::State& state) {
  // range(0) to range(3) are the algorithm, mode, value count and value size, as set by Sets.
  const auto alg = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const std::vector<Bytes> values = Values(state.range(2), state.range(3));
  int64_t stored = 0;
  for (auto _ : state) {
    // The stored size is reset on each iteration, so the counter reflects the last iteration.
    stored = 0;
    for (const Bytes& v : values) stored += Store(v, alg, mode).image->Size();
  }
  const int64_t raw = state.range(2) * state.range(3);
  state.SetBytesProcessed(state.iterations() * raw);
  // Stored ratio: for example, 2,000,000 value bytes kept in 500,000 image bytes give 0.25.
  state.counters["stored"] = static_cast<double>(stored) / static_cast<double>(raw);
}

void BM_StreamRead(benchmark::State& state) {
  const auto alg = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const std::vector<Bytes> values = Values(state.range(2), state.range(3));
  std::vector<Stored> images;
  // Compression happens before timing, so only the reads are measured.
  for (const Bytes& v : values) images.push_back(Store(v, alg, mode));
  Bytes out(static_cast<size_t>(state.range(3)));
  for (auto _ : state) {
    for (Stored& s : images) {
      // Each iteration opens a fresh reader, so every read starts at the beginning of the image.
      RzvCompressedBLOBStream c(*s.image, s.settings, false, false);
      // A read that returns fewer bytes than the value size fails the benchmark.
      if (c.Read(out.data(), static_cast<int64_t>(out.size())) != state.range(3))
        state.SkipWithError("short read");
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(2) * state.range(3));
}

// The libraries alone on the same values, one buffer call per value.
// Args: 1 zlib level 6 / 2 bzip2 with the given block size, mode, values, size.
void BM_RawWrite(benchmark::State& state) {
  const std::vector<Bytes> values = Values(state.range(2), state.range(3));
  const int mode = static_cast<int>(state.range(1));
  // Twice the value size plus 1024 bytes exceeds the worst-case output of either library, even on
  // input that does not compress.
  Bytes packed(static_cast<size_t>(state.range(3)) * 2 + 1024);
  int64_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (const Bytes& v : values) {
      // Algorithm 1 calls zlib's compress2 with mode as its level; any other value calls bzip2
      // with mode as its block size in units of 100,000 bytes.
      if (state.range(0) == 1) {
        // n goes in as the buffer capacity and comes back as the compressed length.
        uLongf n = packed.size();
        compress2(packed.data(), &n, v.data(), v.size(), mode);
        stored += static_cast<int64_t>(n);
      } else {
        unsigned n = static_cast<unsigned>(packed.size());
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &n,
                                 const_cast<char*>(reinterpret_cast<const char*>(v.data())),
                                 static_cast<unsigned>(v.size()), mode, 0, 0);
        stored += n;
      }
    }
  }
  const int64_t raw = state.range(2) * state.range(3);
  state.SetBytesProcessed(state.iterations() * raw);
  state.counters["stored"] = static_cast<double>(stored) / static_cast<double>(raw);
}

void BM_RawRead(benchmark::State& state) {
  const std::vector<Bytes> values = Values(state.range(2), state.range(3));
  const int mode = static_cast<int>(state.range(1));
  std::vector<Bytes> packed;
  for (const Bytes& v : values) {
    // Each packed buffer is trimmed to its compressed length, so decompression receives exactly
    // the compressed bytes.
    Bytes p(v.size() * 2 + 1024);
    if (state.range(0) == 1) {
      uLongf n = p.size();
      compress2(p.data(), &n, v.data(), v.size(), mode);
      p.resize(n);
    } else {
      unsigned n = static_cast<unsigned>(p.size());
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(p.data()), &n,
                               const_cast<char*>(reinterpret_cast<const char*>(v.data())),
                               static_cast<unsigned>(v.size()), mode, 0, 0);
      p.resize(n);
    }
    packed.push_back(std::move(p));
  }
  Bytes out(static_cast<size_t>(state.range(3)));
  for (auto _ : state) {
    for (Bytes& p : packed) {
      if (state.range(0) == 1) {
        // out holds exactly one value size, which is the length that decompression produces.
        uLongf n = out.size();
        uncompress(out.data(), &n, p.data(), p.size());
      } else {
        unsigned n = static_cast<unsigned>(out.size());
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                   reinterpret_cast<char*>(p.data()),
                                   static_cast<unsigned>(p.size()), 0, 0);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(2) * state.range(3));
}

// One 1 MB ZLIB value with the mode's default block size (1 MiB for mode 6,
// a single block), read in pieces of range(0) bytes.
void BM_ReadOneMegabyteInPieces(benchmark::State& state) {
  const Bytes value = Notes(1 << 20, 7);
  RzvMemoryStream image;
  RzvCompressedStreamSettings s = FieldSettings(1, 6);
  // The settings are read back after writing, so the readers use what the writer actually chose.
  s.block_size = 0;
  RzvCompressedBLOBStream writer(image, s, true, false);
  writer.Write(value.data(), static_cast<int64_t>(value.size()));
  s = writer.Settings();
  const int64_t piece = state.range(0);
  Bytes out(static_cast<size_t>(piece));
  for (auto _ : state) {
    RzvCompressedBLOBStream c(image, s, false, false);
    // With pieces of 4096 bytes this makes 256 reads per value, and with 1 << 20 it makes one, so
    // equal times show a cost linear in bytes.
    for (int64_t done = 0; done < static_cast<int64_t>(value.size()); done += piece)
      benchmark::DoNotOptimize(c.Read(out.data(), piece));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size()));
}

// Each method gets two cases: 10,000 values of 200 bytes and 100 values of 1 MiB, which are
// 2,000,000 and 104,857,600 raw bytes.
void Sets(benchmark::internal::Benchmark* b, std::initializer_list<std::pair<int, int>> methods) {
  for (auto [alg, mode] : methods) {
    b->Args({alg, mode, 10000, 200});
    b->Args({alg, mode, 100, 1 << 20});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StreamWrite)->Apply([](benchmark::internal::Benchmark* b) {
  // Each pair is (algorithm, mode): 0/0 stores the value as is, 1/6 uses ZLIB level 6 and 2/9 uses
  // BZIP.
  Sets(b, {{0, 0}, {1, 6}, {2, 9}});
});
BENCHMARK(BM_StreamRead)->Apply([](benchmark::internal::Benchmark* b) {
  Sets(b, {{0, 0}, {1, 6}, {2, 9}});
});
// Only algorithms 1 and 2 here, because any code other than 1 goes to the bzip2 branch.
BENCHMARK(BM_RawWrite)->Apply([](benchmark::internal::Benchmark* b) { Sets(b, {{1, 6}, {2, 9}}); });
BENCHMARK(BM_RawRead)->Apply([](benchmark::internal::Benchmark* b) { Sets(b, {{1, 6}, {2, 9}}); });
BENCHMARK(BM_ReadOneMegabyteInPieces)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rzv
