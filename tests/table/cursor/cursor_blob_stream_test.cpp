// BLOB values through the cursor: streams over the working record, posts
// that store them and leave the stored references in the buffer, cancels
// that drop them, copies between disk and memory tables of different BLOB
// settings, and filters that read a memo.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/constraint_def.h"
#include "engine/table/table_data/database_checker.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"
#include "table/cursor/cursor_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int kName = 0;
constexpr int kNote = 1;

// NAME STRING(20), NOTE MEMO with the given BLOB settings.
RzvFieldDefs MemoFields(int32_t block_size, uint8_t algorithm) {
  RzvFieldDefs f;
  f.Add(RzvFieldDef("NAME", D::kString, 20));
  RzvFieldDef note("NOTE", D::kMemo);
  note.SetBlobBlockSize(block_size);
  note.SetBlobCompressionAlgorithm(algorithm);
  note.SetBlobCompressionMode(algorithm == 0 ? 0 : 6);
  f.Add(note);
  return f;
}

void WriteMemo(RzvLocalCursor& c, const std::string& text, int mode = 0) {
  RzvLocalBLOBStream& stream = c.OpenBlobStream(kNote, mode);
  if (mode == 2) stream.Seek(0, kRzvSeekFromEnd);
  if (!text.empty()) stream.Write(text.data(), static_cast<int64_t>(text.size()));
  c.CloseBlobStream(kNote);
}

// The memo as a read stream sees it.
std::string ReadMemo(RzvLocalCursor& c) {
  RzvLocalBLOBStream& stream = c.OpenBlobStream(kNote, 1);
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  stream.Seek(0, kRzvSeekFromStart);
  int64_t done = 0;
  while (done < static_cast<int64_t>(text.size())) {
    const int64_t n = stream.Read(text.data() + done, static_cast<int64_t>(text.size()) - done);
    if (n <= 0) break;
    done += n;
  }
  c.CloseBlobStream(kNote);
  return text;
}

int32_t Insert(RzvLocalCursor& c, const std::string& name, const std::string& memo) {
  c.InitWorkingRecord(nullptr, true);
  c.WriteField(kName, name.c_str());
  if (!memo.empty()) WriteMemo(c, memo);
  return c.PostRecord(true);
}

std::string Name(RzvLocalCursor& c) {
  char text[32] = {};
  c.ReadField(kName, text);
  return text;
}

// The 10-byte working slot of the memo: reference (6) and handle (4).
struct Slot {
  int32_t page_no;
  int16_t blob_id;
  uint32_t handle;
};
Slot SlotOf(RzvLocalCursor& c) {
  const uint8_t* p = c.RecordBuffer() + c.TableFields().Item(kNote).MemoryOffset();
  Slot s{};
  std::memcpy(&s.page_no, p, 4);
  std::memcpy(&s.blob_id, p + 4, 2);
  std::memcpy(&s.handle, p + 6, 4);
  return s;
}

std::string Text(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (seed + i * 7 + i / 13) % 26);
  return s;
}

class CursorBlobStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<RzvLocalSession>("DB", path_);
    session_->CreateDatabase();
    session_->SetConnected(true);
    cursor_ = std::make_unique<RzvLocalCursor>(*session_, "T");
    // zlib in 512-byte blocks: a long memo spans blocks and pages.
    cursor_->CreateTable(MemoFields(512, 1));
    cursor_->OpenCursor();
  }
  void TearDown() override {
    if (cursor_ && cursor_->IsOpen()) {
      EXPECT_NO_THROW(cursor_->CloseCursor());
    }
    cursor_.reset();
    if (session_) {
      EXPECT_EQ(Check(), std::vector<std::string>{});
    }
    session_.reset();
  }
  void Reconnect() {
    cursor_.reset();
    session_.reset();
    session_ = std::make_unique<RzvLocalSession>("DB", path_);
    session_->SetConnected(true);
    cursor_ = std::make_unique<RzvLocalCursor>(*session_, "T");
    cursor_->OpenCursor();
  }
  RzvBlobCache& Cache() {
    return static_cast<RzvDiskTableData&>(*cursor_->Table()).Blobs().Cache();
  }
  std::vector<std::string> Check() {
    auto& data = static_cast<RzvDiskDatabaseData&>(session_->Data());
    return RzvCheckDatabase(data.DiskPageManager(), data.SystemFiles());
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("blobs.rzv");
  std::unique_ptr<RzvLocalSession> session_;
  std::unique_ptr<RzvLocalCursor> cursor_;
};

