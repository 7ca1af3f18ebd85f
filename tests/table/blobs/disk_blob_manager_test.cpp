/*
 * Exercises the disk BLOB manager through a table with an integer N and two BLOB fields, MEMO and
 * NOTE. Small values are packed into shared pages, and large values are spread over data pages
 * with a page list. The tests cover streams, images, references, cache handles, damaged pages,
 * injected failures and the integrity walk. Each test builds a fresh database through the fixture
 * and writes values with streams or WriteValue. It then inspects references and layouts, and most
 * tests end with ExpectClean, which reopens from disk and requires the checker to report nothing.
 * Damage is made by editing pinned page bytes and committing with ApplyChanges before the next
 * read.
 */
#include "engine/table/blobs/disk_blob_manager.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "rzv_test_support.h"
#include "table/blobs/memo_table_fixture.h"

namespace rzv::testing {
namespace {

// Every call in these tests runs under this one session id, taken from the test database.
constexpr int32_t kSession = TableDatabase::kSession;
// Field indexes in the MemoFields layout: 0 is N, 1 is MEMO (its compression is set per test) and
// 2 is NOTE.
constexpr int kMemo = 1;
constexpr int kNote = 2;

// Owns a test database and one open table named Memos; table_ must be reset before db_ is
// reopened, which Reopen and ExpectClean both do.
class MemoTableTest : public ::testing::Test {
 protected:
  // Builds a new database with the given page size and creates Memos with MEMO's compression
  // algorithm, mode and block size, then opens it; with the defaults MEMO is uncompressed.
  void Create(int32_t page_size, uint8_t alg = 0, uint8_t mode = 0, int32_t block_size = 102400) {
    db_ = std::make_unique<TableDatabase>(page_size);
    RzvDiskTableData::CreateTable(db_->Manager(), db_->TableList(), "Memos",
                                  MemoFields(alg, mode, block_size), {}, 4);
    Open();
  }
  void Open() {
    table_ = std::make_unique<RzvDiskTableData>(db_->Manager(), db_->TableList(), "Memos");
    table_->Open(kSession);
  }
  // Drops the table object before reopening the database, so nothing holds pages across the
  // reopen, then opens the table again from disk.
  void Reopen() {
    table_.reset();
    db_->Reopen();
    Open();
  }
  const RzvFieldDefs& Fields() { return table_->Fields(); }
  int32_t DataSize() { return db_->Manager().DataSize(); }
  // Inserts a record whose N is n; an empty memo skips the stream entirely, leaving MEMO as
  // NewRecord initialised it.
  RzvRecordID Insert(int32_t n, const Bytes& memo) {
    Bytes record = NewRecord(Fields(), n);
    if (!memo.empty()) WriteMemo(*table_, kSession, record.data(), kMemo, memo);
    return table_->InsertRecord(kSession, record.data());
  }
  // Reads the committed record into a fresh working-size buffer; a failed read is reported as a
  // test failure, but the buffer is still returned.
  Bytes Stored(const RzvRecordID& id) {
    Bytes record(static_cast<size_t>(Fields().WorkingRecordSize()));
    EXPECT_TRUE(table_->ReadRecord(kSession, id, record.data()));
    return record;
  }
  // Decodes the page number and BlobID that the stored record holds for the field, without reading
  // the value itself.
  RzvBlobReference RefOf(const RzvRecordID& id, int field = kMemo) {
    return table_->Blobs().SlotReference(Stored(id).data(), field);
  }
  // Reopens from disk, runs the database checker, requires an empty findings text and leaves the
  // table open for further steps.
  void ExpectClean() {
    table_.reset();
    db_->Reopen();
    EXPECT_EQ(CheckFindings(db_->Manager()), "");
    Open();
  }

