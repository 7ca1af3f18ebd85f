// Temporary tables and the process-wide TEMP database: inserts that spill
// records and index pages to temporary files under a small budget, the
// refused changes, the append-only BLOB stream, and files that vanish with
// the table.
#include "engine/table/memory_tables/temporary_table_data.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/memory_tables/temporary_database_data.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/database_data_list.h"
#include "rzv_test_support.h"
#include "table/btree/btree_test_support.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int32_t kSession = 0;
// Fields3 puts NAME at 0, N at 1 and the memo NOTE at 2. The BLOB test addresses field 2.
constexpr int64_t kBudget = 200 * 1024;  // 20 KiB of records, 5 pages in memory

RzvFieldDefs Fields3() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("NAME", D::kString, 25));
  defs.Add(RzvFieldDef("N", D::kInteger));
  defs.Add(RzvFieldDef("NOTE", D::kMemo));
  return defs;
}

RzvIndexDefs ByName() {
  RzvIndexDefs defs;
  RzvIndexDef def;
  def.SetName("ByName");
  def.AddColumn("NAME");
  defs.Add(def);
  return defs;
}

std::string NameOf(const RzvFieldDefs& fields, const uint8_t* record) {
  char text[32] = {};
  // Returns an empty string when the read reports no value.
  return ReadFieldValue(fields, 0, record, text, sizeof text) ? text : "";
}

// Open descriptors of this process on unlinked "RZV…" temporary files.
int OpenTemporaryFiles() {
  int count = 0;
  // Only works where /proc exists; returns -1 otherwise. Entries whose link cannot be read, such
  // as "." and "..", are skipped.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not NUL-terminate, so the path is built from the returned length. One byte is
    // kept free in the buffer.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string path(target, static_cast<size_t>(n));
    if (path.find("/RZV") != std::string::npos && path.find("(deleted)") != std::string::npos) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

TEST(TemporaryTable, SpillsRecordsAndIndexPagesAndReadsEverythingBack) {
  // A baseline count, so that other temporary files open in the process do not affect the checks.
  const int files_before = OpenTemporaryFiles();
  int32_t ids = 0;
  auto table = RzvTemporaryTableData::Create(
      kSession, "Result", Fields3(), ByName(), [&] { return ++ids; }, kBudget);
  std::mt19937 rng(11);
  std::vector<std::string> names;
  for (int i = 0; i < 6000; ++i) {
    std::string name;
    for (int c = 0; c < 6 + static_cast<int>(rng() % 18); ++c) name += char('a' + rng() % 26);
    names.push_back(name);
    const auto row = RecordBuilder(table->Fields()).Text(0, name.c_str()).Int(1, i).Build();
    const RzvRecordID id = table->InsertRecord(kSession, row.data());
    // Sequence numbers start at 0 and follow insertion order.
    ASSERT_EQ(RzvTemporaryRecordManager::SequenceOf(id), i);
  }
  EXPECT_TRUE(table->Records().HasFile());
  EXPECT_TRUE(table->Pages().HasFile());
  EXPECT_GT(table->Pages().FilePageCount(), 10);
  EXPECT_FALSE(FileExists(table->Records().FileName()));  // unlinked at creation
  EXPECT_FALSE(FileExists(table->Pages().FileName()));
  // Caps the page file at one and a half times the size of its counted pages.
  EXPECT_LE(table->Pages().FileSize(),
            static_cast<int64_t>(table->Pages().FilePageCount()) * kMemoryPageSize * 3 / 2);
  // Spilling adds exactly two descriptors, one for the record file and one for the page file.
  EXPECT_EQ(OpenTemporaryFiles(), files_before + 2);

  // Every record in insertion order, then every key in index order.
  int64_t n = 0;
  table->ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* r) {
    EXPECT_EQ(NameOf(table->Fields(), r), names[static_cast<size_t>(n)]);
    ++n;
  });
  EXPECT_EQ(n, 6000);
  table->Index(0).CheckIntegrity(kSession);
  std::vector<std::string> walked;
  std::vector<uint8_t> buffer(static_cast<size_t>(table->Fields().WorkingRecordSize()));
  RzvGetRecordRequest request;
  request.BeforeFirst = true;
  request.Mode = grmNext;
  request.Buffer = buffer.data();
  RzvIndexPositionCache cache;
  for (table->Index(0).GetRecordAt(kSession, request, cache); request.Result == grOK;
       table->Index(0).GetRecordAt(kSession, request, cache)) {
    walked.push_back(NameOf(table->Fields(), buffer.data()));
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // Lower-case letters only: the collation orders them as bytes.
  EXPECT_EQ(walked, sorted);
  // RecNo is one-based while the sequence is zero-based, so sequence 4321 is record 4322.
  EXPECT_EQ(table->RecNoOfRecord(kSession, RzvTemporaryRecordManager::IdOf(4321)), 4322);

  // Destroying the table must close both descriptors.
  table.reset();
  EXPECT_EQ(OpenTemporaryFiles(), files_before);  // the files went with the table
}