TEST_F(CursorBlobStreamTest, StreamWrittenMemoIsPostedStoredAndReadAfterReopen) {
  const std::string large = Text(20000, 1);  // several pages
  const std::string small = "short note";
  RzvLocalCursor& c = *cursor_;
  ASSERT_EQ(Insert(c, "large", large), 0);
  // The buffer carries the stored reference, not the spent handle.
  Slot slot = SlotOf(c);
  EXPECT_EQ(slot.handle, 0u);
  EXPECT_GT(slot.page_no, 0);
  EXPECT_EQ(Cache().Count(), 0u);
  EXPECT_EQ(ReadMemo(c), large);

  // A stream still open at the post is closed by it.
  c.InitWorkingRecord(nullptr, true);
  c.WriteField(kName, "small");
  RzvLocalBLOBStream& open = c.OpenBlobStream(kNote, 0);
  open.Write(small.data(), static_cast<int64_t>(small.size()));
  ASSERT_EQ(c.PostRecord(true), 0);
  EXPECT_FALSE(c.HasBlobStreams());
  EXPECT_EQ(SlotOf(c).handle, 0u);
  EXPECT_EQ(ReadMemo(c), small);

  // Read-write appends to the stored value.
  ASSERT_EQ(c.BeginEdit(), 0);
  WriteMemo(c, " and more", 2);
  ASSERT_EQ(c.PostRecord(false), 0);
  EXPECT_EQ(Cache().Count(), 0u);

  Reconnect();
  std::vector<std::pair<std::string, std::string>> seen;
  while (cursor_->GetRecord(grmNext) == grOK) {
    seen.emplace_back(Name(*cursor_), ReadMemo(*cursor_));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"large", large}, {"small", small + " and more"}}));
}

TEST_F(CursorBlobStreamTest, StreamRulesAndMessages) {
  RzvLocalCursor& c = *cursor_;
  c.InitWorkingRecord(nullptr, true);
  RzvLocalBLOBStream& first = c.OpenBlobStream(kNote, 0);
  first.Write("x", 1);
  // A second stream of any mode on a field with a writable stream open.
  for (int mode : {0, 1, 2}) {
    try {
      c.OpenBlobStream(kNote, mode);
      ADD_FAILURE() << "mode " << mode;
    } catch (const RzvException& e) {
      EXPECT_EQ(e.Message(), "BLOB field already opened. FieldNo = 1, FieldName = NOTE");
    }
  }
  c.CloseBlobStream(kNote);
  // Read streams may be open side by side; they refuse writes.
  RzvLocalBLOBStream& r1 = c.OpenBlobStream(kNote, 1);
  c.OpenBlobStream(kNote, 1);
  EXPECT_THROW(r1.Write("y", 1), RzvException);
  c.CloseAllBlobStreams(true);  // read streams stay
  EXPECT_TRUE(c.HasBlobStreams());
  c.CloseAllBlobStreams(false);
  EXPECT_FALSE(c.HasBlobStreams());
  EXPECT_THROW(c.OpenBlobStream(kName, 1), RzvException);  // not a BLOB field
  EXPECT_THROW(c.OpenBlobStream(kNote, 3), RzvException);
  EXPECT_THROW(c.OpenBlobStream(7, 1), RzvException);
  // An empty value written through a stream makes the field NULL.
  WriteMemo(c, "");
  EXPECT_TRUE(IsNullBitSet(c.RecordBuffer(), kNote));
  c.CancelEdit(true);
  EXPECT_EQ(Cache().Count(), 0u);
}