  std::unique_ptr<TableDatabase> db_;
  std::unique_ptr<RzvDiskTableData> table_;
};

// With 4096-byte pages (4056-byte data area) an image of 4031 bytes is
// small, 4032 the smallest large value; 2 · 4056 - 32 bytes fill two pages
// to the last byte, so the page list starts in a third page.
TEST_F(MemoTableTest, SizeThresholdAndPageListPlacement) {
  Create(4096);
  // The thresholds in the cases below are derived from this 4056-byte data area.
  ASSERT_EQ(DataSize(), 4056);
  struct Case {
    size_t size;
    bool large;
    size_t data_pages;
    bool list_in_new_page;
  };
  // Since 2 · 4056 - 32 = 8080 bytes fill two pages exactly, 32 bytes per large value go to its
  // layout, so 4032 + 32 already overflows one page. One byte less than 8080 lets the list fit
  // behind the data, and 300000 / 4056 ≈ 73.96 rounds up to 74 pages.
  const Case cases[] = {
      {1, false, 0, false},           {4031, false, 0, false},         {4032, true, 2, false},
      {2 * 4056 - 32, true, 2, true}, {2 * 4056 - 33, true, 2, false}, {300000, true, 74, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The values are noise rather than text, seeded with their size, so the reopen check below can
    // rebuild each value from N alone.
    const Bytes value = Payload(c.size, static_cast<uint32_t>(c.size), false);
    const RzvRecordID id = Insert(static_cast<int32_t>(c.size), value);
    const RzvBlobReference ref = RefOf(id);
    EXPECT_EQ(ref.BlobID == kLargeBlobID, c.large);
    if (c.large) {
      const RzvLargeBlobLayout layout = table_->Blobs().ReadLargeLayout(kSession, ref.PageNo);
      EXPECT_EQ(layout.data_pages.size(), c.data_pages);
      // The page list sits in a page of its own exactly when it starts at offset 0; otherwise it
      // begins inside the last data page.
      EXPECT_EQ(layout.list_pages.front() != layout.data_pages.back(), c.list_in_new_page);
      EXPECT_EQ(layout.list_offset == 0, c.list_in_new_page);
    }
    EXPECT_EQ(StoredMemo(*table_, kSession, id, kMemo), value);
  }
  // After the reopen every value is read back from disk and regenerated from its record's N, which
  // Insert set to the value's size.
  Reopen();
  table_->ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* record) {
    int32_t n = 0;
    ReadFieldValue(Fields(), 0, record, &n, sizeof n);
    // ReadMemo takes a writable buffer, so the record handed to the callback is copied first.
    Bytes copy(record, record + Fields().WorkingRecordSize());
    EXPECT_EQ(ReadMemo(*table_, kSession, copy.data(), kMemo),
              Payload(static_cast<size_t>(n), static_cast<uint32_t>(n), false));
  });
  ExpectClean();
}

// Two small values share a page with ids 0 and 1; deleting the first moves
// the second down; deleting the last entry frees the page.
TEST_F(MemoTableTest, SharedPageIdsCompactionAndFreeing) {
  Create(4096);
  const RzvRecordID a = Insert(1, Payload(100, 1));
  const RzvRecordID b = Insert(2, Payload(200, 2));
  const RzvBlobReference ra = RefOf(a), rb = RefOf(b);
  EXPECT_EQ(ra.PageNo, rb.PageNo);
  EXPECT_EQ(ra.BlobID, 0);
  EXPECT_EQ(rb.BlobID, 1);
  const int32_t page = ra.PageNo;
  RzvBTreePageIndex& index = table_->Blobs().PageIndex();
  // Each shared entry costs a 22-byte header plus its bytes, so entries of 100 and 200 bytes give
  // 2 · 22 + 300 = 344 used bytes in the page index.
  EXPECT_EQ(index.Find(kSession, page), 2 * 22 + 300);
  // Deleting the record frees its value; the remaining entry keeps id 1 but moves to offset 2,
  // right after the entry count, and the used total drops to 22 + 200.
  table_->DeleteRecord(kSession, a);
  int32_t used = 0;
  const auto entries = table_->Blobs().ReadSharedPage(kSession, page, &used);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].header.blob_id, 1);
  EXPECT_EQ(entries[0].offset, 2);
  EXPECT_EQ(used, 22 + 200);
  EXPECT_EQ(index.Find(kSession, page), used);
  EXPECT_EQ(StoredMemo(*table_, kSession, b, kMemo), Payload(200, 2));
  // A third value takes the lowest id above the entry count that is free.
  const RzvRecordID c = Insert(3, Payload(10, 3));
  // With one entry left the count is 1 and id 1 is taken, so the new value gets id 2.
  EXPECT_EQ(RefOf(c).BlobID, 2);
  // Removing both remaining entries frees the page, so the index no longer finds it and the
  // free-space map marks it unused.
  table_->DeleteRecord(kSession, c);
  table_->DeleteRecord(kSession, b);
  EXPECT_EQ(index.Find(kSession, page), -1);
  EXPECT_EQ(CountBlobPages(db_->Manager(), kSession), 0);
  EXPECT_FALSE(db_->Manager().FreeSpace()->IsPageUsed(page));
  ExpectClean();
}

