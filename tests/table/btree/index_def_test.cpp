/*
 * Tests index definitions in several ways. Writing the list emits only non-temporary definitions,
 * and reading the bytes back restores each column option while keeping the reader's own temporary
 * definitions. Truncated or oversized streams are refused and leave the list as it was. Lookups,
 * adds and deletes match names ignoring case and raise set codes and messages. A temporary index
 * built in a memory page manager is rebuilt from its records when given a newer modification
 * stamp, and is left out of the written stream.
 */
#include "engine/table/btree/index_def.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/table/btree/btree_record_index.h"
#include "rzv_test_support.h"
#include "storage/memory_page_manager.h"
#include "table/btree/index_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using ::rzv::testing::MakeFields;
using ::rzv::testing::MakeIndex;
using ::rzv::testing::Rid;
using D = RzvDeclaredType;

TEST(IndexDefTest, StreamHoldsPersistedDefinitionsOnly) {
  RzvIndexDefs defs;
  // The fourth column value 30 is stored as the column's maximum indexed size, read back below.
  RzvIndexDef a = MakeIndex({{"NAME", true, true, 30}, {"ID"}}, true);
  a.SetName("ByName");
  a.SetPrimary(true);
  a.SetRootPageNo(12);
  defs.Add(a);
  RzvIndexDef temp = MakeIndex({{"ID"}});
  temp.SetName("TEMPORARY_INDEX_42");
  temp.SetTemporary(true);
  defs.Add(temp);
  std::vector<uint8_t> bytes;
  RzvMetadataWriter out(&bytes);
  defs.Write(out);
  // Counts and numbers are 32-bit little-endian, as RootPageNo 12 shows as 12, 0, 0, 0; names
  // carry a one-byte length; ObjectID 7 comes from MakeIndex.
  const std::vector<uint8_t> expected = {
      1, 0,   0,   0,                                // one persisted definition
      6, 'B', 'y', 'N', 'a', 'm', 'e', 7,  0, 0, 0,  // name, ObjectID
      0, 1,   1,                                     // kind, Unique, Primary
      2, 0,   0,   0,   12,  0,   0,   0,            // columns, RootPageNo
      4, 'N', 'A', 'M', 'E', 1,   1,   30, 0, 0, 0,  // column 1
      2, 'I', 'D', 0,   0,   20,  0,   0,  0};       // column 2
  EXPECT_EQ(bytes, expected);

  RzvIndexDefs read;
  read.Add(temp);  // temporary definitions of the reader survive a read
  RzvMetadataReader in(bytes);
  read.Read(in);
  ASSERT_EQ(read.Count(), 2);
  // Find ignores case: "BYNAME" finds "ByName".
  const RzvIndexDef& r = read.Find("BYNAME");
  EXPECT_TRUE(r.Unique());
  EXPECT_TRUE(r.Primary());
  EXPECT_EQ(r.RootPageNo(), 12);
  ASSERT_EQ(r.Columns().size(), 2u);
  EXPECT_TRUE(r.Columns()[0].Descending);
  EXPECT_TRUE(r.Columns()[0].CaseInsensitive);
  EXPECT_EQ(r.Columns()[0].MaxIndexedSize, 30);
  EXPECT_TRUE(read.Find("temporary_index_42").Temporary());

  // Truncated and damaged streams are refused and leave the list unchanged.
  for (size_t cut : {size_t{3}, size_t{10}, bytes.size() - 1}) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    RzvMetadataReader short_in(part);
    EXPECT_NE(CodeOf([&] { read.Read(short_in); }), 0) << cut;
    EXPECT_EQ(read.Count(), 2);
  }
  std::vector<uint8_t> huge = bytes;
  // Bytes 18..21 hold the column count 2, 0, 0, 0; setting byte 19 makes it 2 + 255 * 256 = 65282.
  huge[19] = 0xFF;  // column count
  RzvMetadataReader huge_in(huge);
  EXPECT_EQ(CodeOf([&] { read.Read(huge_in); }), 30600);
}

TEST(IndexDefTest, NamesAreUniqueIgnoringCase) {
  RzvIndexDefs defs;
  RzvIndexDef a = MakeIndex({{"F0"}});
  defs.Add(a);
  std::string message;
  // "ix" clashes with the existing "IX"; the message repeats the name as given.
  a.SetName("ix");
  EXPECT_EQ(CodeOf([&] { defs.Add(a); }, &message), 30611);
  EXPECT_EQ(message, "Cannot create index 'ix'. Index already exists");
  EXPECT_EQ(CodeOf([&] { defs.Delete("nope"); }, &message), 30612);
  EXPECT_EQ(message, "Cannot delete index 'nope'. Index not found");
  EXPECT_EQ(CodeOf([&] { defs.Find("nope"); }, &message), 30609);
  EXPECT_EQ(CodeOf([&] { defs.FindByID(99); }, &message), 30610);
  EXPECT_EQ(message, "Cannot find index by ID = 99");
  // Delete ignores case as well.
  defs.Delete("Ix");
  EXPECT_EQ(defs.Count(), 0);
}

TEST(TemporaryIndexTest, BuiltInItsOwnPageManagerAndRebuiltWhenStale) {
  std::mt19937 rng(5);
  std::set<std::string> taken = {"TEMPORARY_INDEX_1"};
  // The predicate reports names in use, so the generator must avoid them.
  std::string name = RzvBTreeRecordIndex::NewTemporaryIndexName(
      rng, [&](const std::string& n) { return taken.count(n) > 0; });
  // rfind with position 0 tests that the name starts with the prefix; substr(16) skips its 16
  // characters.
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
  EXPECT_LT(std::stoi(name.substr(16)), 1000000);

  MemoryPageManager temporary(1000, 1024);
  testing::MapRecordSource source;
  RzvFieldDefs fields = MakeFields({{D::kInteger, 0}});
  for (int i = 0; i < 200; ++i) {
    // Values run 200 - i, so Rid(199) holds 1, the smallest, and comes first.
    source.records[Rid(i)] = testing::RecordBuilder(fields).Int(0, 200 - i).Build();
  }
  RzvIndexDef def = MakeIndex({{"F0"}});
  def.SetName(name);
  def.SetTemporary(true);
  def.SetOwnerSessionId(3);
  def.SetModificationStamp(5);
  RzvBTreeRecordIndex index(temporary, source, fields, def);
  index.CreateIndex(3);
  EXPECT_EQ(index.RecordAtRecNo(3, 1), Rid(199));
  // The same stamp 5 needs no rebuild, so false is returned.
  EXPECT_FALSE(index.RefreshIfStale(3, 5));
  // The table changed behind the index: it is rebuilt from the records.
  source.records[Rid(500)] = testing::RecordBuilder(fields).Int(0, -1).Build();
  EXPECT_TRUE(index.RefreshIfStale(3, 6));
  EXPECT_EQ(index.Def().ModificationStamp(), 6);
  EXPECT_EQ(index.RecordAtRecNo(3, 1), Rid(500));
  EXPECT_EQ(index.RecordCount(3), 201);
  index.CheckIntegrity(3);

  RzvIndexDefs defs;
  defs.Add(index.Def());
  std::vector<uint8_t> bytes;
  RzvMetadataWriter out(&bytes);
  defs.Write(out);
  // Only the zero count is written, because the one definition is temporary.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace rzv
