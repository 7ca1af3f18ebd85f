// Filter texts end to end: SetFilter on a cursor over disk tables, with the
// expression engine's parser installed. Under every order (physical and each
// index) and every access path (cost-chosen, forced index, forced walk), the
// records visited forwards and backwards and RecordCount equal a brute-force
// evaluation of the same filter on every record; the day log's filters give
// their rows through a cursor; a filter the category index serves reads a
// small share of the table's pages on a cold cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/log_table_rzv.h"
#include "engine/query/expressions/filter_search_expression.h"
#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/system_formats.h"
#include "fake_field_source.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using ::rzv::testing::B;
using ::rzv::testing::Cur;
using ::rzv::testing::D;
using ::rzv::testing::F;
using ::rzv::testing::I;
using ::rzv::testing::S;
using ::rzv::testing::ScratchDir;
using DT = RzvDeclaredType;

// Checks filter texts on cursors over disk tables. Create and Insert build a table and post
// records straight into the cursor's record buffer, and VisitAll collects record IDs forwards and
// backwards along with copies of the records seen going forwards. The property test takes random
// tables and random filters from FilterMaker and compares what each order and access path shows
// with the parsed reference expression evaluated on every record. The day-log fixture checks fixed
// filters the same way, and the pages test counts file reads for indexed filters on a fresh
// connection. The filter parser must be installed, and the collation locale and date formats set,
// before any filter is parsed.
struct Column {
  const char* field;
  bool descending = false;
  bool case_insensitive = false;
};
using FieldList = std::vector<std::pair<const char*, std::pair<DT, int32_t>>>;
using IndexList = std::vector<std::pair<const char*, std::vector<Column>>>;

// Creates table name through cursor c and opens it.
void Create(RzvLocalCursor& c, const FieldList& fields, const IndexList& indexes) {
  RzvFieldDefs defs;
  // Each field pairs a type with a size; types without a length take size 0.
  for (const auto& [name, type] : fields) defs.Add(RzvFieldDef(name, type.first, type.second));
  RzvIndexDefs index_defs;
  for (const auto& [name, columns] : indexes) {
    RzvIndexDef def;
    def.SetName(name);
    for (const Column& col : columns)
      def.AddColumn(col.field, col.descending, col.case_insensitive);
    index_defs.Add(def);
  }
  // The cursor is left open for Insert and for reads.
  c.CreateTable(defs, index_defs);
  c.OpenCursor();
}

// Posts a record of values (missing or null values, and empty texts, NULL).
void Insert(RzvLocalCursor& c, const std::vector<RzvVariant>& values) {
  const RzvFieldDefs& fields = c.TableFields();
  uint8_t* record = c.RecordBuffer();
  // Starts a fresh working record in the same buffer that the slot writes below fill.
  c.InitWorkingRecord(nullptr, false);
  // Only the given values are written, so fields past the end of values stay as the fresh record
  // has them.
  for (size_t i = 0; i < values.size(); ++i) {
    const RzvFieldDef& def = fields[static_cast<int>(i)];
    RzvVariant v = values[i];
    // A null value only sets its null bit, and its slot is left as it was.
    if (v.IsNull()) {
      SetNullBit(record, static_cast<int>(i), true);
      continue;
    }
    // The value is cast to the field's storage type first, so a variant of another type can still
    // fill the slot.
    if (v.Type() != def.StorageType()) v.CastTo(def.StorageType());
    uint8_t* slot = record + def.MemoryOffset();
    // Zeroing the slot first leaves no stale bytes after a shorter value, for example a
    // two-character text in a 30-byte field.
    std::fill(slot, slot + def.MemoryDataSize(), uint8_t{0});
    v.CopyTo(slot, static_cast<size_t>(def.MemoryDataSize()));
    SetNullBit(record, static_cast<int>(i), false);
  }
  // Normalized once every slot is written, and before posting; the post must return 0.
  NormalizeRecord(fields, record);
  ASSERT_EQ(c.PostRecord(true), 0);
}

// forward[i] and records[i] describe the same record, and backward lists the IDs in the reverse
// walk.
struct Visit {
  std::vector<RzvRecordID> forward, backward;
  std::vector<std::vector<uint8_t>> records;  // of the forward visit
};