TEST_F(MemoTableTest, EmptyValueIsNullAndUnchangedFieldsKeepTheirReferences) {
  Create(4096, 1, 6);
  Bytes record = NewRecord(Fields(), 1);
  // An empty stream write stores nothing on disk and only sets the null bit, first in the buffer
  // and then in the committed record.
  WriteMemo(*table_, kSession, record.data(), kMemo, {});
  EXPECT_TRUE(IsNullBitSet(record.data(), kMemo));
  const RzvRecordID id = table_->InsertRecord(kSession, record.data());
  EXPECT_TRUE(IsNullBitSet(Stored(id).data(), kMemo));
  EXPECT_EQ(CountBlobPages(db_->Manager(), kSession), 0);

  Bytes edit = Stored(id);
  // A 5000-byte MEMO and a 50-byte NOTE go in with a single update, giving two references to
  // compare later.
  WriteMemo(*table_, kSession, edit.data(), kMemo, Payload(5000, 7));
  WriteMemo(*table_, kSession, edit.data(), kNote, Payload(50, 8));
  table_->UpdateRecord(kSession, id, edit.data());
  const RzvBlobReference memo = RefOf(id, kMemo), note = RefOf(id, kNote);
  // Only N changes: both references stay.
  Bytes other = Stored(id);
  const int32_t n = 42;
  WriteFieldValue(Fields(), 0, &n, other.data());
  table_->UpdateRecord(kSession, id, other.data());
  EXPECT_EQ(RefOf(id, kMemo), memo);
  EXPECT_EQ(RefOf(id, kNote), note);
  // Writing an empty value frees the old one and makes the field NULL.
  Bytes clear = Stored(id);
  WriteMemo(*table_, kSession, clear.data(), kNote, {});
  table_->UpdateRecord(kSession, id, clear.data());
  EXPECT_TRUE(IsNullBitSet(Stored(id).data(), kNote));
  EXPECT_EQ(StoredMemo(*table_, kSession, id, kMemo), Payload(5000, 7));
  // After the updates the cache holds no entries, since posting the record released the images its
  // buffers held.
  EXPECT_EQ(table_->Blobs().Cache().Count(), 0u);
  ExpectClean();
}

TEST_F(MemoTableTest, StreamModesAndCorruptedBlock) {
  // The 6000-byte value compresses small enough to be stored in a shared page, which the assertion
  // before the damage step relies on.
  Create(4096, 1, 6, 4096);
  const Bytes value = Payload(6000, 9);
  const RzvRecordID id = Insert(1, value);
  Bytes record = Stored(id);
  {
    auto read =
        table_->Blobs().OpenBlobStream(kSession, record.data(), kMemo, RzvBlobStreamMode::kRead);
    std::string message;
    // A read stream refuses both Write and SetSize with code 30741 and stays unmodified.
    EXPECT_EQ(CodeOf([&] { read->Write("x", 1); }, &message), 30741);
    EXPECT_EQ(message, "Cannot write to read only stream");
    EXPECT_EQ(CodeOf([&] { read->SetSize(1); }), 30741);
    EXPECT_FALSE(read->Modified());
  }
  // Read-write: cut and append, then post.
  {
    auto rw = table_->Blobs().OpenBlobStream(kSession, record.data(), kMemo,
                                             RzvBlobStreamMode::kReadWrite);
    EXPECT_EQ(rw->Size(), 6000);
    // The stream is truncated to 5000 bytes, then seeks to the new end and appends four bytes. The
    // change reaches disk only through CloseBlobStream and the later UpdateRecord.
    rw->SetSize(5000);
    rw->Seek(0, kRzvSeekFromEnd);
    rw->Write("tail", 4);
    table_->Blobs().CloseBlobStream(*rw);
  }
  table_->UpdateRecord(kSession, id, record.data());
  Bytes expected(value.begin(), value.begin() + 5000);
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(StoredMemo(*table_, kSession, id, kMemo), expected);
  // Write mode starts empty.
  {
    Bytes again = Stored(id);
    auto w =
        table_->Blobs().OpenBlobStream(kSession, again.data(), kMemo, RzvBlobStreamMode::kWrite);
    // Opening in write mode discards the current content at once, so the size is 0 although the
    // stored value has 5004 bytes.
    EXPECT_EQ(w->Size(), 0);
  }
  // One byte of compressed data damaged in its page: the read fails with the
  // block's message instead of returning wrong bytes.
  const RzvBlobReference ref = RefOf(id);
  ASSERT_NE(ref.BlobID, kLargeBlobID);
  {
    // The flipped byte lies past the 2-byte entry count and the entry's 22-byte header, then 50
    // bytes further into that entry's stored data.
    RzvPagePin pin(db_->Manager(),
                   db_->Manager().GetPage(kSession, ref.PageNo, false, kAnyPageType));
    pin->Data()[2 + 22 + 20 + 30] ^= 0x55;
    pin->SetDirty(true);
  }
  // The edited page is committed, so the following read sees the damaged bytes.
  db_->Manager().ApplyChanges(kSession);
  Bytes damaged = Stored(id);
  auto read =
      table_->Blobs().OpenBlobStream(kSession, damaged.data(), kMemo, RzvBlobStreamMode::kRead);
  Bytes out(6000);
  std::string message;
  const int32_t code = CodeOf([&] { read->Read(out.data(), 6000); }, &message);
  // Either of two decompression error codes is accepted, but the message must name the failed
  // decompression.
  EXPECT_TRUE(code == 10087 || code == 10089) << code << " " << message;
  EXPECT_NE(message.find("Decompress buffer failed"), std::string::npos) << message;
}

