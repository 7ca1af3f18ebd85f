// Memo fields through the table data: 10,000 records with a 200-byte memo
// and 100 records with a 1 MB memo, inserted (one transaction per batch)
// and read back through BLOB streams, with the memo stored as is, with ZLIB
// level 6 and with BZIP level 9 (102400-byte blocks, the field default),
// beside zlib and bzip2 called directly on the same bytes; and one 1 MB
// memo read in 4 KB pieces against one read. Counters: bytes/s of value
// bytes; "stored" = bytes the file grew by per value byte (pages, page
// lists, record pages and headers included) or, for the libraries, output
// bytes per input byte.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/blobs/local_blob_stream.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"

namespace rzv {
namespace {

using Bytes = std::vector<uint8_t>;
// Session number passed to every table, blob-stream and transaction call below; all the benchmarks
// work in this one session.
constexpr int32_t kSession = 0;

// Day-log notes: compressible text, different in every value.
Bytes Notes(size_t n, uint32_t seed) {
  // Twelve entries, matched by the rng() % 12 in the loop, so a word added here is never picked
  // unless that modulus changes with it.
  static const char* kWords[] = {"meeting ", "with ", "the ",   "group ",  "about ", "hours ",
                                 "09:05am ", "call ", "notes ", "review ", "\r\n",   "plan "};
  // Seeded per value (Values passes 1, 2, 3, ...), so each memo is reproducible from run to run
  // yet differs from every other memo.
  std::mt19937 rng(seed);
  Bytes out;
  // The loop can pass n by at most one word and one number: "meeting " is 8 bytes and "9999 " is
  // 5, so 13 extra bytes, which the 16 spare bytes cover without a reallocation.
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = kWords[rng() % 12];
    out.insert(out.end(), w, w + std::strlen(w));
    // About one word in five is followed by a number from 0 to 9999, which breaks up the
    // repetition of the twelve words so the text compresses less than the word list alone would.
    if (rng() % 5 == 0) {
      const std::string number = std::to_string(rng() % 10000) + " ";
      out.insert(out.end(), number.begin(), number.end());
    }
  }
  // Truncates the overshoot, possibly mid-word, so every value is exactly n bytes and the byte
  // counters can use count × size.
  out.resize(n);
  return out;
}

// Builds count values of size bytes each, seeded 1..count; for example, Values(3, 200) gives three
// different 200-byte notes seeded 1, 2 and 3.
std::vector<Bytes> Values(int64_t count, int64_t size) {
  std::vector<Bytes> values;
  for (int64_t i = 0; i < count; ++i) {
    values.push_back(Notes(static_cast<size_t>(size), static_cast<uint32_t>(i + 1)));
  }
  return values;
}

// A scratch database with one table N INTEGER, MEMO (alg, mode).
class MemoDatabase {
 public:
  MemoDatabase(uint8_t alg, uint8_t mode) {
    // The process id plus the shared counter give each instance its own directory, so databases
    // built one after another in a run, or by parallel runs, do not share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("rzv_memo_bench_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "memo.rzv").string();
    {
      // The file and its system files are created through a manager of their own that is closed
      // before manager_ opens the file, so the benchmark works on a freshly opened database.
      RzvDiskPageManager creator;
      creator.CreateDatabaseFile(path_, RzvPassword{}, 8, 4096);
      RzvDatabaseSystemFiles files(creator);
      files.Create(4);
      creator.CloseDatabaseFile();
    }
    manager_ = std::make_unique<RzvDiskPageManager>();
    bool multi_user = false, needs_repair = false, read_only = false;
    manager_->OpenDatabaseFile(path_, RzvPassword{}, multi_user, false, needs_repair, read_only);
    files_ = std::make_unique<RzvDatabaseSystemFiles>(*manager_);
    files_->Open();
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("N", RzvDeclaredType::kInteger));
    RzvFieldDef memo("MEMO", RzvDeclaredType::kMemo);
    // alg and mode come straight from the benchmark arguments: (0, 0) stores the memo as is, (1,
    // 6) uses ZLIB level 6 and (2, 9) uses BZIP level 9.
    memo.SetBlobCompressionAlgorithm(alg);
    memo.SetBlobCompressionMode(mode);
    fields.Add(memo);
    RzvDiskTableData::CreateTable(*manager_, files_->TableList(), "Memos", fields, {}, 4);
    table_ = std::make_unique<RzvDiskTableData>(*manager_, files_->TableList(), "Memos");
    table_->Open(kSession);
  }
  // Releases in reverse order of construction: the table first, then the system files, then the
  // file itself, and only after that is the directory deleted.
  ~MemoDatabase() {
    table_.reset();
    files_->Close();
    manager_->CloseDatabaseFile();
    std::filesystem::remove_all(dir_);
  }
  // Measured on the filesystem, so it includes everything written to the file; BM_MemoWrite takes
  // the difference across InsertAll.
  int64_t FileSize() { return static_cast<int64_t>(std::filesystem::file_size(path_)); }
  RzvDiskTableData& Table() { return *table_; }