// Every visible record in the cursor's order, then backwards.
Visit VisitAll(RzvLocalCursor& c) {
  Visit v;
  // Each copy takes WorkingRecordSize bytes from the buffer right after its fetch.
  const size_t size = static_cast<size_t>(c.WorkingRecordSize());
  // The forward list starts with the first record only if First places the cursor before it, since
  // every record is taken with grmNext; likewise Last and grmPrior for the backward walk.
  c.First();
  while (c.GetRecord(grmNext) == grOK) {
    v.forward.push_back(c.CurrentRecordID());
    v.records.emplace_back(c.RecordBuffer(), c.RecordBuffer() + size);
  }
  c.Last();
  while (c.GetRecord(grmPrior) == grOK) v.backward.push_back(c.CurrentRecordID());
  return v;
}

// ---- Random tables and random filters through the cursor -----------------------------

// CAT STRING(30) (indexed at 20 bytes, with and without case), CODE
// STRING(8), N INTEGER, SM SMALLINT, X FLOAT, DAY DATE, W CURRENCY, FLAG
// LOGICAL.
enum { kCat, kCode, kN, kSm, kX, kDay, kW, kFlag, kFieldCount };
// Listed in enum order, so kNames[kCat] is CAT; FilterMaker picks names by field number.
const char* const kNames[] = {"CAT", "CODE", "N", "SM", "X", "DAY", "W", "FLAG"};

// Eight indexes over the random table: CAT with and without case, mixed descending columns, and
// keys of several columns. The property test tries each of them plus the physical order.
const IndexList kRandomIndexes = {{"CatCi", {{"CAT", false, true}}},
                                  {"CatCs", {{"CAT"}}},
                                  {"CatCiN", {{"CAT", false, true}, {"N", true}}},
                                  {"CodeSm", {{"CODE", true}, {"SM"}, {"X"}}},
                                  {"NDesc", {{"N", true}}},
                                  {"DayCode", {{"DAY"}, {"CODE", false, true}}},
                                  {"W", {{"W"}, {"FLAG"}}},
                                  {"FlagN", {{"FLAG", true}, {"N"}}}};

void FillRandom(RzvLocalCursor& c, std::mt19937& rng, int rows) {
  Create(c,
         FieldList{{"CAT", {DT::kString, 30}},
                   {"CODE", {DT::kString, 8}},
                   {"N", {DT::kInteger, 0}},
                   {"SM", {DT::kSmallint, 0}},
                   {"X", {DT::kFloat, 0}},
                   {"DAY", {DT::kDate, 0}},
                   {"W", {DT::kCurrency, 0}},
                   {"FLAG", {DT::kLogical, 0}}},
         kRandomIndexes);
  // The categories mix case variants, an empty text, texts that share their first 20 characters
  // ("abcdefghijklmnopqrst"), a quote, a literal asterisk, and digit texts whose text order
  // differs from their number order.
  static const char* cats[] = {"Work",
                               "work",
                               "WORK",
                               "Wood",
                               "Home",
                               "",
                               "abcdefghijklmnopqrstuv",
                               "abcdefghijklmnopqrstAB",
                               "ABCDEFGHIJKLMNOPQRSTuv",
                               "abcdefghijklmnopqrst",
                               "O'Brien",
                               "Dev*",
                               "10",
                               "9"};
  static const char* codes[] = {"a1", "A1", "b2", "", "zz", "5"};
  // About one value in six becomes null.
  auto maybe = [&](RzvVariant v) { return rng() % 6 == 0 ? RzvVariant() : v; };
  // All rows go in one batch, committed at the end.
  c.BeginBatch();
  for (int i = 0; i < rows; ++i) {
    // Value ranges: N is -3 to 5, SM is 0 to 4, X is -2 to 2 in steps of 0.5, DAY is December 30
    // or 31 of 2008 or 2009, and W is 0.09, 1.09, 2.09 or 3.09.
    Insert(
        c,
        {maybe(S(cats[rng() % std::size(cats)])), maybe(S(codes[rng() % std::size(codes)])),
         maybe(I(static_cast<int32_t>(rng() % 9) - 3)), maybe(I(static_cast<int32_t>(rng() % 5))),
         maybe(F(static_cast<double>(rng() % 9) / 2 - 2)),
         maybe(D(2008 + static_cast<int>(rng() % 2), 12, 30 + static_cast<unsigned>(rng() % 2))),
         maybe(Cur(static_cast<double>(rng() % 4) + 0.09)), maybe(B(rng() % 2 == 0))});
  }
  c.CommitBatch();
}