// Ids count up from the entry count but never take 255, which older
// writers also used for large values.
TEST_F(MemoTableTest, SharedPageNeverAssignsId255) {
  // With 32768-byte pages, 300 one-byte values fit into one shared page, so every id is chosen
  // within that page.
  Create(32768);
  RzvDiskBlobManager& blobs = table_->Blobs();
  RzvBlobImage tiny;
  tiny.bytes = {1};
  tiny.stream_size = 1;
  std::set<int16_t> ids;
  int32_t page = -1;
  for (int i = 0; i < 300; ++i) {
    const RzvBlobReference ref = blobs.WriteValue(kSession, tiny);
    if (page < 0) page = ref.PageNo;
    EXPECT_EQ(ref.PageNo, page);
    ids.insert(ref.BlobID);
  }
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_EQ(ids.count(255), 0u);
  // Ids 0 through 254 and 256 through 300 make 255 + 45 = 300 values, so skipping 255 pushes the
  // highest id to 300.
  EXPECT_EQ(*ids.rbegin(), 300);
  // Nothing here is meant to persist, so the session's pending pages are dropped.
  db_->Manager().CancelChanges(kSession);
}

// A reference with id 255 is freed only when exactly one layout validates
// completely; otherwise it raises and nothing is freed.
TEST_F(MemoTableTest, AmbiguousId255IsFreedOnlyWhenOneLayoutValidates) {
  // With 1024-byte pages a 5000-byte value is large and spans several data pages.
  Create(1024);
  RzvDiskBlobManager& blobs = table_->Blobs();
  RzvBlobImage big;
  big.bytes = Payload(5000, 3, false);
  big.stream_size = 5000;
  const RzvBlobReference large = blobs.WriteValue(kSession, big);
  const RzvLargeBlobLayout layout = blobs.ReadLargeLayout(kSession, large.PageNo);
  // The same value under an older writer's 255 reads and frees as large.
  const RzvBlobReference as255{large.PageNo, kAmbiguousBlobID};
  // ReadValue resolves the ambiguous id by validating the large layout found at that page.
  EXPECT_EQ(blobs.ReadValue(kSession, as255).bytes, big.bytes);
  // A 255 pointing at a record page, at a page of another layout or at a
  // damaged large value raises and frees nothing.
  RzvBlobImage small;
  small.bytes = Payload(30, 4);
  small.stream_size = 30;
  const RzvBlobReference shared = blobs.WriteValue(kSession, small);
  const RzvRecordID rec = Insert(1, {});
  // Three references must fail validation: a shared page, a record page, and the second data page
  // of the large value rather than its first.
  for (const RzvBlobReference& bad :
       {RzvBlobReference{shared.PageNo, kAmbiguousBlobID}, RzvBlobReference{rec.PageNo, 255},
        RzvBlobReference{layout.data_pages[1], 255}}) {
    SCOPED_TRACE(bad.PageNo);
    EXPECT_EQ(CodeOf([&] { blobs.FreeValue(kSession, bad); }), 30746);
  }
  // The failed frees left the shared value readable.
  EXPECT_EQ(blobs.ReadValue(kSession, shared).bytes, small.bytes);
  blobs.FreeValue(kSession, as255);
  blobs.FreeValue(kSession, shared);
  // Committing makes the free-space map reflect both frees, while the record page stays in use.
  db_->Manager().ApplyChanges(kSession);
  for (int32_t no : layout.data_pages) EXPECT_FALSE(db_->Manager().FreeSpace()->IsPageUsed(no));
  EXPECT_FALSE(db_->Manager().FreeSpace()->IsPageUsed(shared.PageNo));
  EXPECT_TRUE(db_->Manager().FreeSpace()->IsPageUsed(rec.PageNo));
}