  // All values go in under one transaction. Each record gets N = 0, 1, 2, … and its memo written
  // through a stream on field 1 of the record buffer; that stream is closed before the record is
  // inserted.
  void InsertAll(const std::vector<Bytes>& values) {
    const RzvFieldDefs& fields = table_->Fields();
    Bytes record(static_cast<size_t>(fields.WorkingRecordSize()));
    table_->StartTransaction();
    int32_t n = 0;
    for (const Bytes& v : values) {
      // Re-initialised for every value, so nothing from the previous record reaches the next one.
      InitWorkingRecord(fields, record.data(), false);
      WriteFieldValue(fields, 0, &n, record.data());
      ++n;
      auto stream =
          table_->Blobs().OpenBlobStream(kSession, record.data(), 1, RzvBlobStreamMode::kWrite);
      stream->Write(v.data(), static_cast<int64_t>(v.size()));
      table_->Blobs().CloseBlobStream(*stream);
      table_->InsertRecord(kSession, record.data());
    }
    table_->CommitTransaction(kSession);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<RzvDiskPageManager> manager_;
  std::unique_ptr<RzvDatabaseSystemFiles> files_;
  std::unique_ptr<RzvDiskTableData> table_;
};

// Args: algorithm, mode, values, value size.
void BM_MemoWrite(benchmark::State& state) {
  // Arguments are, in order: algorithm, mode, value count and value size.
  const auto alg = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const std::vector<Bytes> values = Values(state.range(2), state.range(3));
  int64_t grown = 0;
  // Timing is paused around creating the database, reading its size and destroying it, so only
  // InsertAll is measured.
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<MemoDatabase>(alg, mode);
    const int64_t before = db->FileSize();
    state.ResumeTiming();
    db->InsertAll(values);
    state.PauseTiming();
    // Overwritten on every iteration; the counter reports the growth from the last one, which is
    // the same file layout each time.
    grown = db->FileSize() - before;
    db.reset();
    state.ResumeTiming();
  }
  // For example, 10000 × 200 = 2,000,000 value bytes, or 100 × 1,048,576 = 104,857,600; a file
  // that grew by 1,000,000 bytes for the first set gives stored = 0.5.
  const int64_t raw = state.range(2) * state.range(3);
  state.SetBytesProcessed(state.iterations() * raw);
  state.counters["stored"] = static_cast<double>(grown) / static_cast<double>(raw);
}

// Reads every memo whole through a read-only stream, in physical order.
void BM_MemoRead(benchmark::State& state) {
  const auto alg = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  // Built and filled once, outside the timed loop, so only the reads are measured.
  MemoDatabase db(alg, mode);
  db.InsertAll(Values(state.range(2), state.range(3)));
  // Sized to exactly one value; a read returning fewer than range(3) bytes marks the run as
  // failed.
  Bytes out(static_cast<size_t>(state.range(3)));
  for (auto _ : state) {
    db.Table().ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* record) {
      // The stream is opened on a copy of the record. Copying WorkingRecordSize bytes per record
      // is part of the measured time.
      Bytes copy(record, record + db.Table().Fields().WorkingRecordSize());
      auto stream =
          db.Table().Blobs().OpenBlobStream(kSession, copy.data(), 1, RzvBlobStreamMode::kRead);
      if (stream->Read(out.data(), static_cast<int64_t>(out.size())) != state.range(3)) {
        state.SkipWithError("short read");
      }
    });
  }
  state.SetBytesProcessed(state.iterations() * state.range(2) * state.range(3));
}

