// The access path of the cursor's searches, measured in pages read from the
// file on a cold cache over 100,000 records: an equality on a unique index
// reads a handful of pages, a range selecting 1% of the records reads under
// 2% of the table's pages, and a condition matching most records walks the
// table instead of an index.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/search/field_comparison_expression.h"
#include "storage/db_test_files.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int kRecords = 100000;

RzvFieldComparison Term(const RzvFieldDefs& fields, const char* field, RzvComparisonOperator op,
                        int32_t value) {
  RzvFieldComparison t;
  t.FieldNo = fields.FindByName(field);
  t.Operator = op;
  t.Value.SetAsInteger(value);
  return t;
}

class CursorAccessPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    path_ = new std::string(dir_->File("paths.rzv"));
    RzvLocalSession session("PATHS", *path_);
    session.CreateDatabase();
    session.SetConnected(true);
    RzvLocalCursor c(session, "T");
    RzvFieldDefs f;
    f.Add(RzvFieldDef("ID", D::kInteger));
    f.Add(RzvFieldDef("V", D::kInteger));
    f.Add(RzvFieldDef("C", D::kInteger));
    RzvIndexDefs indexes;
    for (auto [name, field, unique] :
         {std::tuple{"UID", "ID", true}, {"IV", "V", false}, {"IC", "C", false}}) {
      RzvIndexDef def;
      def.SetName(name);
      def.SetUnique(unique);
      def.AddColumn(field);
      indexes.Add(def);
    }
    c.CreateTable(f, indexes);
    c.OpenCursor();
    c.BeginBatch();
    for (int32_t i = 0; i < kRecords; ++i) {
      c.InitWorkingRecord(nullptr, false);
      const int32_t id = (i * 7919) % kRecords, c_value = i % 2;
      c.WriteField(0, &id);
      c.WriteField(1, &i);
      c.WriteField(2, &c_value);
      ASSERT_EQ(c.PostRecord(true), 0);
    }
    c.CommitBatch();
  }
  static void TearDownTestSuite() {
    delete path_;
    delete dir_;
  }

  // A fresh connection: nothing of the table is cached.
  void SetUp() override {
    session_ = std::make_unique<RzvLocalSession>("PATHS", *path_);
    session_->SetConnected(true);
    cursor_ = std::make_unique<RzvLocalCursor>(*session_, "T");
    cursor_->OpenCursor();
    pages_ = session_->Data().PageManager();
    total_pages_ = pages_->GetTotalPageCount();
    pages_->ResetPageReadCounts();
  }
  void TearDown() override {
    cursor_.reset();
    session_.reset();
  }
  int64_t FileReads() const { return pages_->PageReadCounts().FileReads; }
  int32_t IndexID(const char* name) { return cursor_->GetIndexDefs().Find(name).ObjectID(); }

  static ScratchDir* dir_;
  static std::string* path_;
  std::unique_ptr<RzvLocalSession> session_;
  std::unique_ptr<RzvLocalCursor> cursor_;
  RzvPageManager* pages_ = nullptr;
  int32_t total_pages_ = 0;
};

ScratchDir* CursorAccessPathTest::dir_ = nullptr;
std::string* CursorAccessPathTest::path_ = nullptr;

TEST_F(CursorAccessPathTest, EqualityOnAUniqueIndexReadsAHandfulOfPages) {
  RzvVariant id;
  id.SetAsInteger(54321);
  ASSERT_TRUE(cursor_->Locate("ID", {id}));
  EXPECT_EQ(cursor_->LastAccessIndexID(), IndexID("UID"));
  int32_t v = 0;
  cursor_->ReadField(1, &v);
  EXPECT_EQ((v * 7919) % kRecords, 54321);
  EXPECT_LE(FileReads(), 8) << "of " << total_pages_;
}

TEST_F(CursorAccessPathTest, OnePercentRangeReadsUnderTwoPercentOfThePages) {
  const RzvFieldDefs& f = cursor_->TableFields();
  RzvFieldComparisonExpression range(f,
                                     {Term(f, "V", RzvComparisonOperator::kGreaterOrEqual, 50000),
                                      Term(f, "V", RzvComparisonOperator::kLess, 51000)});
  for (const char* order : {"", "IV", "UID"}) {
    SCOPED_TRACE(order);
    cursor_->SetIndexName(order);
    pages_->ResetPageReadCounts();
    cursor_->SetQueryExpression(&range);
    EXPECT_EQ(cursor_->RecordCount(), 1000);
    EXPECT_EQ(cursor_->LastAccessIndexID(), IndexID("IV"));
    EXPECT_LT(FileReads(), total_pages_ / 50) << "of " << total_pages_;
    cursor_->SetQueryExpression(nullptr);
  }
}