TEST_F(CursorBlobStreamTest, CancelDropsTheNewValueAndUpdateKeepsTheOldReference) {
  RzvLocalCursor& c = *cursor_;
  const std::string old_note = Text(3000, 2);
  ASSERT_EQ(Insert(c, "one", old_note), 0);
  ASSERT_EQ(Insert(c, "two", "second"), 0);
  c.SetRecNo(1);
  const Slot before = SlotOf(c);

  // Cancelled edit: the new value leaves the cache, the old one is read.
  ASSERT_EQ(c.BeginEdit(), 0);
  WriteMemo(c, Text(5000, 3));
  EXPECT_EQ(Cache().Count(), 1u);
  c.CancelEdit(false);
  EXPECT_EQ(Cache().Count(), 0u);
  EXPECT_EQ(ReadMemo(c), old_note);

  // Cancelled insert, with a stream still open.
  c.InitWorkingRecord(nullptr, true);
  WriteMemo(c, "dropped");
  RzvLocalBLOBStream& appending = c.OpenBlobStream(kNote, 2);
  appending.Seek(0, kRzvSeekFromEnd);
  appending.Write("!", 1);
  c.CancelEdit(true);
  EXPECT_FALSE(c.HasBlobStreams());
  EXPECT_EQ(Cache().Count(), 0u);

  // An update of another field keeps the stored memo where it is.
  c.SetRecNo(1);
  ASSERT_EQ(c.BeginEdit(), 0);
  c.WriteField(kName, "uno");
  ASSERT_EQ(c.PostRecord(false), 0);
  const Slot after = SlotOf(c);
  EXPECT_EQ(after.page_no, before.page_no);
  EXPECT_EQ(after.blob_id, before.blob_id);
  EXPECT_EQ(ReadMemo(c), old_note);

  // FreeRecordBuffer drops an unposted value of a buffer.
  c.InitWorkingRecord(nullptr, true);
  WriteMemo(c, "scratch");
  c.FreeRecordBuffer(nullptr);
  EXPECT_EQ(Cache().Count(), 0u);

  // An unposted value does not outlive its cursor: the table, still open
  // for another cursor, keeps no entry of it.
  RzvLocalCursor other(*session_, "T");
  other.OpenCursor();
  c.InitWorkingRecord(nullptr, true);
  WriteMemo(c, "left behind");
  EXPECT_EQ(Cache().Count(), 1u);
  c.CloseCursor();
  EXPECT_EQ(static_cast<RzvDiskTableData&>(*other.Table()).Blobs().Cache().Count(), 0u);
}

// A writable stream writes into the cursor's buffer: a move would carry
// its value into whichever record the buffer holds next. Every move is
// refused while one is open, leaving position and buffer alone; read
// streams do not hold a move back.
TEST_F(CursorBlobStreamTest, MovesAreRefusedWhileAWritableStreamIsOpen) {
  RzvLocalCursor& c = *cursor_;
  ASSERT_EQ(Insert(c, "one", "first"), 0);
  ASSERT_EQ(Insert(c, "two", "second"), 0);
  ASSERT_EQ(Insert(c, "three", "third"), 0);
  const RzvSavedPosition elsewhere = c.SavePosition();
  RzvVariant three;
  three.SetAsString("three");
  const std::vector<std::pair<const char*, std::function<void()>>> moves = {
      {"next", [&] { c.GetRecord(grmNext); }},
      {"prior", [&] { c.GetRecord(grmPrior); }},
      {"current", [&] { c.GetRecord(grmCurrent); }},
      {"first", [&] { c.First(); }},
      {"last", [&] { c.Last(); }},
      {"recno", [&] { c.SetRecNo(3); }},
      {"restore", [&] { c.RestorePosition(elsewhere); }},
      {"locate", [&] { c.Locate("NAME", {three}); }},
      {"delete", [&] { c.DeleteCurrentRecord(); }},
  };
  for (int mode : {0, 2}) {
    c.SetRecNo(2);
    ASSERT_EQ(c.BeginEdit(), 0);
    RzvLocalBLOBStream& stream = c.OpenBlobStream(kNote, mode);
    stream.Seek(0, kRzvSeekFromEnd);
    stream.Write(" edited", 7);
    const RzvRecordID here = c.CurrentRecordID();
    for (const auto& [name, move] : moves) {
      SCOPED_TRACE(name);
      try {
        move();
        ADD_FAILURE() << "moved with mode " << mode << " open";
      } catch (const RzvException& e) {
        EXPECT_EQ(e.NativeError(), 30864);
        EXPECT_EQ(e.Message(),
                  "Cannot leave the record while BLOB field 'NOTE' is open for writing");
      }
      EXPECT_EQ(c.CurrentRecordID(), here);
      EXPECT_EQ(Name(c), "two");
    }
    ASSERT_EQ(c.PostRecord(false), 0);
    EXPECT_FALSE(c.HasBlobStreams());
  }
  // The edits went to the record they were written for, and nowhere else.
  c.First();
  std::vector<std::pair<std::string, std::string>> seen;
  while (c.GetRecord(grmNext) == grOK) seen.emplace_back(Name(c), ReadMemo(c));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"one", "first"}, {"two", " edited edited"}, {"three", "third"}}));
  // A read stream stays open across a move.
  c.SetRecNo(1);
  c.OpenBlobStream(kNote, 1);
  EXPECT_EQ(c.GetRecord(grmNext), grOK);
  EXPECT_EQ(Name(c), "two");
  c.CloseAllBlobStreams(false);
}