// A random condition from the grammar the day log uses and more: every
// comparison operator, AND, OR, NOT, LIKE, IS NULL, UPPER, quoted values
// with doubled quotes, '' as NULL, constants on either side.
class FilterMaker {
 public:
  // Holds the test's generator by reference, so the filters draw from the same sequence as the
  // table fill.
  explicit FilterMaker(std::mt19937& rng) : rng_(rng) {}

  // Joins one to four terms. About one joiner in eight is OR and the rest are AND in upper or
  // lower case, and one filter in ten is wrapped as NOT (...).
  std::string Filter() {
    std::string s = Term();
    const int n = static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) {
      const uint32_t k = rng_() % 8;
      s += (k == 0 ? " OR " : k % 2 ? " AND " : " and ") + Term();
    }
    return rng_() % 10 == 0 ? "NOT (" + s + ")" : s;
  }

 private:
  const char* Op() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[rng_() % 6];
  }
  std::string Field() {
    const int f = static_cast<int>(rng_() % kFieldCount);
    // Two names in three are bracketed.
    return rng_() % 3 ? "[" + std::string(kNames[f]) + "]" : std::string(kNames[f]);
  }
  std::string Constant() {
    // These constants are not matched to any field, so the reference parse may reject a pairing or
    // evaluation may fail to convert; the test skips both cases.
    static const char* constants[] = {"'Work'",
                                      "'work'",
                                      "'WORK'",
                                      "'Wo*'",
                                      "'Dev*'",
                                      "''",
                                      "'O''Brien'",
                                      "'abcdefghijklmnopqrst'",
                                      "'abcdefghijklmnopqrstuv'",
                                      "'ABCDEFGHIJKLMNOPQRSTUV'",
                                      "'abcdefghijklmnopqrs'",
                                      "'a1'",
                                      "'zz'",
                                      "'10'",
                                      "'9'",
                                      "'2.09'",
                                      "1",
                                      "-2",
                                      "0",
                                      "2.5",
                                      "1.09",
                                      "'12/30/2008'",
                                      "'2009-12-31'",
                                      "NULL",
                                      "TRUE",
                                      "FALSE"};
    return constants[rng_() % std::size(constants)];
  }
  // A constant of the field's own kind, which indexes can serve.
  std::string ConstantFor(int f) {
    // One list per field, in enum order; index f matches kNames[f].
    static const std::vector<std::vector<std::string>> by_field = {
        {"'Work'", "'work'", "'WORK'", "'Wo*'", "'abcdefghijklmnopqrst'",
         "'abcdefghijklmnopqrstuv'", "'ABCDEFGHIJKLMNOPQRSTUV'", "'abcdefghijklmnopqrs'", "'Home'",
         "'O''Brien'", "''", "'Dev*'"},
        {"'a1'", "'A1'", "'b2'", "'zz'", "'5'", "''"},
        {"-1", "0", "2", "5", "NULL"},
        {"0", "2", "4", "-1"},
        {"-1.5", "0", "0.5", "2"},
        {"'12/30/2008'", "'12/31/2009'", "'2009-12-30'", "''"},
        {"1.09", "2.09", "3"},
        {"TRUE", "FALSE"}};
    const auto& list = by_field[static_cast<size_t>(f)];
    return list[rng_() % list.size()];
  }
  std::string TypedTerm() {
    const int f = static_cast<int>(rng_() % kFieldCount);
    const std::string field = "[" + std::string(kNames[f]) + "]";
    // One term in four puts the constant on the left.
    if (rng_() % 4 == 0) return ConstantFor(f) + " " + Op() + " " + field;
    return field + " " + Op() + " " + ConstantFor(f);
  }
  std::string Value() {
    // One value in eight is UPPER([CAT]) and another in eight Upper(CODE), so function names
    // appear in more than one case.
    switch (rng_() % 8) {
      case 0:
        return "UPPER([CAT])";
      case 1:
        return "Upper(CODE)";
      default:
        return Field();
    }
  }
  std::string Term() {
    // Cases 0 to 6 build LIKE, IS NULL, NOT, OR-groups and untyped comparisons; the other nine of
    // sixteen give a typed term that an index can serve.
    switch (rng_() % 16) {
      case 0:
        return Value() + (rng_() % 2 ? " LIKE " : " NOT LIKE ") +
               std::vector<std::string>{"'Wo%'", "'%OR%'", "'%or%'", "'abcdefghijklmnopqrst%'",
                                        "'%'",   "'O''B%'"}[rng_() % 6];
      case 1:
        return Field() + (rng_() % 2 ? " IS NULL" : " IS NOT NULL");
      case 2:
        return "NOT " + TypedTerm();
      case 3:
        return "(" + TypedTerm() + " OR " + TypedTerm() + ")";
      case 4:
        return Constant() + " " + Op() + " " + Value();
      case 5:
      case 6:
        return Value() + " " + Op() + " " + Constant();
      default:
        return TypedTerm();
    }
  }
  std::mt19937& rng_;
};