// The libraries alone on the same values, one buffer call per value.
// Args: 1 zlib / 2 bzip2, level, values, size.
Bytes Pack(int lib, int level, const Bytes& v) {
  // Twice the input plus 1024 bytes, which is more than either library can grow an incompressible
  // input. A 200-byte value gets a 1424-byte buffer.
  Bytes p(v.size() * 2 + 1024);
  if (lib == 1) {
    // Passes the buffer's capacity in; compress2 writes back the compressed length, which the
    // resize keeps.
    uLongf n = p.size();
    compress2(p.data(), &n, v.data(), v.size(), level);
    p.resize(n);
  } else {
    unsigned n = static_cast<unsigned>(p.size());
    // For bzip2 the level is passed as blockSize100k, so level 9 means 900,000-byte blocks.
    // Verbosity is 0 and workFactor is 0, the library default.
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(p.data()), &n,
                             const_cast<char*>(reinterpret_cast<const char*>(v.data())),
                             static_cast<unsigned>(v.size()), level, 0, 0);
    p.resize(n);
  }
  return p;
}

void BM_RawWrite(benchmark::State& state) {
  const std::vector<Bytes> values = Values(state.range(2), state.range(3));
  int64_t stored = 0;
  for (auto _ : state) {
    // Reset each pass, so the counter reports one pass over the values rather than a total over
    // all iterations.
    stored = 0;
    for (const Bytes& v : values) {
      stored += static_cast<int64_t>(
          Pack(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), v).size());
    }
  }
  const int64_t raw = state.range(2) * state.range(3);
  state.SetBytesProcessed(state.iterations() * raw);
  state.counters["stored"] = static_cast<double>(stored) / static_cast<double>(raw);
}

void BM_RawRead(benchmark::State& state) {
  // Compressed once before timing starts; the timed loop only decompresses.
  std::vector<Bytes> packed;
  for (const Bytes& v : Values(state.range(2), state.range(3))) {
    packed.push_back(Pack(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), v));
  }
  Bytes out(static_cast<size_t>(state.range(3)));
  for (auto _ : state) {
    for (Bytes& p : packed) {
      if (state.range(0) == 1) {
        // out holds one original value, which is the most any packed value expands to; n comes
        // back as the decompressed length.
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

// One 1 MB memo (ZLIB 6), read in pieces of range(0) bytes through one
// stream: the cost must stay linear in the size.
void BM_MemoReadOneMegabyteInPieces(benchmark::State& state) {
  MemoDatabase db(1, 6);
  db.InsertAll(Values(1, 1 << 20));
  Bytes record(static_cast<size_t>(db.Table().Fields().WorkingRecordSize()));
  // The table holds one record; copying it out lets every iteration open a fresh read stream from
  // the first byte.
  db.Table().ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* r) {
    std::memcpy(record.data(), r, record.size());
  });
  // With 4096, each pass makes 1,048,576 / 4096 = 256 Read calls; with 1 << 20, it makes one call.
  const int64_t piece = state.range(0);
  Bytes out(static_cast<size_t>(piece));
  for (auto _ : state) {
    auto stream =
        db.Table().Blobs().OpenBlobStream(kSession, record.data(), 1, RzvBlobStreamMode::kRead);
    for (int64_t done = 0; done < (1 << 20); done += piece) {
      benchmark::DoNotOptimize(stream->Read(out.data(), piece));
    }
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}

// Each (algorithm, mode) pair gets two argument sets: 10,000 values of 200 bytes and 100 values of
// 1 MiB. Every set runs a fixed 3 iterations.
void Sets(benchmark::internal::Benchmark* b, std::initializer_list<std::pair<int, int>> methods) {
  for (auto [alg, mode] : methods) {
    b->Args({alg, mode, 10000, 200});
    b->Args({alg, mode, 100, 1 << 20});
  }
  b->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_MemoWrite)->Apply([](benchmark::internal::Benchmark* b) {
  Sets(b, {{0, 0}, {1, 6}, {2, 9}});
});
BENCHMARK(BM_MemoRead)->Apply([](benchmark::internal::Benchmark* b) {
  Sets(b, {{0, 0}, {1, 6}, {2, 9}});
});
// The library-only benchmarks take just the two compressed pairs; Pack treats lib 1 as zlib and
// any other value as bzip2.
BENCHMARK(BM_RawWrite)->Apply([](benchmark::internal::Benchmark* b) { Sets(b, {{1, 6}, {2, 9}}); });
BENCHMARK(BM_RawRead)->Apply([](benchmark::internal::Benchmark* b) { Sets(b, {{1, 6}, {2, 9}}); });
BENCHMARK(BM_MemoReadOneMegabyteInPieces)
    ->Arg(4096)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace rzv