TEST_F(CursorBlobStreamTest, ConstraintsSeeTheValueOfAStreamStillOpenAtThePost) {
  RzvConstraintDefNotNull not_null;
  not_null.SetName("NN_NOTE");
  not_null.object_name = "NOTE";
  RzvLocalCursor c(*session_, "N");
  c.CreateTable(MemoFields(512, 1), {}, {not_null});
  c.OpenCursor();
  c.InitWorkingRecord(nullptr, true);
  c.WriteField(kName, "open");
  c.OpenBlobStream(kNote, 0).Write("value", 5);
  ASSERT_EQ(c.PostRecord(true), 0) << c.ErrorMessage();
  EXPECT_EQ(ReadMemo(c), "value");
  // Without a value the constraint still refuses.
  c.InitWorkingRecord(nullptr, true);
  EXPECT_EQ(c.PostRecord(true), kRzvCheckFailed);
  c.CancelEdit(true);
}

TEST_F(CursorBlobStreamTest, CopyBetweenDiskAndMemoryTablesOfOtherSettings) {
  RzvLocalSession memory("MEMORY");
  memory.SetConnected(true);
  RzvLocalCursor m(memory, "BlobCopyM");
  m.CreateTable(MemoFields(100, 0));  // stored as is, other block size
  m.OpenCursor();
  RzvLocalCursor& d = *cursor_;
  const std::string text = Text(4000, 4);

  // Disk to memory.
  ASSERT_EQ(Insert(d, "src", text), 0);
  m.InitWorkingRecord(nullptr, true);
  d.CopyFieldValue(kName, m, kName);
  d.CopyFieldValue(kNote, m, kNote);
  ASSERT_EQ(m.PostRecord(true), 0);
  EXPECT_EQ(ReadMemo(m), text);

  // A memory table takes streams too, with the same rule on writers.
  ASSERT_EQ(m.BeginEdit(), 0);
  WriteMemo(m, "+tail", 2);
  EXPECT_THROW(
      {
        m.OpenBlobStream(kNote, 0);
        m.OpenBlobStream(kNote, 0);
      },
      RzvException);
  m.CloseAllBlobStreams(false);
  ASSERT_EQ(m.PostRecord(false), 0);
  EXPECT_EQ(m.ReadBlobValue(kNote), std::vector<uint8_t>{});  // written empty above
  ASSERT_EQ(m.BeginEdit(), 0);
  WriteMemo(m, text + "+tail");
  ASSERT_EQ(m.PostRecord(false), 0);

  // Memory back to disk, and a NULL memo copies as NULL.
  d.InitWorkingRecord(nullptr, true);
  m.CopyFieldValue(kNote, d, kNote);
  d.WriteField(kName, "back");
  ASSERT_EQ(d.PostRecord(true), 0);
  EXPECT_EQ(ReadMemo(d), text + "+tail");
  m.InitWorkingRecord(nullptr, true);
  ASSERT_EQ(d.BeginEdit(), 0);
  m.CopyFieldValue(kNote, d, kNote);
  EXPECT_TRUE(IsNullBitSet(d.RecordBuffer(), kNote));
  ASSERT_EQ(d.PostRecord(false), 0);
  EXPECT_TRUE(IsNullBitSet(d.RecordBuffer(), kNote));
  EXPECT_EQ(Cache().Count(), 0u);
  // A BLOB value has no place in a text field.
  EXPECT_THROW(d.CopyFieldValue(kNote, m, kName), RzvException);
  m.DeleteTable();
}