TEST(CursorFilterPropertyTest, EveryOrderAndPathVisitsWhatABruteForceKeeps) {
  RzvCollator::SetDefaultLocale("en_US.UTF-8");
  RzvSystemFormats::ResetToUsDefaults();
  RzvInstallFilterParser();
  // Offset from gtest's random seed so a run with another seed builds other data; the trace prints
  // the seed for reproducing a failure.
  const uint32_t seed = ::testing::UnitTest::GetInstance()->random_seed() + 16u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  ScratchDir dir;
  RzvLocalSession session("CFILTER", dir.File("cfilter.rzv"));
  session.CreateDatabase();
  session.SetConnected(true);
  int filters = 0, kept_some = 0, index_paths = 0;
  // Three tables of 120 rows each get 50 random filters apiece.
  for (int table = 0; table < 3; ++table) {
    RzvLocalCursor c(session, "T" + std::to_string(table));
    FillRandom(c, rng, 120);
    FilterMaker maker(rng);
    // The empty name stands for the physical order.
    std::vector<std::string> orders = {""};
    for (const auto& index : kRandomIndexes) orders.push_back(index.first);
    for (int round = 0; round < 50; ++round) {
      const std::string text = maker.Filter();
      // About one filter in three runs without case, and independently one in three with partial
      // comparison.
      const bool ci = rng() % 3 == 0, partial = rng() % 3 == 0;
      SCOPED_TRACE(text + (ci ? " [ci]" : "") + (partial ? " [partial]" : ""));
      std::unique_ptr<RzvFilterSearchExpression> reference;
      try {
        reference = RzvFilterSearchExpression::Parse(text, c.TableFields(), ci, partial);
      } catch (const RzvException&) {
        continue;  // no common type, a text that reads as no date
      }
      bool raised = false;
      for (const std::string& order : orders) {
        SCOPED_TRACE("order '" + order + "'");
        // The filter is cleared and the path reset so that VisitAll sees every record in this
        // order for the brute force.
        c.ClearFilter();
        c.SetAccessPathMode(RzvAccessPathMode::kCostBased);
        c.SetIndexName(order);
        const Visit all = VisitAll(c);
        std::vector<RzvRecordID> expected;
        try {
          for (size_t i = 0; i < all.forward.size(); ++i) {
            // The reference is evaluated on the copied record, so the expected list follows the
            // cursor's order for this index.
            if (reference->Evaluate(all.records[i].data(), c.TableFields())) {
              expected.push_back(all.forward[i]);
            }
          }
        } catch (const RzvException&) {
          raised = true;  // a value that does not convert
          // Leaves the remaining orders untried, and the filter is not counted.
          break;
        }
        std::vector<RzvRecordID> expected_back(expected.rbegin(), expected.rend());
        for (RzvAccessPathMode mode :
             {RzvAccessPathMode::kCostBased, RzvAccessPathMode::kForceIndex,
              RzvAccessPathMode::kForceFullScan}) {
          SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
          c.SetAccessPathMode(mode);
          c.SetFilter(text, ci, partial);  // afresh: nothing counted under another mode
          EXPECT_EQ(c.RecordCount(), static_cast<int64_t>(expected.size()));
          // LastAccessIndexID is -1 when no index served the filter; the count shows that index
          // paths really ran.
          if (c.LastAccessIndexID() != -1) ++index_paths;
          const Visit seen = VisitAll(c);
          EXPECT_EQ(seen.forward, expected);
          EXPECT_EQ(seen.backward, expected_back);
          // Stops at the first failure so the output shows one case.
          if (::testing::Test::HasFailure()) return;
        }
        // Counted per order, so a single filter can add up to nine.
        if (!expected.empty()) ++kept_some;
      }
      if (!raised) ++filters;
    }
    c.ClearFilter();
  }
  // The mix really exercised the filters and the index paths.
  EXPECT_GT(filters, 100);
  // kept_some counts pairs of filter and order, up to 9 per filter, so 400 is under a third of the
  // 1350 possible.
  EXPECT_GT(kept_some, 400);
  EXPECT_GT(index_paths, 300);
}

