// CompareFieldValues on two 17-character texts, case-sensitive and
// case-insensitive, beside glibc's strcoll_l in the same locale.
#include <benchmark/benchmark.h>
#include <locale.h>

#include <cstring>
#include <string>

#include "engine/table/text/collation.h"
#include "engine/table/values/compare_field_values.h"

namespace {

using rzv::RzvStorageType;

// en_US.UTF-8 where the system has it, else C.UTF-8.
const char* BenchLocale() {
  // Probes once, in order, and keeps the first of the two UTF-8 locales that newlocale can build,
  // freeing the probe locale at once; the result is C when neither can be built.
  static const char* name = [] {
    for (const char* candidate : {"en_US.UTF-8", "C.UTF-8"}) {
      locale_t loc = newlocale(LC_COLLATE_MASK, candidate, nullptr);
      if (loc != nullptr) {
        freelocale(loc);
        return candidate;
      }
    }
    return "C";
  }();
  return name;
}

struct Pair {
  const char* a;
  const char* b;
};
// 17 characters each; they differ in case and in the last digit.
constexpr Pair kAscii{"Orvanel entry 042", "ORVANEL entry 047"};
// Windows-1252 text outside ASCII (for strcoll_l: the same text in UTF-8).
constexpr Pair kLatin1{"Caf\xE9 cr\xE8me no 42", "Caf\xE9 Cr\xE8me no 47"};
// strcoll_l reads the bytes in the locale's UTF-8 encoding, so it gets its own pair.
constexpr Pair kLatin1Utf8{"Caf\xC3\xA9 cr\xC3\xA8me no 42", "Caf\xC3\xA9 Cr\xC3\xA8me no 47"};

void CompareOurs(benchmark::State& state, Pair pair, bool case_insensitive) {
  // Sets the collator's locale on every run, so each CompareOurs run uses the same locale as the
  // strcoll_l runs.
  rzv::RzvCollator::SetDefaultLocale(BenchLocale());
  // The label records whether the default collator has ASCII tables for this locale, so results
  // can be read against it.
  state.SetLabel(std::string(BenchLocale()) + (rzv::RzvCollator::Default().HasAsciiTables()
                                                   ? ", ASCII tables"
                                                   : ", no ASCII tables"));
  for (auto _ : state) {
    // Both values are passed as kString, and only case_insensitive changes between the benchmarks
    // that call this.
    int r = rzv::CompareFieldValues(pair.a, pair.b, RzvStorageType::kString,
                                    RzvStorageType::kString, case_insensitive, -1, false, false);
    benchmark::DoNotOptimize(r);
  }
}

void CompareStrcoll(benchmark::State& state, Pair pair) {
  // Builds a locale of its own for collation only; it is freed after the loop, and the benchmark
  // is skipped when it cannot be built.
  locale_t loc = newlocale(LC_COLLATE_MASK, BenchLocale(), nullptr);
  if (loc == nullptr) {
    state.SkipWithError("newlocale failed");
    return;
  }
  state.SetLabel(BenchLocale());
  for (auto _ : state) {
    int r = strcoll_l(pair.a, pair.b, loc);
    benchmark::DoNotOptimize(r);
  }
  freelocale(loc);
}

void BM_CompareFieldValues_CaseSensitive(benchmark::State& s) {
  CompareOurs(s, kAscii, false);
}
void BM_CompareFieldValues_CaseInsensitive(benchmark::State& s) {
  CompareOurs(s, kAscii, true);
}
void BM_strcoll_l(benchmark::State& s) {
  CompareStrcoll(s, kAscii);
}
void BM_CompareFieldValues_Latin1_CaseSensitive(benchmark::State& s) {
  CompareOurs(s, kLatin1, false);
}
void BM_CompareFieldValues_Latin1_CaseInsensitive(benchmark::State& s) {
  CompareOurs(s, kLatin1, true);
}
void BM_strcoll_l_Latin1(benchmark::State& s) {
  CompareStrcoll(s, kLatin1Utf8);
}

// Each pair of comparison benchmarks is followed by strcoll_l on the same text: the ASCII pair
// first, then the pair outside ASCII.
BENCHMARK(BM_CompareFieldValues_CaseSensitive);
BENCHMARK(BM_CompareFieldValues_CaseInsensitive);
BENCHMARK(BM_strcoll_l);
BENCHMARK(BM_CompareFieldValues_Latin1_CaseSensitive);
BENCHMARK(BM_CompareFieldValues_Latin1_CaseInsensitive);
BENCHMARK(BM_strcoll_l_Latin1);

}  // namespace