// Two sessions of one process as two users: a read stream opened on a
// record another user changed sees the new value, not the freed old one.
TEST(CursorBlobMultiUserTest, ReadStreamRereadsTheRecordChangedMeanwhile) {
  SharedTablesHolder holder;
  TestSession sa{holder.shared, 1, true};
  TestSession sb{holder.shared, 2, true};
  {
    RzvLocalCursor a(sa, "T");
    a.CreateTable(MemoFields(512, 1));
    a.OpenCursor();
    RzvLocalCursor b(sb, "T");
    b.OpenCursor();
    ASSERT_EQ(Insert(a, "r", "first value"), 0);
    ASSERT_EQ(b.GetRecord(grmNext), grOK);
    ASSERT_EQ(a.BeginEdit(), 0);
    const std::string changed = Text(7000, 6);
    WriteMemo(a, changed);
    ASSERT_EQ(a.PostRecord(false), 0);
    EXPECT_EQ(ReadMemo(b), changed);
  }
  EXPECT_EQ(holder.shared.HeldLocks(), 0u);
}

// A filter condition on the memo, reading it through the reader the cursor
// hands in.
class MemoContains : public RzvSearchExpression {
 public:
  explicit MemoContains(std::string needle) : needle_(std::move(needle)) {}
  int PartCount() const override { return 1; }
  bool Evaluate(const uint8_t* record, const RzvFieldDefs&) override {
    if (!reader_) throw std::runtime_error("no BLOB reader");
    RzvVariant value;
    reader_(record, kNote, value);
    return !value.IsNull() && value.AsString().find(needle_) != std::string::npos;
  }
  void OfferIndexConditions(const RzvIndexDef&, const RzvRecordKeyRef&, const RzvFieldDefs&,
                            std::vector<RzvScanSearchCondition>&) override {}
  void SetBlobReader(BlobReader reader) override { reader_ = std::move(reader); }

 private:
  std::string needle_;
  BlobReader reader_;
};

TEST_F(CursorBlobStreamTest, FiltersReadTheMemo) {
  RzvLocalCursor& c = *cursor_;
  ASSERT_EQ(Insert(c, "a", Text(9000, 5) + "needle"), 0);
  ASSERT_EQ(Insert(c, "b", "hay"), 0);
  ASSERT_EQ(Insert(c, "c", ""), 0);
  ASSERT_EQ(Insert(c, "d", "a needle here"), 0);

  MemoContains condition("needle");
  c.SetQueryExpression(&condition);
  std::vector<std::string> names;
  c.First();
  while (c.GetRecord(grmNext) == grOK) names.push_back(Name(c));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));
  c.SetQueryExpression(nullptr);

  c.SetFilterCallback([&c](const uint8_t* record) {
    const std::vector<uint8_t> memo = c.ReadBlobValue(kNote, record);
    return memo.size() == 3;
  });
  EXPECT_EQ(c.RecordCount(), 1);
  c.First();
  ASSERT_EQ(c.GetRecord(grmNext), grOK);
  EXPECT_EQ(Name(c), "b");
  c.SetFilterCallback(nullptr);
}

}  // namespace
}  // namespace rzv::testing