// The old value is freed from the stored record, never from the caller's
// buffer: a stale buffer neither frees the current value nor puts its old
// reference back, and a copied buffer cannot insert another record's
// reference.
TEST_F(MemoTableTest, StaleAndCopiedBuffersNeitherFreeNorShareValues) {
  Create(4096);
  const RzvRecordID id = Insert(1, Payload(3000, 1));
  // This snapshot still holds the reference to the 3000-byte small value that the following update
  // frees.
  const Bytes stale = Stored(id);
  Bytes edit = Stored(id);
  WriteMemo(*table_, kSession, edit.data(), kMemo, Payload(9000, 2));
  table_->UpdateRecord(kSession, id, edit.data());
  // The stale buffer still names the freed small value.
  Bytes again = stale;
  const int32_t n = 5;
  WriteFieldValue(Fields(), 0, &n, again.data());
  // Posting the stale buffer changes only N, because the old value is taken from the stored
  // record. The 9000-byte value is neither freed nor replaced by the stale reference.
  table_->UpdateRecord(kSession, id, again.data());
  EXPECT_EQ(StoredMemo(*table_, kSession, id, kMemo), Payload(9000, 2));
  Bytes copy = Stored(id);
  // Inserting a buffer copied from a stored record would make two records share one value, so the
  // insert is refused with 30748 and no record is added.
  EXPECT_EQ(CodeOf([&] { table_->InsertRecord(kSession, copy.data()); }), 30748);
  EXPECT_EQ(table_->RecordCount(), 1);
  // Copying the value itself works through its image.
  Bytes fresh = NewRecord(Fields(), 2);
  // ReadBlobImage returns the value's bytes and settings; writing them into a fresh buffer makes
  // the insert store a separate copy with its own reference.
  table_->Blobs().WriteBlobImage(fresh.data(), kMemo,
                                 table_->Blobs().ReadBlobImage(kSession, copy.data(), kMemo));
  const RzvRecordID twin = table_->InsertRecord(kSession, fresh.data());
  EXPECT_NE(RefOf(twin), RefOf(id));
  // Deleting the original frees only its own value; the twin still reads back in full.
  table_->DeleteRecord(kSession, id);
  EXPECT_EQ(StoredMemo(*table_, kSession, twin, kMemo), Payload(9000, 2));
  ExpectClean();
}

// Images move between fields: raw when the settings match, else decoded and
// encoded again with the target's block size and algorithm.
TEST_F(MemoTableTest, ImagesCopyBetweenFieldsWithDifferentSettings) {
  Create(4096, 2, 9, 8192);  // MEMO: BZIP, 8 KiB blocks; NOTE: plain
  const Bytes value = Payload(50000, 5);
  Bytes record = NewRecord(Fields(), 1);
  WriteMemo(*table_, kSession, record.data(), kMemo, value);
  const RzvBlobImage bzip = table_->Blobs().ReadBlobImage(kSession, record.data(), kMemo);
  EXPECT_EQ(bzip.comp_alg, 2);
  // 50000 bytes in 8192-byte blocks need ceil(50000 / 8192) = 7 blocks, and the compressed image
  // is smaller than the input.
  EXPECT_EQ(bzip.block_count, 7u);
  EXPECT_LT(bzip.bytes.size(), value.size());
  // NOTE is uncompressed, so the BZIP image is decoded before it is stored; reading it back gives
  // the plain bytes with algorithm 0.
  table_->Blobs().WriteBlobImage(record.data(), kNote, bzip);
  const RzvBlobImage plain = table_->Blobs().ReadBlobImage(kSession, record.data(), kNote);
  EXPECT_EQ(plain.bytes, value);
  EXPECT_EQ(plain.comp_alg, 0);
  // And back, from plain to BZIP.
  Bytes other = NewRecord(Fields(), 2);
  table_->Blobs().WriteBlobImage(other.data(), kMemo, plain);
  EXPECT_EQ(ReadMemo(*table_, kSession, other.data(), kMemo), value);
  // A damaged image is refused and the record keeps what it had.
  RzvBlobImage broken = bzip;
  // A block count that does not match the image's data makes the write throw, and the handle
  // comparison shows the slot kept its previous entry.
  broken.block_count = 99;
  const uint32_t handle = table_->Blobs().SlotHandle(other.data(), kMemo);
  EXPECT_NE(CodeOf([&] { table_->Blobs().WriteBlobImage(other.data(), kMemo, broken); }), 0);
  EXPECT_EQ(table_->Blobs().SlotHandle(other.data(), kMemo), handle);
  // Both buffers are posted only now, after the image copies, and each stored value matches the
  // original.
  const RzvRecordID a = table_->InsertRecord(kSession, record.data());
  const RzvRecordID b = table_->InsertRecord(kSession, other.data());
  EXPECT_EQ(StoredMemo(*table_, kSession, a, kNote), value);
  EXPECT_EQ(StoredMemo(*table_, kSession, b, kMemo), value);
  ExpectClean();
}