// The range is served by IV while the cursor walks in UID order: each step
// must find its successor without walking the range again.
TEST_F(CursorAccessPathTest, WalkingAViewServedByAnotherIndexIsLinear) {
  const RzvFieldDefs& f = cursor_->TableFields();
  RzvFieldComparisonExpression range(f,
                                     {Term(f, "V", RzvComparisonOperator::kGreaterOrEqual, 50000),
                                      Term(f, "V", RzvComparisonOperator::kLess, 51000)});
  cursor_->SetIndexName("UID");
  cursor_->SetQueryExpression(&range);
  pages_->ResetPageReadCounts();
  int64_t walked = 0;
  int32_t previous = -1;
  for (RzvGetRecordMode mode : {grmNext, grmPrior}) {
    previous = mode == grmNext ? -1 : kRecords;
    while (cursor_->GetRecord(mode) == grOK) {
      int32_t id = 0;
      cursor_->ReadField(0, &id);
      ASSERT_TRUE(mode == grmNext ? id > previous : id < previous);
      previous = id;
      ++walked;
    }
  }
  EXPECT_EQ(walked, 2000);
  EXPECT_EQ(cursor_->LastAccessIndexID(), IndexID("IV"));
  // A few page visits per record (its page, the index leaves once); a walk
  // that collected the range at every step would make a million.
  const auto counts = pages_->PageReadCounts();
  EXPECT_LT(counts.FileReads + counts.CacheHits, 20 * walked)
      << counts.FileReads << " + " << counts.CacheHits;
  cursor_->SetQueryExpression(nullptr);
}

TEST_F(CursorAccessPathTest, ConditionMatchingMostRecordsWalksTheTable) {
  const RzvFieldDefs& f = cursor_->TableFields();
  RzvFieldComparisonExpression most(f, {Term(f, "C", RzvComparisonOperator::kGreaterOrEqual, 0)});
  cursor_->SetQueryExpression(&most);
  EXPECT_EQ(cursor_->RecordCount(), kRecords);
  EXPECT_EQ(cursor_->LastAccessIndexID(), -1);
  cursor_->SetQueryExpression(nullptr);
}

// A condition re-set with new constants (as a correlated subquery's outer
// values are) is planned for them: the rows and the access path are those
// of the new values, whatever the previous plan walked.
TEST_F(CursorAccessPathTest, ConditionReSetWithNewConstantsFindsTheNewRows) {
  const RzvFieldDefs& f = cursor_->TableFields();
  constexpr int32_t kAnyPath = -2;
  const struct {
    int32_t low, high, c;
    int64_t count;
    int32_t index;
  } cases[] = {
      {50000, 51000, 1, 500, IndexID("IV")},  {0, kRecords, 1, kRecords / 2, -1},
      {70000, 70010, 0, 5, IndexID("IV")},    {10, 5, 0, 0, kAnyPath},
      {99990, kRecords, 1, 5, IndexID("IV")}, {0, kRecords, 0, kRecords / 2, -1},
  };
  std::optional<RzvFieldComparisonExpression> condition;
  for (const char* order : {"", "IC"}) {
    cursor_->SetIndexName(order);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(order) + " " + std::to_string(c.low) + ".." +
                   std::to_string(c.high) + " C=" + std::to_string(c.c));
      // Same object, same address, new constants.
      condition.emplace(f, std::vector<RzvFieldComparison>{
                               Term(f, "V", RzvComparisonOperator::kGreaterOrEqual, c.low),
                               Term(f, "V", RzvComparisonOperator::kLess, c.high),
                               Term(f, "C", RzvComparisonOperator::kEqual, c.c)});
      cursor_->SetQueryExpression(&*condition);
      int64_t seen = 0;
      for (cursor_->First(); cursor_->GetRecord(grmNext) == grOK; ++seen) {
        int32_t v = 0, c_value = 0;
        cursor_->ReadField(1, &v);
        cursor_->ReadField(2, &c_value);
        ASSERT_TRUE(v >= c.low && v < c.high && c_value == c.c) << v << " " << c_value;
      }
      EXPECT_EQ(seen, c.count);
      if (c.index != kAnyPath && *order == '\0') {
        EXPECT_EQ(cursor_->LastAccessIndexID(), c.index);
      }
    }
    cursor_->SetQueryExpression(nullptr);
  }
}

}  // namespace
}  // namespace rzv::testing