// ---- The day log's filters through a cursor --------------------------------------------

// Quoted(x): x in single quotes with inner quotes doubled, as the log does.
std::string Quoted(std::string_view x) {
  // For example, O'Brien becomes 'O''Brien'.
  std::string s = "'";
  for (char ch : x) {
    s += ch;
    if (ch == '\'') s += ch;
  }
  return s + "'";
}

// ID is the ninth field; the rows below leave it out and Rows reads it back.
constexpr int kId = 8;

class CursorLogFilterTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before any test.
  static void SetUpTestSuite() {
    RzvCollator::SetDefaultLocale("en_US.UTF-8");
    RzvInstallFilterParser();
  }
  void SetUp() override {
    // Formats are reset for each test, because DateRangesAcrossTheYearBoundary switches to a
    // day-first date format.
    RzvSystemFormats::ResetToUsDefaults();
    session_ = std::make_unique<RzvLocalSession>("CLOG", dir_.File("log.rzv"));
    session_->CreateDatabase();
    session_->SetConnected(true);
    log_ = std::make_unique<RzvLocalCursor>(*session_, "GND");
    Create(*log_,
           FieldList{{"DAYDATE", {DT::kDate, 0}},
                     {"GROUP", {DT::kString, 25}},
                     {"CAT", {DT::kString, 25}},
                     {"WEEKNUMBER", {DT::kCurrency, 0}},
                     {"LibraryOut", {DT::kLogical, 0}},
                     {"ImportIn", {DT::kLogical, 0}},
                     {"MO", {DT::kInteger, 0}},
                     {"YR", {DT::kInteger, 0}},
                     {"ID", {DT::kInteger, 0}}},
           IndexList{{"CATD", {{"CAT", true}, {"GROUP"}, {"WEEKNUMBER"}}},
                     {"CAT", {{"CAT"}, {"GROUP"}, {"WEEKNUMBER"}}},
                     {"CatNoCase", {{"CAT", false, true}}},
                     {"DayDate", {{"DAYDATE"}, {"GROUP"}, {"CAT"}}},
                     {"DayDateR", {{"DAYDATE", true}}},
                     {"Group", {{"GROUP"}, {"CAT"}, {"WEEKNUMBER"}}},
                     {"WeekNumberX", {{"YR", true}, {"WEEKNUMBER", true}, {"DAYDATE", true}}},
                     {"Import", {{"ImportIn"}}}});
    // Entries 1..8 (their ID); ISO week 1 of 2009 starts on 2008-12-29.
    const std::vector<std::vector<RzvVariant>> rows = {
        {D(2008, 12, 29), S("O'Brien"), S("Work"), Cur(1.09), B(false), B(true), I(1), I(2008)},
        {D(2008, 12, 31), S("Home"), S("Dev*"), Cur(1.09), B(true), B(false), I(1), I(2008)},
        {D(2009, 1, 1), S("O'Brien"), S("Dev"), Cur(1.09), B(false), B(false), I(1), I(2009)},
        {D(2009, 1, 5), S("Home"), S("Work"), Cur(2.09), {}, {}, I(2), I(2009)},
        {{}, {}, S("Work")},
        {D(2009, 3, 2), S("Garden"), S("Wood"), Cur(10.09), B(false), B(false), I(10), I(2009)},
        {D(2009, 2, 23), S("Garden"), S("Devops"), Cur(9.09), B(false), B(false), I(9), I(2009)},
        {{}, S("O'Brien")},
    };
    // Each row is padded to nine values with default variants, which are null, and given ID i+1.
    for (size_t i = 0; i < rows.size(); ++i) {
      std::vector<RzvVariant> row = rows[i];
      row.resize(kId + 1);
      row[kId] = I(static_cast<int32_t>(i) + 1);
      Insert(*log_, row);
    }
  }

  // IDs of the entries the filter keeps through the cursor, the same (and
  // RecordCount with them) in every order and under every access path.
  std::vector<int> Rows(const std::string& filter, bool partial = false) {
    std::vector<int> first;
    bool have_first = false;
    // Nine orders times three modes make 27 runs, each of which must keep the same IDs and a
    // RecordCount equal to its visits.
    for (const char* order : {"", "CATD", "CAT", "CatNoCase", "DayDate", "DayDateR", "Group",
                              "WeekNumberX", "Import"}) {
      for (RzvAccessPathMode mode : {RzvAccessPathMode::kCostBased, RzvAccessPathMode::kForceIndex,
                                     RzvAccessPathMode::kForceFullScan}) {
        SCOPED_TRACE(std::string("order '") + order + "' mode " +
                     std::to_string(static_cast<int>(mode)));
        log_->SetIndexName(order);
        log_->SetAccessPathMode(mode);
        log_->SetFilter(filter, false, partial);
        const int64_t count = log_->RecordCount();
        const Visit v = VisitAll(*log_);
        std::vector<int> ids;
        const RzvFieldDef& id = log_->TableFields()[kId];
        for (const auto& record : v.records) {
          // IDs are read from the record copies as little-endian 32-bit integers.
          ids.push_back(LoadLE<int32_t>(record.data() + id.MemoryOffset()));
        }
        EXPECT_EQ(count, static_cast<int64_t>(ids.size()));
        EXPECT_EQ(v.backward.size(), ids.size());
        // Sorted because each order visits the records in its own sequence.
        std::sort(ids.begin(), ids.end());
        if (!have_first) {
          first = ids;
          have_first = true;
        }
        EXPECT_EQ(ids, first);
      }
    }
    // The filter and mode are reset so the next call starts from the physical order.
    log_->ClearFilter();
    log_->SetAccessPathMode(RzvAccessPathMode::kCostBased);
    return first;
  }

  ScratchDir dir_;
  std::unique_ptr<RzvLocalSession> session_;
  std::unique_ptr<RzvLocalCursor> log_;
};