// Handles are never handed out twice, so a buffer that kept an old handle
// finds no entry; Close reports entries left, the destructor stays quiet.
TEST_F(MemoTableTest, HandlesAreNotReusedAndCloseReportsLeftEntries) {
  Create(4096);
  Bytes record = NewRecord(Fields(), 1);
  WriteMemo(*table_, kSession, record.data(), kMemo, Payload(10, 1));
  const Bytes old_copy = record;
  // The handle names the cache entry that WriteMemo left in the buffer; releasing the record's
  // blobs clears the slot to 0.
  const uint32_t first = table_->Blobs().SlotHandle(record.data(), kMemo);
  table_->Blobs().ReleaseRecordBlobs(record.data());
  EXPECT_EQ(table_->Blobs().SlotHandle(record.data(), kMemo), 0u);
  Bytes other = NewRecord(Fields(), 2);
  WriteMemo(*table_, kSession, other.data(), kMemo, Payload(20, 2));
  // The next entry gets a different handle, so old_copy, still holding the first handle, reads as
  // empty instead of reaching the 20-byte value.
  EXPECT_NE(table_->Blobs().SlotHandle(other.data(), kMemo), first);
  EXPECT_TRUE(table_->Blobs().ReadBlobImage(kSession, old_copy.data(), kMemo).bytes.empty());
  EXPECT_EQ(table_->Blobs().Cache().Count(), 1u);
  {
    RzvDiskBlobManager spare(db_->Manager(), Fields(), table_->TableId(), DataSize(), -1);
    Bytes r = NewRecord(Fields(), 3);
    // This WriteMemo goes through the table's own manager, so that cache gains a second entry,
    // which Close finds later.
    WriteMemo(*table_, kSession, r.data(), kMemo, Payload(5, 3));
    RzvBlobImage image = table_->Blobs().ReadBlobImage(kSession, r.data(), kMemo);
    // The spare manager's cache keeps this entry when the block ends.
    spare.WriteBlobImage(r.data(), kMemo, image);
    // Destroyed with an entry left: no throw.
  }
  std::string message;
  // Close throws 30740 when entries remain, yet still empties the cache, as the count check after
  // it shows.
  EXPECT_EQ(CodeOf([&] { table_->Blobs().Close(); }, &message), 30740);
  EXPECT_EQ(message, "Blob cache not released");
  EXPECT_EQ(table_->Blobs().Cache().Count(), 0u);
}

// Damaged page contents raise instead of being followed.
TEST_F(MemoTableTest, DamagedBlobPagesRaise) {
  Create(1024);
  const RzvRecordID small = Insert(1, Payload(100, 1));
  const RzvRecordID large = Insert(2, Payload(200000, 2, false));
  const RzvBlobReference sref = RefOf(small), lref = RefOf(large);
  const RzvLargeBlobLayout layout = table_->Blobs().ReadLargeLayout(kSession, lref.PageNo);
  // The chain cases below need at least two page-list pages, which the 200000-byte noise value
  // gives on 1024-byte pages.
  ASSERT_GE(layout.list_pages.size(), 2u);
  struct Damage {
    const char* what;
    int32_t page;
    int offset;  // data offset; -1: the page header's NextPageNo
    int64_t value;
    int width;
    RzvBlobReference ref;
  };
  // Each case overwrites one little-endian field of 2, 4 or 8 bytes in a shared or large value's
  // page. The list chain cases point the first list page at itself or end its chain early with -1.
  const Damage damages[] = {
      {"entry count", sref.PageNo, 0, 5000, 2, sref},
      {"stored size", sref.PageNo, 2 + 6, 1 << 20, 8, sref},
      {"negative stored size", sref.PageNo, 2 + 6, -5, 8, sref},
      {"list count", lref.PageNo, 28, 3, 4, lref},
      {"stored size of a large value", lref.PageNo, 6, int64_t{1} << 40, 8, lref},
      {"list offset", lref.PageNo, 26, 7, 2, lref},
      {"list page number", lref.PageNo, 22, 1, 4, lref},
      {"list chain loop", layout.list_pages[0], -1, layout.list_pages[0], 4, lref},
      {"list chain end", layout.list_pages[0], -1, -1, 4, lref},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // The original bytes are saved so each case can be undone before the next; otherwise the
    // damage would pile up.
    Bytes saved;
    {
      RzvPagePin pin(db_->Manager(), db_->Manager().GetPage(kSession, d.page, false, kAnyPageType));
      // A negative offset selects the NextPageNo field in the raw page header; any other offset
      // counts from the data area.
      uint8_t* at = d.offset < 0 ? pin->Buffer() + kNextPageNoOffset : pin->Data() + d.offset;
      saved.assign(at, at + d.width);
      if (d.width == 2) StoreLE<uint16_t>(at, static_cast<uint16_t>(d.value));
      if (d.width == 4) StoreLE<int32_t>(at, static_cast<int32_t>(d.value));
      if (d.width == 8) StoreLE<int64_t>(at, d.value);
      pin->SetDirty(true);
    }
    // Committing makes the damaged page what the reads below see.
    db_->Manager().ApplyChanges(kSession);
    Bytes record = Stored(d.ref == sref ? small : large);
    const int32_t read =
        CodeOf([&] { table_->Blobs().ReadBlobImage(kSession, record.data(), kMemo); });
    EXPECT_NE(read, 0);
    const RzvRecordID victim = d.ref == sref ? small : large;
    // Deleting the damaged record must raise too, and both records stay, rather than pages being
    // freed through the damaged fields.
    EXPECT_NE(CodeOf([&] { table_->DeleteRecord(kSession, victim); }), 0);
    EXPECT_EQ(table_->RecordCount(), 2);
    {
      RzvPagePin pin(db_->Manager(), db_->Manager().GetPage(kSession, d.page, false, kAnyPageType));
      uint8_t* at = d.offset < 0 ? pin->Buffer() + kNextPageNoOffset : pin->Data() + d.offset;
      std::copy(saved.begin(), saved.end(), at);
      pin->SetDirty(true);
    }
    // The restored bytes are committed, so after the last case the large value reads intact and
    // the checker finds nothing.
    db_->Manager().ApplyChanges(kSession);
  }
  EXPECT_EQ(StoredMemo(*table_, kSession, large, kMemo), Payload(200000, 2, false));
  ExpectClean();
}

