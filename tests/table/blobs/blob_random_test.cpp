// Memo values of random sizes (0 to a few MB) written, overwritten,
// appended to, cut and deleted through BLOB streams and the record flows,
// against an in-memory reference; every algorithm on 1024- and 4096-byte
// pages. Afterwards the integrity check is clean and, once every record is
// deleted, no BLOB page is left.
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "table/blobs/memo_table_fixture.h"

namespace rzv::testing {
namespace {

constexpr int32_t kSession = TableDatabase::kSession;
// Field numbers of the two BLOB fields; field 0 holds the integer changed by op 7.
constexpr int kMemo = 1;
constexpr int kNote = 2;

// Expected content of both BLOB fields of one record; a note that was never written is kept empty.
struct Reference {
  Bytes memo;
  Bytes note;
};

class BlobRandomTest : public ::testing::TestWithParam<std::tuple<int32_t, uint8_t>> {};

// PPM decodes symbol by symbol: its values stay below half a megabyte so
// that the sanitizer runs finish in time.
size_t RandomSize(std::mt19937& rng, uint8_t alg) {
  // Kinds 0-3 give under 64 bytes, 4-9 under 4500, 10-17 from 4500 to 64499, and 18-19 from 100000
  // up to 499999 for algorithm 3 or 2599999 otherwise.
  const uint32_t kind = rng() % 20;
  if (kind < 4) return rng() % 64;
  if (kind < 10) return rng() % 4500;
  if (kind < 18) return 4500 + rng() % 60000;
  return 100000 + rng() % (alg == 3 ? 400000 : 2500000);
}

TEST_P(BlobRandomTest, MatchesReferenceAndLeavesNoBlobPage) {
  const auto [page_size, alg] = GetParam();
  // Indexed by algorithm: algorithms 0, 1, 2 and 3 use modes 0, 6, 1 and 2.
  const uint8_t modes[] = {0, 6, 1, 2};
  // Each parameter pair gets its own seed, such as 1024 * 7 + 2 = 7170. Setting RZV_SEED XORs in
  // another value, and the trace prints the seed so a failing run can be repeated.
  const uint32_t seed =
      static_cast<uint32_t>(page_size * 7 + alg) ^
      (std::getenv("RZV_SEED") ? static_cast<uint32_t>(std::atoi(std::getenv("RZV_SEED"))) : 0u);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TableDatabase db(page_size);
  RzvDiskTableData::CreateTable(
      db.Manager(), db.TableList(), "Memos",
      MemoFields(alg, modes[alg], page_size == 1024 && alg != 3 ? 8192 : 65536), {}, 4);
  auto table = std::make_unique<RzvDiskTableData>(db.Manager(), db.TableList(), "Memos");
  table->Open(kSession);
  // An ordered map, so pick() chooses the same record for the same seed.
  std::map<RzvRecordID, Reference> reference;

  // Only callable on a non-empty map; op is forced to 0 (insert) while the map is empty.
  auto pick = [&]() {
    auto it = reference.begin();
    std::advance(it, static_cast<long>(rng() % reference.size()));
    return it;
  };
  auto verify = [&](const RzvRecordID& id, const Reference& want) {
    ASSERT_EQ(StoredMemo(*table, kSession, id, kMemo), want.memo);
    ASSERT_EQ(StoredMemo(*table, kSession, id, kNote), want.note);
  };
  // Starts from the stored record, so an update changes only the chosen field and keeps the others
  // as stored.
  auto stored = [&](const RzvRecordID& id) {
    Bytes record(static_cast<size_t>(table->Fields().WorkingRecordSize()));
    EXPECT_TRUE(table->ReadRecord(kSession, id, record.data()));
    return record;
  };

  for (int step = 0; step < 160; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Ops 0-2 insert, 3-4 replace a value, 5 appends, 6 cuts, 7 changes only N, 8 deletes and 9
    // verifies.
    const uint32_t op = reference.empty() ? 0 : rng() % 10;
    if (op <= 2) {
      Reference r{Payload(RandomSize(rng, alg), rng(), rng() % 2), Payload(rng() % 6000, rng())};
      Bytes record = NewRecord(table->Fields(), step);
      WriteMemo(*table, kSession, record.data(), kMemo, r.memo);
      // The note is written half the time; otherwise it is expected to read back empty.
      if (rng() % 2)
        WriteMemo(*table, kSession, record.data(), kNote, r.note);
      else
        r.note.clear();
      reference[table->InsertRecord(kSession, record.data())] = r;
    } else if (op <= 4) {
      auto it = pick();
      Bytes record = stored(it->first);
      // The memo is chosen two times in three.
      const int field = rng() % 3 ? kMemo : kNote;
      Bytes value = Payload(RandomSize(rng, alg), rng(), rng() % 2);
      WriteMemo(*table, kSession, record.data(), field, value);
      table->UpdateRecord(kSession, it->first, record.data());
      (field == kMemo ? it->second.memo : it->second.note) = value;
    } else if (op == 5) {
      // Append through a read-write stream.
      auto it = pick();
      Bytes record = stored(it->first);
      const Bytes more = Payload(rng() % 70000, rng());
      // The stream works on the record buffer, and the record is written back with UpdateRecord
      // only after the stream is closed.
      auto stream = table->Blobs().OpenBlobStream(kSession, record.data(), kMemo,
                                                  RzvBlobStreamMode::kReadWrite);
      stream->Seek(0, kRzvSeekFromEnd);
      if (!more.empty()) stream->Write(more.data(), static_cast<int64_t>(more.size()));
      table->Blobs().CloseBlobStream(*stream);
      table->UpdateRecord(kSession, it->first, record.data());
      it->second.memo.insert(it->second.memo.end(), more.begin(), more.end());
    } else if (op == 6) {
      // Cut, possibly to nothing.
      auto it = pick();
      Bytes record = stored(it->first);
      // The new size is anywhere from 0 to the current length, both ends included.
      const size_t size = it->second.memo.empty() ? 0 : rng() % (it->second.memo.size() + 1);
      auto stream = table->Blobs().OpenBlobStream(kSession, record.data(), kMemo,
                                                  RzvBlobStreamMode::kReadWrite);
      stream->SetSize(static_cast<int64_t>(size));
      table->Blobs().CloseBlobStream(*stream);
      table->UpdateRecord(kSession, it->first, record.data());
      it->second.memo.resize(size);
    } else if (op == 7) {
      // Only N changes.
      auto it = pick();
      Bytes record = stored(it->first);
      // The reference is untouched, so the BLOB values must survive an update that does not change
      // them.
      const int32_t n = static_cast<int32_t>(rng());
      WriteFieldValue(table->Fields(), 0, &n, record.data());
      table->UpdateRecord(kSession, it->first, record.data());
    } else if (op == 8) {
      auto it = pick();
      table->DeleteRecord(kSession, it->first);
      reference.erase(it);
    } else {
      auto it = pick();
      verify(it->first, it->second);
    }
    // Every stream opened in the step has been closed and nothing may stay in the BLOB cache.
    ASSERT_EQ(table->Blobs().Cache().Count(), 0u);
    // At steps 39, 79, 119 and 159 the table is closed, the database reopened and checked, and the
    // table opened again.
    if (step % 40 == 39) {
      table.reset();
      db.Reopen();
      ASSERT_EQ(CheckFindings(db.Manager()), "");
      table = std::make_unique<RzvDiskTableData>(db.Manager(), db.TableList(), "Memos");
      table->Open(kSession);
    }
  }
  // Every remaining record is checked once more before all are deleted.
  for (const auto& [id, want] : reference) verify(id, want);
  for (const auto& [id, want] : reference) table->DeleteRecord(kSession, id);
  // With every record gone, no BLOB page may remain and the page index has no first entry.
  EXPECT_EQ(CountBlobPages(db.Manager(), kSession), 0);
  EXPECT_EQ(table->Blobs().PageIndex().First(kSession), false);
  table.reset();
  db.Reopen();
  EXPECT_EQ(CheckFindings(db.Manager()), "");
}

// Two page sizes times four algorithms give eight runs.
INSTANTIATE_TEST_SUITE_P(PagesAndAlgorithms, BlobRandomTest,
                         ::testing::Combine(::testing::Values(1024, 4096),
                                            ::testing::Values(uint8_t{0}, uint8_t{1}, uint8_t{2},
                                                              uint8_t{3})));

}  // namespace
}  // namespace rzv::testing