using Ids = std::vector<int>;

TEST_F(CursorLogFilterTest, CategoryGroupImportAndWeekFilters) {
  const std::string cat = " [CAT]= " + Quoted("Work");
  // The match is case-sensitive: Work in 1, 4 and 5, with Wood in 6 left out.
  EXPECT_EQ(Rows(cat), (Ids{1, 4, 5}));
  const std::string group = " [GROUP] =" + Quoted("O'Brien");
  EXPECT_EQ(Rows(group), (Ids{1, 3, 8}));
  EXPECT_EQ(Rows(group + " AND [CAT]= " + Quoted("Work")), (Ids{1}));
  // "Dev*" is a value of its own; with partial comparison a prefix.
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Dev*")), (Ids{2}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Dev*"), true), (Ids{2, 3, 7}));
  EXPECT_EQ(Rows("[Group] = " + Quoted("Home")), (Ids{2, 4}));
  EXPECT_EQ(Rows("[GROUP]=" + Quoted("O'Brien") + " AND [CAT]=" + Quoted("Dev")), (Ids{3}));
  EXPECT_EQ(Rows("[ImportIn] = True"), (Ids{1}));
  EXPECT_EQ(Rows("[LibraryOut] = True"), (Ids{2}));
  EXPECT_EQ(Rows(cat + "and [ImportIn] = True"), (Ids{1}));
  // The currency field compares against the quoted text 1.09.
  EXPECT_EQ(Rows("[WEEKNUMBER] =" + Quoted("1.09")), (Ids{1, 2, 3}));
  // Week keys compare as text: "10.09" lies between "1.09" and "2.09".
  EXPECT_EQ(Rows("[WEEKNUMBER] >=" + Quoted("1.09") + " and [WEEKNUMBER]<= " + Quoted("2.09") +
                 " and [YR]=" + Quoted("2009")),
            (Ids{3, 4, 6}));
  // Entries 1 and 2 are month 1 of 2008.
  EXPECT_EQ(Rows("[MO] =" + Quoted("1") + " and [YR]= " + Quoted("2008")), (Ids{1, 2}));
  // Entry 8 has a null CAT, which '' stands for, so <> leaves it out.
  EXPECT_EQ(Rows("[CAT]<>''"), (Ids{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Rows("[CAT] = ''"), (Ids{8}));
  // The undated entries 5 and 8 match the empty text.
  EXPECT_EQ(Rows("DAYDATE = ''"), (Ids{5, 8}));
}

TEST_F(CursorLogFilterTest, DateRangesAcrossTheYearBoundary) {
  auto range = [](const char* from, const char* to) {
    return std::string("DAYDATE >=") + Quoted(from) + " and DAYDATE <=" + Quoted(to);
  };
  EXPECT_EQ(Rows(range("12/29/2008", "1/1/2009")), (Ids{1, 2, 3}));
  EXPECT_EQ(Rows(range("12/31/2008", "12/31/2008")), (Ids{2}));
  EXPECT_EQ(Rows(range("1/2/2009", "12/31/2009")), (Ids{4, 6, 7}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Work") + " and " + range("1/1/2008", "12/31/2009")),
            (Ids{1, 4}));
  EXPECT_EQ(Rows("DayDate=" + Quoted("1/1/2009")), (Ids{3}));
  // Nulls lowest: undated entries lie below every date.
  EXPECT_EQ(Rows("DAYDATE <=" + Quoted("12/29/2008")), (Ids{1, 5, 8}));
  RzvFormatSettings dmy;
  // Day-first format: 29/12/2008 reads as December 29; SetUp restores US formats for the next
  // test.
  dmy.short_date_format = "d/M/yyyy";
  RzvSystemFormats::Set(dmy);
  EXPECT_EQ(Rows(range("29/12/2008", "1/1/2009")), (Ids{1, 2, 3}));
}

// ---- Pages read by a filter the category index serves ----------------------------------

TEST(CursorFilterPagesTest, IndexedFiltersReadUnderFivePercentOfThePages) {
  RzvCollator::SetDefaultLocale("en_US.UTF-8");
  RzvSystemFormats::ResetToUsDefaults();
  RzvInstallFilterParser();
  constexpr int kEntries = 6000;
  ScratchDir dir;
  const std::string path = dir.File("pages.rzv");
  {
    RzvLocalSession session("CPAGES", path);
    session.CreateDatabase();
    session.SetConnected(true);
    RzvLocalCursor c(session, "GND");
    c.CreateTable(bench::LogFieldDefs(), bench::LogIndexDefs());
    c.OpenCursor();
    c.BeginBatch();
    for (int i = 0; i < kEntries; ++i) {
      c.InitWorkingRecord(nullptr, false);
      bench::BuildRecord(c.TableFields(), i, c.RecordBuffer());
      ASSERT_EQ(c.PostRecord(true), 0);
    }
    c.CommitBatch();
  }
  // The week of the middle entry, quoted as the application writes it: the
  // text of the stored key, which the WeekNumber index narrows to.
  const bench::LogRow mid = bench::MakeLogRow(kEntries / 2);
  RzvVariant week;
  week.SetAsCurrency(mid.week_number);
  int64_t in_week = 0;
  for (int i = 0; i < kEntries; ++i) {
    const bench::LogRow r = bench::MakeLogRow(i);
    // Entries with the middle entry's mo and yr give the expected count for its week key.
    if (r.mo == mid.mo && r.yr == mid.yr) ++in_week;
  }
  const std::string this_week = "[WEEKNUMBER] ='" + week.AsString() + "'";
  // Category 7 holds 1 entry in 23; Support 1 in 5 of those.
  for (auto [filter, expected] : {std::pair<std::string, int64_t>{" [CAT]= 'Category 7'", 261},
                                  {" [GROUP] ='Support' AND [CAT]= 'Category 7'", 52},
                                  {this_week, in_week}}) {
    SCOPED_TRACE(filter);
    // A fresh connection: nothing of the table is cached.
    RzvLocalSession session("CPAGES", path);
    session.SetConnected(true);
    RzvLocalCursor c(session, "GND");
    c.OpenCursor();
    RzvPageManager* pages = session.Data().PageManager();
    const int64_t total = pages->GetTotalPageCount();
    // Counters are reset after the open so that only the filter's reads count.
    pages->ResetPageReadCounts();
    c.SetFilter(filter, false, false);
    EXPECT_EQ(c.RecordCount(), expected);
    // Each of these filters must be served by an index.
    EXPECT_NE(c.LastAccessIndexID(), -1);
    const int64_t reads = pages->PageReadCounts().FileReads;
    // reads*20 < total means under 5% of the pages, for example fewer than 50 reads out of 1000.
    EXPECT_LT(reads * 20, total) << reads << " of " << total << " pages";
  }
}

}  // namespace
}  // namespace rzv