// The integrity walk: a value referred to by two records, and a shared entry
// that no record refers to.
TEST_F(MemoTableTest, CheckFindsSharedAndUnreferencedValues) {
  Create(4096);
  const RzvRecordID a = Insert(1, Payload(100, 1));
  const RzvRecordID b = Insert(2, Payload(9000, 2));
  const RzvRecordID c = Insert(3, {});
  const RzvRecordID d = Insert(4, {});
  RzvBlobImage orphan;
  orphan.bytes = Payload(50, 3);
  orphan.stream_size = 50;
  // WriteValue stores a shared entry that no record refers to.
  const RzvBlobReference lost = table_->Blobs().WriteValue(kSession, orphan);
  // Records c and d are made to share a's and b's values behind the BLOB
  // manager's back.
  for (auto [target, source] : {std::pair{c, a}, std::pair{d, b}}) {
    Bytes record = Stored(target);
    table_->Blobs().SetSlotReference(record.data(), kMemo, RefOf(source));
    SetNullBit(record.data(), kMemo, false);
    ASSERT_TRUE(table_->Records().Update(kSession, record.data(), target));
  }
  db_->Manager().ApplyChanges(kSession);
  const RzvBlobReference shared = RefOf(a);
  // The table is dropped and the database reopened, so the checker sees only what was committed.
  table_.reset();
  db_->Reopen();
  const std::string text = CheckFindings(db_->Manager());
  EXPECT_NE(text.find(std::to_string(shared.BlobID) + " of shared BLOB page " +
                      std::to_string(shared.PageNo) + " is referred to twice"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("BlobID " + std::to_string(lost.BlobID) + " of shared BLOB page " +
                      std::to_string(lost.PageNo) + " belongs to no record"),
            std::string::npos)
      << text;
  // For the large value that b and d share, the finding names the owning record by its page
  // number.
  EXPECT_NE(text.find("belongs to the BLOB value of record (" + std::to_string(b.PageNo)),
            std::string::npos)
      << text;
}

TEST_F(MemoTableTest, CompressionSettingsAreCheckedAtCreate) {
  db_ = std::make_unique<TableDatabase>(4096);
  std::string message;
  EXPECT_EQ(CodeOf(
                [&] {
                  RzvDiskTableData::CreateTable(db_->Manager(), db_->TableList(), "Bad",
                                                MemoFields(1, 0), {}, 4);
                },
                &message),
            30758);
  EXPECT_EQ(message,
            "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'MEMO'. Cannot "
            "create table 'Bad'");
  EXPECT_EQ(CodeOf([&] {
              RzvDiskTableData::CreateTable(db_->Manager(), db_->TableList(), "Bad",
                                            MemoFields(4, 1), {}, 4);
            }),
            30757);
}

// Every step of an insert, update and delete with BLOB values (value pages,
// the BLOB page index, record pages, the most-updated rewrite, the commit)
// fails in turn: the operation leaves nothing behind and the new values stay
// in the cache, so the retry stores them.
TEST_F(MemoTableTest, FailureAtAnyStepUndoesBlobChanges) {
  // The table uses 1024-byte pages, algorithm 1, mode 3 and 2048-byte blocks. Even i gives a
  // 9000-byte large value and odd i a 100-byte shared one.
  Create(1024, 1, 3, 2048);
  std::map<int32_t, Bytes> expected;
  std::vector<RzvRecordID> ids;
  for (int i = 0; i < 6; ++i) {
    expected[i] = Payload(i % 2 ? 100 : 9000, static_cast<uint32_t>(i));
    ids.push_back(Insert(i, expected[i]));
  }
  enum Op { kInsert, kUpdate, kDelete };
  for (Op op : {kInsert, kUpdate, kDelete}) {
    SCOPED_TRACE(op);
    // Insert posts a new record with N 100, while update and delete work on records 2 and 3 of the
    // six.
    Bytes record = op == kInsert ? NewRecord(Fields(), 100) : Stored(ids[2]);
    if (op != kDelete) {
      WriteMemo(*table_, kSession, record.data(), kMemo, Payload(7000, 77));
      WriteMemo(*table_, kSession, record.data(), kNote, Payload(50, 78));
    }
    const int blob_pages = CountBlobPages(db_->Manager(), kSession);
    // The hook throws at the k-th step, and k grows until an attempt runs through, so each step
    // before the last one fails once.
    for (int k = 1;; ++k) {
      ASSERT_LT(k, 100);
      int step = 0;
      // step is declared inside the loop, so counting restarts for every attempt.
      table_->SetFailureHook([&] {
        if (++step == k) throw RzvException(99999, "injected");
      });
      bool failed = false;
      try {
        if (op == kInsert) ids.push_back(table_->InsertRecord(kSession, record.data()));
        if (op == kUpdate) table_->UpdateRecord(kSession, ids[2], record.data());
        if (op == kDelete) table_->DeleteRecord(kSession, ids[3]);
      } catch (const RzvException& e) {
        ASSERT_EQ(e.NativeError(), 99999);
        failed = true;
      }
      // The hook is cleared so the checks below run without injected failures.
      table_->SetFailureHook(nullptr);
      if (!failed) {
        if (op == kUpdate) expected[2] = Payload(7000, 77);
        break;
      }
      // After each failure no change is pending, the BLOB page count equals the count before the
      // operation, and records 2 and 3 still read their old values.
      EXPECT_FALSE(db_->Manager().HasChanges(kSession)) << k;
      EXPECT_EQ(CountBlobPages(db_->Manager(), kSession), blob_pages) << k;
      for (int i : {2, 3}) {
        EXPECT_EQ(StoredMemo(*table_, kSession, ids[static_cast<size_t>(i)], kMemo), expected[i])
            << k;
      }
      // Insert and update keep both new images, MEMO and NOTE, cached in the buffer, so the next
      // attempt can store them.
      if (op != kDelete) {
        EXPECT_EQ(table_->Blobs().Cache().Count(), 2u) << k;
      }
    }
    // The successful attempt released every cached image.
    EXPECT_EQ(table_->Blobs().Cache().Count(), 0u);
  }
  // The update's 7000-byte MEMO and, in the record the insert created last, the 50-byte NOTE
  // survived all the failed attempts.
  EXPECT_EQ(StoredMemo(*table_, kSession, ids[2], kMemo), Payload(7000, 77));
  EXPECT_EQ(StoredMemo(*table_, kSession, ids.back(), kNote), Payload(50, 78));
  ExpectClean();
}

TEST_F(MemoTableTest, EmptyAndDeleteTableFreeEveryBlobPage) {
  // Sizes i · 397 mod 5000 + 1 range over 1..5000, so both shared and large values are written;
  // for example, i = 13 gives 5161 mod 5000 + 1 = 162.
  Create(1024, 3, 2);
  for (int i = 0; i < 40; ++i) Insert(i, Payload(static_cast<size_t>(i * 397 % 5000 + 1), 1));
  EXPECT_GT(CountBlobPages(db_->Manager(), kSession), 0);
  // EmptyTable frees every BLOB page and leaves the page index empty, yet the table takes new
  // values afterwards.
  table_->EmptyTable(kSession);
  EXPECT_EQ(CountBlobPages(db_->Manager(), kSession), 0);
  EXPECT_EQ(table_->Blobs().PageIndex().Find(kSession, 1), -1);
  const RzvRecordID id = Insert(1, Payload(3000, 3));
  EXPECT_EQ(StoredMemo(*table_, kSession, id, kMemo), Payload(3000, 3));
  ExpectClean();
  // The index root is read after ExpectClean's reopen, and DeleteTable must free it along with the
  // BLOB pages.
  const int32_t root = table_->Blobs().IndexRoot();
  table_->DeleteTable(kSession);
  EXPECT_EQ(CountBlobPages(db_->Manager(), kSession), 0);
  EXPECT_FALSE(db_->Manager().FreeSpace()->IsPageUsed(root));
  table_.reset();
  db_->Reopen();
  EXPECT_EQ(CheckFindings(db_->Manager()), "");
}

}  // namespace
}  // namespace rzv::testing