TEST(TemporaryTable, AcceptsInsertsOnly) {
  int32_t ids = 0;
  auto table = RzvTemporaryTableData::Create(
      kSession, "R", Fields3(), ByName(), [&] { return ++ids; }, kBudget);
  const auto row = RecordBuilder(table->Fields()).Text(0, "a").Int(1, 1).Build();
  const RzvRecordID id = table->InsertRecord(kSession, row.data());
  // Update and delete are refused with the same code, leaving one record and an intact index.
  EXPECT_EQ(CodeOf([&] { table->UpdateRecord(kSession, id, row.data()); }), 30912);
  EXPECT_EQ(CodeOf([&] { table->DeleteRecord(kSession, id); }), 30912);
  EXPECT_EQ(table->RecordCount(), 1);
  table->Index(0).CheckIntegrity(kSession);
}

TEST(TemporaryTable, AppendsBlobEntriesAndReadsThemBack) {
  int32_t ids = 0;
  auto table = RzvTemporaryTableData::Create(
      kSession, "B", Fields3(), {}, [&] { return ++ids; }, kBudget);
  auto row = RecordBuilder(table->Fields()).Text(0, "a").Build();
  // The value is appended to the BLOB stream before the record is inserted. The record keeps a
  // reference to it.
  table->WriteBlobValue(row.data(), 2, std::vector<uint8_t>(3000, 'q'));
  const int64_t first = table->BlobStreamSize();
  EXPECT_GT(first, RzvTemporaryTableData::kBlobEntryHeaderSize);
  const RzvRecordID a = table->InsertRecord(kSession, row.data());
  // Replacing a value appends; the earlier entry stays where it is.
  table->WriteBlobValue(row.data(), 2, std::vector<uint8_t>(10, 'r'));
  EXPECT_GT(table->BlobStreamSize(), first);
  const RzvRecordID b = table->InsertRecord(kSession, row.data());
  std::vector<uint8_t> out(row.size());
  ASSERT_TRUE(table->ReadRecord(kSession, a, out.data()));
  EXPECT_EQ(table->ReadBlobValue(out.data(), 2), std::vector<uint8_t>(3000, 'q'));
  ASSERT_TRUE(table->ReadRecord(kSession, b, out.data()));
  EXPECT_EQ(table->ReadBlobValue(out.data(), 2), std::vector<uint8_t>(10, 'r'));
  // An empty value reads back as NULL.
  const int64_t size = table->BlobStreamSize();
  // An empty value sets the field's NULL bit and appends nothing to the stream.
  table->WriteBlobValue(row.data(), 2, {});
  EXPECT_TRUE(IsNullBitSet(row.data(), 2));
  EXPECT_EQ(table->BlobStreamSize(), size);
  EXPECT_TRUE(table->ReadBlobValue(row.data(), 2).empty());
  // An offset outside the stream is refused, not read.
  std::vector<uint8_t> bad = out;
  // Writes a little-endian 64-bit stream offset 100 bytes past the end into field 2's slot, so
  // reading that image must be refused with this code.
  StoreLE<int64_t>(bad.data() + table->Fields().Item(2).MemoryOffset(), size + 100);
  EXPECT_EQ(CodeOf([&] { table->ReadBlobImage(bad.data(), 2); }), 30905);
}

TEST(TemporaryDatabase, SizesTablesByItsMemoryLimitAndCanKeepThemInMemory) {
  RzvTemporaryDatabaseData temp;
  temp.SetMemoryLimit(kBudget);
  EXPECT_LE(temp.AvailableMemory(), kBudget);
  // The flag is read when a table is created. Turning it off again before the inserts leaves M
  // unable to spill, while S is created with temporary files allowed.
  temp.SetDisableTempFiles(true);
  auto& in_memory =
      static_cast<RzvTemporaryTableData&>(temp.CreateTable(kSession, "M", Fields3(), ByName()));
  temp.SetDisableTempFiles(false);
  auto& spilling =
      static_cast<RzvTemporaryTableData&>(temp.CreateTable(kSession, "S", Fields3(), ByName()));
  EXPECT_EQ(in_memory.TableId(), 1);
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "n" + std::to_string(i * 7919 % 3001);
    const auto row = RecordBuilder(in_memory.Fields()).Text(0, name.c_str()).Int(1, i).Build();
    in_memory.InsertRecord(kSession, row.data());
    spilling.InsertRecord(kSession, row.data());
  }
  EXPECT_FALSE(in_memory.Records().HasFile());
  EXPECT_FALSE(in_memory.Pages().HasFile());
  EXPECT_TRUE(spilling.Records().HasFile());
  EXPECT_TRUE(spilling.Pages().HasFile());
  in_memory.Index(0).CheckIntegrity(kSession);
  spilling.Index(0).CheckIntegrity(kSession);
  // A dropped table can no longer be found by name.
  temp.DeleteTable(kSession, "S");
  EXPECT_EQ(temp.FindTableData("S"), nullptr);

  RzvTemporaryDatabaseData& process = RzvTemporaryDatabaseData::Instance();
  // The process-wide TEMP database is registered in the process list under an empty first name and
  // "Temp".
  EXPECT_EQ(RzvDatabaseDataList::Process().Find("", "Temp"), &process);
  EXPECT_EQ(process.Kind(), RzvDatabaseKind::kTemporary);
}

}  // namespace
}  // namespace rzv::testing
