// Filters through the table layer's search interface, on the working
// records of real disk tables: the day log's filter patterns, the index
// conditions they yield, and a property test over random tables and random
// filters from the grammar: under every index, the records in the range of
// the offered conditions that pass the residual check are exactly those a
// full scan keeps.
#include "engine/query/expressions/filter_search_expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/table/records/record_buffer.h"
#include "engine/table/search/condition_merge.h"
#include "engine/table/search/filter_parser.h"
#include "engine/table/search/index_range_walker.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/system_formats.h"
#include "fake_field_source.h"
#include "rzv_test_support.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::B;
using ::rzv::testing::Cur;
using ::rzv::testing::D;
using ::rzv::testing::ExpectError;
using ::rzv::testing::F;
using ::rzv::testing::I;
using ::rzv::testing::S;
using ::rzv::testing::TableDatabase;
using DT = RzvDeclaredType;
// Every table call in this document runs under this one session of the fixture database, so
// opening, inserting, scanning and index walks all see the same committed state.
constexpr int32_t kSession = TableDatabase::kSession;

// Stores v into field field_no of a working record in its record encoding;
// a null (or empty text) value makes the field NULL.
void SetValue(const RzvFieldDefs& fields, int field_no, RzvVariant v, uint8_t* record) {
  // The field's definition gives the slot's offset inside the working record and its byte width;
  // both depend on the storage type, not on the value passed in.
  const RzvFieldDef& def = fields[field_no];
  uint8_t* slot = record + def.MemoryOffset();
  // Zeroing the whole slot first means a shorter value leaves no stale bytes behind, and a null
  // field keeps all-zero data bytes beside its null bit.
  std::fill(slot, slot + def.MemoryDataSize(), uint8_t{0});
  // A null value only sets the null bit and returns before any cast, so a null of any variant type
  // is accepted for any field.
  if (v.IsNull()) {
    SetNullBit(record, field_no, true);
    return;
  }
  // Casting to the field's storage type makes CopyTo write that type's encoding; for example
  // I(2009) cast for a CURRENCY field would be written as a currency value, not as a 32-bit
  // integer.
  if (v.Type() != def.StorageType()) v.CastTo(def.StorageType());
  // The copy is bounded by the slot's data size, so a text longer than the field cannot spill into
  // the next slot.
  v.CopyTo(slot, static_cast<size_t>(def.MemoryDataSize()));
  SetNullBit(record, field_no, false);
}

// One key column of an index; with aggregate initialisation {"CAT", true} is a descending,
// case-sensitive column and {"CAT", false, true} an ascending, case-insensitive one.
struct Column {
  const char* field;
  bool descending = false;
  bool case_insensitive = false;
};

// A disk table made from field and index lists, filled with rows of values.
class Table {
 public:
  // Fields come as (name, (declared type, size)) pairs and indexes as (name, columns) pairs; the
  // order of the field list fixes the field numbers that SetValue and the tests use.
  Table(const std::vector<std::pair<const char*, std::pair<DT, int32_t>>>& fields,
        const std::vector<std::pair<const char*, std::vector<Column>>>& indexes) {
    RzvFieldDefs defs;
    for (const auto& [name, type] : fields) defs.Add(RzvFieldDef(name, type.first, type.second));
    RzvIndexDefs index_defs;
    for (const auto& [name, columns] : indexes) {
      RzvIndexDef def;
      def.SetName(name);
      for (const Column& c : columns) def.AddColumn(c.field, c.descending, c.case_insensitive);
      index_defs.Add(def);
    }
    // The table is created on disk under the name "T" first and only then opened through a new
    // data object, so Insert and All need no further setup.
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "T", defs, index_defs, 4);
    table_ = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(), "T");
    table_->Open(kSession);
  }
  const RzvFieldDefs& Fields() const { return table_->Fields(); }
  RzvDiskTableData& Data() { return *table_; }

  // Values are matched to fields by position; fields beyond the given values keep whatever
  // InitWorkingRecord put there.
  void Insert(const std::vector<RzvVariant>& values) {
    std::vector<uint8_t> r(static_cast<size_t>(Fields().WorkingRecordSize()));
    InitWorkingRecord(Fields(), r.data(), false);
    for (size_t i = 0; i < values.size(); ++i) {
      SetValue(Fields(), static_cast<int>(i), values[i], r.data());
    }
    // Normalising after all fields are set and before insertion keeps the stored bytes in the form
    // the table's own records have, which the index key comparisons in Check rely on.
    NormalizeRecord(Fields(), r.data());
    table_->InsertRecord(kSession, r.data());
  }

  // Every record with its RecordID, in physical order.
  std::vector<std::pair<RzvRecordID, std::vector<uint8_t>>> All() {
    // Each record is copied into its own buffer of the working record size, so Check can keep
    // pointers into the returned list after the scan has ended.
    std::vector<std::pair<RzvRecordID, std::vector<uint8_t>>> out;
    const size_t size = static_cast<size_t>(Fields().WorkingRecordSize());
    table_->ForEachRecord(kSession, [&](const RzvRecordID& id, const uint8_t* record) {
      out.emplace_back(id, std::vector<uint8_t>(record, record + size));
    });
    return out;
  }

 private:
  TableDatabase db_;
  std::unique_ptr<RzvDiskTableData> table_;
};

// Compares the record's first FieldCount key fields with the condition's key using the index's own
// ordering, so descending and case-insensitive columns are honoured; the sign then decides by
// kind, e.g. a greater-or-equal condition holds when s is 0 or positive.
bool InRange(RzvBTreeRecordIndex& index, const RzvScanSearchCondition& c, const uint8_t* record) {
  const int s = index.CompareRecordKeys(record, c.Key.data(), c.FieldCount);
  switch (c.Kind) {
    case RzvKeyCondition::kEqual:
      return s == 0;
    case RzvKeyCondition::kLess:
      return s < 0;
    case RzvKeyCondition::kGreater:
      return s > 0;
    case RzvKeyCondition::kLessOrEqual:
      return s <= 0;
    case RzvKeyCondition::kGreaterOrEqual:
      return s >= 0;
  }
  // A kind outside the five listed counts as not holding, which puts the record outside the range.
  return false;
}

// Totals gathered over a whole property run, so its final checks can demand that index conditions
// were really taken out and really narrowed scans.
struct IndexCheck {
  int exact_parts = 0;  // parts taken out over all indexes
  int narrowed = 0;     // indexes whose range left records out
};

// The records the filter keeps by a full scan; and, for every index of the
// table, checks that walking the index in order through the range of the
// offered conditions (every one holds) with the exact parts taken out keeps
// the same records, that the range is one run of the index order, that the
// search machinery's merge of the conditions walked by its range walker
// keeps them too, and that every part is back afterwards.
std::set<RzvRecordID> Check(Table& t, RzvSearchExpression& e, IndexCheck* stats = nullptr) {
  // The full scan is the reference: every record is evaluated with all parts of the filter, and
  // every index result below must equal this set.
  const RzvFieldDefs& f = t.Fields();
  const auto all = t.All();
  std::map<RzvRecordID, const uint8_t*> by_id;
  std::set<RzvRecordID> expected;
  for (const auto& [id, record] : all) {
    // The pointers stay valid until return because they point into the copies held by all.
    by_id[id] = record.data();
    if (e.Evaluate(record.data(), f)) expected.insert(id);
  }
  for (int i = 0; i < t.Data().IndexCount(); ++i) {
    RzvBTreeRecordIndex& index = t.Data().Index(i);
    SCOPED_TRACE("index " + index.Def().Name());
    std::vector<RzvScanSearchCondition> offered;
    // Each offered condition must name this expression as its source, and adding it to a condition
    // array checks its form as the search machinery would.
    e.OfferIndexConditions(index.Def(), index.KeyRef(), f, offered);
    RzvScanSearchConditionArray accepted;
    for (const auto& c : offered) {
      EXPECT_EQ(c.Source, &e);
      accepted.Add(c);  // well-formed: an index, key fields, a key
    }
    std::set<RzvRecordID> found;
    int in_range = 0, runs = 0;
    bool previous_in = false;
    {
      // Taking out a condition's exact parts makes Evaluate skip them, so the residual check alone
      // must decide the records inside the range; the scope puts them back when it ends.
      RzvResidualScope scope;
      for (const auto& c : offered) {
        scope.TakeOut(c);
        // Only exact conditions count, because inexact ones only narrow the range and the record
        // check still decides them.
        if (stats && c.Exact) stats->exact_parts += static_cast<int>(c.Parts.size());
      }
      RzvGetRecordRequest request;
      // Starting before the first key and stepping with grmNext visits every record of the index
      // in key order until the result stops being grOK.
      request.BeforeFirst = true;
      request.Mode = grmNext;
      std::vector<uint8_t> buffer(static_cast<size_t>(f.WorkingRecordSize()));
      request.Buffer = buffer.data();
      RzvIndexPositionCache cache;
      for (;;) {
        index.GetRecordAt(kSession, request, cache);
        if (request.Result != grOK) break;
        const uint8_t* record = by_id.at(request.RecordID);
        bool in = true;
        for (const auto& c : offered) in = in && InRange(index, c, record);
        // Counting entries into the range from outside: the pattern out, in, in, out, in gives two
        // runs and fails the check below, since a key range must be one contiguous stretch of the
        // index.
        if (in && !previous_in) ++runs;
        previous_in = in;
        if (!in) continue;
        ++in_range;
        // Only records inside the range reach the residual check; a record outside it that the
        // full scan keeps would be missing from found and fail the comparison.
        if (e.Evaluate(record, f)) found.insert(request.RecordID);
      }
    }
    EXPECT_LE(runs, 1) << "the range is not one run of the index order";
    // As the search runs it: the offered conditions merged into one range,
    // walked with the index's own key searches, forward and backward.
    std::vector<const RzvScanSearchCondition*> on_index;
    for (const auto& c : offered) on_index.push_back(&c);
    // The merge combines the offered conditions into the bounds the range walker uses, comparing
    // keys with the same index ordering as InRange.
    const RzvMergedConditions merged =
        RzvMergeIndexConditions(on_index, [&](const uint8_t* a, const uint8_t* b, int n) {
          return index.CompareRecordKeys(a, b, n);
        });
    std::set<RzvRecordID> walked, walked_back;
    // When the merge reports an empty range nothing is walked, so the two comparisons below then
    // require the full scan to keep nothing.
    if (!merged.Empty) {
      RzvResidualScope scope;
      for (const auto& c : offered) scope.TakeOut(c);
      RzvIndexRangeWalker walker(index, kSession, merged.Conditions);
      for (bool ok = walker.First(); ok; ok = walker.Next()) {
        if (e.Evaluate(by_id.at(walker.RecordID()), f)) walked.insert(walker.RecordID());
      }
      // Walking from the last key backwards must find the same set, which checks the walker's
      // upper and lower bounds from the other side.
      for (bool ok = walker.Last(); ok; ok = walker.Prior()) {
        if (e.Evaluate(by_id.at(walker.RecordID()), f)) walked_back.insert(walker.RecordID());
      }
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(walked_back, expected);
    // An index counts as narrowing when fewer records fell inside its range than the table holds.
    if (stats && in_range < static_cast<int>(all.size())) ++stats->narrowed;
    EXPECT_EQ(found, expected);
    // After both scopes have ended every part must be back in the filter, or later evaluations
    // would silently skip it.
    for (int p = 0; p < e.PartCount(); ++p) EXPECT_FALSE(e.IsTakenOut(p));
  }
  return expected;
}

// ---- The day log's filters --------------------------------------------------------------

// Quoted(x): x in single quotes with inner quotes doubled, as the log does.
std::string Quoted(std::string_view x) {
  // Each single quote is written twice inside the quotes, so Quoted("O'Brien") gives 'O''Brien'.
  std::string s = "'";
  for (char c : x) {
    s += c;
    if (c == '\'') s += c;
  }
  return s + "'";
}

// Field numbers in the log table's field order: ID is the tenth field and NOTEDDAY the second.
constexpr int kId = 9;
constexpr int kNote = 1;

class LogFilterSearchTest : public ::testing::Test {
 protected:
  // Collation locale and parser installation are process-wide, so they are done once for the
  // suite; RzvParseFilter depends on the installed parser.
  static void SetUpTestSuite() {
    RzvCollator::SetDefaultLocale("en_US.UTF-8");
    RzvInstallFilterParser();
  }
  void SetUp() override {
    // Formats are reset before each test because the date test switches to d/M/yyyy; without the
    // reset a later test would read '12/29/2008' by that format.
    RzvSystemFormats::ResetToUsDefaults();
    // Ten fields and eight indexes, among them descending columns (CATD, DayDateR, WeekNumberX), a
    // case-insensitive one (CatNoCase) and a logical one (Import).
    log_ = std::make_unique<Table>(
        std::vector<std::pair<const char*, std::pair<DT, int32_t>>>{
            {"DAYDATE", {DT::kDate, 0}},
            {"NOTEDDAY", {DT::kMemo, 0}},
            {"GROUP", {DT::kString, 25}},
            {"CAT", {DT::kString, 25}},
            {"WEEKNUMBER", {DT::kCurrency, 0}},
            {"LibraryOut", {DT::kLogical, 0}},
            {"ImportIn", {DT::kLogical, 0}},
            {"MO", {DT::kInteger, 0}},
            {"YR", {DT::kInteger, 0}},
            {"ID", {DT::kInteger, 0}}},
        std::vector<std::pair<const char*, std::vector<Column>>>{
            {"CATD", {{"CAT", true}, {"GROUP"}, {"WEEKNUMBER"}}},
            {"CAT", {{"CAT"}, {"GROUP"}, {"WEEKNUMBER"}}},
            {"CatNoCase", {{"CAT", false, true}}},
            {"DayDate", {{"DAYDATE"}, {"GROUP"}, {"CAT"}}},
            {"DayDateR", {{"DAYDATE", true}}},
            {"Group", {{"GROUP"}, {"CAT"}, {"WEEKNUMBER"}}},
            {"WeekNumberX", {{"YR", true}, {"WEEKNUMBER", true}, {"DAYDATE", true}}},
            {"Import", {{"ImportIn"}}}});
    // Entries 1..8 (their ID); ISO week 1 of 2009 starts on 2008-12-29.
    const std::vector<std::vector<RzvVariant>> rows = {
        {D(2008, 12, 29), {}, S("O'Brien"), S("Work"), Cur(1.09), B(false), B(true), I(1), I(2008)},
        {D(2008, 12, 31), {}, S("Home"), S("Dev*"), Cur(1.09), B(true), B(false), I(1), I(2008)},
        {D(2009, 1, 1), {}, S("O'Brien"), S("Dev"), Cur(1.09), B(false), B(false), I(1), I(2009)},
        {D(2009, 1, 5), {}, S("Home"), S("Work"), Cur(2.09), {}, {}, I(2), I(2009)},
        {{}, {}, {}, S("Work")},
        {D(2009, 3, 2), {}, S("Garden"), S("Wood"), Cur(10.09), B(false), B(false), I(10), I(2009)},
        {D(2009, 2, 23),
         {},
         S("Garden"),
         S("Devops"),
         Cur(9.09),
         B(false),
         B(false),
         I(9),
         I(2009)},
        {{}, {}, S("O'Brien")},
    };
    // Indexed by ID minus one; entry 5 has an empty note.
    notes_ = {"met w1 team", "W1 planning", "nothing", "Week two", "", "ten", "nine", "undated w1"};
    for (size_t i = 0; i < rows.size(); ++i) {
      std::vector<RzvVariant> row = rows[i];
      // Resizing fills the missing fields with null variants, so entries 5 and 8 are null
      // everywhere except CAT or GROUP and their ID; IDs follow the row order, 1 to 8.
      row.resize(kId + 1);
      row[kId] = I(static_cast<int32_t>(i) + 1);
      log_->Insert(row);
    }
  }

  // The memo as the BLOB storage would give it: here from a side list by
  // the record's ID, since the table keeps no BLOB values.
  RzvSearchExpression::BlobReader Notes() {
    // The record's ID is read little-endian from its slot and picks the note; only NOTEDDAY is a
    // BLOB in this table, hence the field number check.
    return [this](const uint8_t* record, int32_t field_no, RzvVariant& value) {
      EXPECT_EQ(field_no, kNote);
      const RzvFieldDef& id = log_->Fields()[kId];
      const int32_t n = LoadLE<int32_t>(record + id.MemoryOffset());
      value.SetAsString(notes_[static_cast<size_t>(n - 1)], RzvStorageType::kMemo);
    };
  }

  // IDs of the entries the filter keeps, the same under every index.
  std::vector<int> Rows(const std::string& filter, bool partial = false) {
    // Parsed through the installed parser with case sensitivity off; Check runs every per-index
    // comparison before the kept RecordIDs are mapped back to entry IDs by a linear search over
    // all records.
    std::unique_ptr<RzvSearchExpression> e = RzvParseFilter(filter, log_->Fields(), false, partial);
    e->SetBlobReader(Notes());
    std::vector<int> ids;
    const auto all = log_->All();
    for (const RzvRecordID& id : Check(*log_, *e)) {
      for (const auto& [rid, record] : all) {
        if (rid == id)
          ids.push_back(LoadLE<int32_t>(record.data() + log_->Fields()[kId].MemoryOffset()));
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // "KIND/fields/parts" of what filter offers on index, "~" marking an
  // inexact condition.
  std::vector<std::string> Offers(const std::string& filter, const char* index_name) {
    // Parsed directly, without a BLOB reader, since only the offered conditions are formatted and
    // nothing is evaluated.
    auto e = RzvFilterSearchExpression::Parse(filter, log_->Fields(), false, false);
    RzvBTreeRecordIndex& index = log_->Data().Index(index_name);
    std::vector<RzvScanSearchCondition> out;
    e->OfferIndexConditions(index.Def(), index.KeyRef(), log_->Fields(), out);
    // Indexed by the condition kind, so "EQ/1/0" is an exact equality over one key field built
    // from filter part 0, "EQ/2/10" one over two fields from parts 1 and 0, and "EQ/1~/" an
    // inexact one taking no part.
    static const char* kinds[] = {"?", "EQ", "LT", "GT", "LE", "GE"};
    std::vector<std::string> s;
    for (const auto& c : out) {
      std::string d = std::string(kinds[static_cast<int>(c.Kind)]) + "/" +
                      std::to_string(c.FieldCount) + (c.Exact ? "" : "~") + "/";
      for (int p : c.Parts) d += std::to_string(p);
      s.push_back(d);
    }
    // Sorting makes the expectations independent of the order in which conditions are offered.
    std::sort(s.begin(), s.end());
    return s;
  }

  std::unique_ptr<Table> log_;
  std::vector<std::string> notes_;
};

using Ids = std::vector<int>;
using Strings = std::vector<std::string>;

// Entries 1, 4 and 5 have CAT Work and entries 1, 3 and 8 have GROUP O'Brien; the AND of the two
// leaves only entry 1.
TEST_F(LogFilterSearchTest, CategoryGroupAndCombinedFilters) {
  const std::string cat = " [CAT]= " + Quoted("Work");
  EXPECT_EQ(Rows(cat), (Ids{1, 4, 5}));
  const std::string group = " [GROUP] =" + Quoted("O'Brien");
  EXPECT_EQ(Rows(group), (Ids{1, 3, 8}));
  EXPECT_EQ(Rows(group + " AND [CAT]= " + Quoted("Work")), (Ids{1}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Dev*")), (Ids{2}));
  // With partial matching on, 'Dev*' keeps entries 2, 3 and 7 (Dev*, Dev, Devops); without it only
  // the literal Dev* of entry 2.
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Dev*"), true), (Ids{2, 3, 7}));
  // The field name in brackets is written in another case and still finds GROUP.
  EXPECT_EQ(Rows("[Group] = " + Quoted("Home")), (Ids{2, 4}));
  EXPECT_EQ(Rows("[GROUP]=" + Quoted("O'Brien") + " AND [CAT]=" + Quoted("Dev")), (Ids{3}));
}

TEST_F(LogFilterSearchTest, DateRangesAcrossTheYearBoundary) {
  auto range = [](const char* from, const char* to) {
    return std::string("DAYDATE >=") + Quoted(from) + " and DAYDATE <=" + Quoted(to);
  };
  // The inclusive range across the year end keeps 12/29/2008, 12/31/2008 and 1/1/2009, entries 1
  // to 3.
  EXPECT_EQ(Rows(range("12/29/2008", "1/1/2009")), (Ids{1, 2, 3}));
  EXPECT_EQ(Rows(range("12/31/2008", "12/31/2008")), (Ids{2}));
  EXPECT_EQ(Rows(range("1/2/2009", "12/31/2009")), (Ids{4, 6, 7}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Work") + " and " + range("1/1/2008", "12/31/2009")),
            (Ids{1, 4}));
  EXPECT_EQ(Rows("DayDate=" + Quoted("1/1/2009")), (Ids{3}));
  // Nulls lowest: undated entries lie below every date.
  EXPECT_EQ(Rows("DAYDATE <=" + Quoted("12/29/2008")), (Ids{1, 5, 8}));
  // Under d/M/yyyy the text 29/12/2008 must read as the same day, so the same three entries are
  // kept.
  RzvFormatSettings dmy;
  dmy.short_date_format = "d/M/yyyy";
  RzvSystemFormats::Set(dmy);
  EXPECT_EQ(Rows(range("29/12/2008", "1/1/2009")), (Ids{1, 2, 3}));
}

TEST_F(LogFilterSearchTest, ImportExportWeekAndNoteFilters) {
  // Entry 4 has null logicals, so only entry 1 has ImportIn true.
  EXPECT_EQ(Rows("[ImportIn] = True"), (Ids{1}));
  EXPECT_EQ(Rows("[LibraryOut] = True"), (Ids{2}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Work") + "and [ImportIn] = True"), (Ids{1}));
  EXPECT_EQ(Rows("[WEEKNUMBER] =" + Quoted("1.09")), (Ids{1, 2, 3}));
  // The quoted bounds compare as text: entry 6's "10.09" sorts between "1.09" and "2.09" and is
  // kept with entries 3 and 4, while entry 7's "9.09" sorts above "2.09".
  EXPECT_EQ(Rows("[WEEKNUMBER] >=" + Quoted("1.09") + " and [WEEKNUMBER]<= " + Quoted("2.09") +
                 " and [YR]=" + Quoted("2009")),
            (Ids{3, 4, 6}));
  EXPECT_EQ(Rows("[MO] =" + Quoted("1") + " and [YR]= " + Quoted("2008")), (Ids{1, 2}));
  // Upper-casing the note makes "met w1 team", "W1 planning" and "undated w1" match; without it
  // the like keeps only the lower-case w1 of entries 1 and 8.
  EXPECT_EQ(Rows("Upper([NotedDay]) like " + Quoted("%W1%")), (Ids{1, 2, 8}));
  EXPECT_EQ(Rows("[NotedDay] like " + Quoted("%w1%")), (Ids{1, 8}));
  // Entry 4's note "Week two" has a lower-case w in "two"; entry 5 is Work but its note is empty.
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Work") + " AND [NotedDay] like " + Quoted("%w%")),
            (Ids{1, 4}));
  // Entry 8's null CAT fails <> '' while entry 8 alone matches = '', so comparing with '' treats
  // the null as that value; the undated entries 5 and 8 match DAYDATE = '' the same way.
  EXPECT_EQ(Rows("[CAT]<>''"), (Ids{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Rows("[CAT] = ''"), (Ids{8}));
  EXPECT_EQ(Rows("DAYDATE = ''"), (Ids{5, 8}));
}

TEST_F(LogFilterSearchTest, IndexConditionsTheFiltersYield) {
  const std::string cat_dates = "[CAT]= 'x' AND DAYDATE >='1/5/2009' and DAYDATE <='1/12/2009'";
  // Only the CAT term fits the CAT and CATD keys; the date terms are left to the record check.
  EXPECT_EQ(Offers(cat_dates, "CAT"), (Strings{"EQ/1/0"}));
  EXPECT_EQ(Offers(cat_dates, "CATD"), (Strings{"EQ/1/0"}));
  // A case-sensitive term on a case-insensitive column narrows only.
  EXPECT_EQ(Offers(cat_dates, "CatNoCase"), (Strings{"EQ/1~/"}));
  // Nulls lowest: the <= range keeps the undated entries the term keeps.
  EXPECT_EQ(Offers(cat_dates, "DayDate"), (Strings{"GE/1/1", "LE/1/2"}));
  EXPECT_EQ(Offers(cat_dates, "DayDateR"), (Strings{"GE/1/2", "LE/1/1"}));
  // The CAT index wants CAT before GROUP, so the two-field key is built from part 1 then part 0;
  // the Group index takes them in filter order.
  EXPECT_EQ(Offers("[GROUP] ='O''Brien' AND [CAT]= 'Work'", "CAT"), (Strings{"EQ/2/10"}));
  EXPECT_EQ(Offers("[GROUP] ='O''Brien' AND [CAT]= 'Work'", "Group"), (Strings{"EQ/2/01"}));
  EXPECT_EQ(Offers("[ImportIn] = True", "Import"), (Strings{"EQ/1/0"}));
  // Quoted numbers compare as text: '2009' is how one integer is written, so
  // exact; '1.09' is written by the currency values around 1.09, a range the
  // record check decides; text order is not number order, so >= is no range.
  EXPECT_EQ(Offers("[WEEKNUMBER] ='1.09' and [YR]='2009'", "WeekNumberX"),
            (Strings{"EQ/1/1", "GE/2~/0", "LE/2~/0"}));
  // The >= on WEEKNUMBER yields no range, because text order is not number order, so only the YR
  // equality is offered.
  EXPECT_EQ(Offers("[YR]='2009' and [WEEKNUMBER] >='1.09'", "WeekNumberX"), (Strings{"EQ/1/0"}));
  // '02009' is not how an integer is written, so no condition is offered for it.
  EXPECT_EQ(Offers("[YR]='02009'", "WeekNumberX"), (Strings{}));
  EXPECT_EQ(Offers("[YR] = 2009 and [WEEKNUMBER] < 2", "WeekNumberX"),
            (Strings{"EQ/1/0", "GT/2/1", "LT/2/"}));
  EXPECT_EQ(Offers("Upper([NotedDay]) like '%W1%'", "CAT"), (Strings{}));
  EXPECT_EQ(Offers("[CAT] IS NULL and [GROUP] IS NOT NULL", "CAT"), (Strings{"EQ/1/0", "GT/2/1"}));
  // An OR of two terms offers nothing, leaving the whole decision to the record check.
  EXPECT_EQ(Offers("[CAT] = 'a' OR [CAT] = 'b'", "CAT"), (Strings{}));
}

TEST_F(LogFilterSearchTest, InstalledParserAndItsErrors) {
  ASSERT_TRUE(RzvHasFilterParser());
  // An unknown field and a blank filter are refused at parse time with their error numbers.
  ExpectError([&] { RzvParseFilter("[NOPE] = 1", log_->Fields(), false, false); }, 30115,
              "Field 'NOPE' not found");
  ExpectError([&] { RzvParseFilter("  ", log_->Fields(), false, false); }, 30119,
              "Blank SQL command");
  auto e = RzvParseFilter("[NotedDay] like '%zz%'", log_->Fields(), false, false);
  const auto all = log_->All();
  // Evaluating a memo term without a BLOB reader raises instead of treating the note as null or
  // empty.
  ExpectError([&] { e->Evaluate(all[0].second.data(), log_->Fields()); }, 30151,
              "Cannot read BLOB field 'NOTEDDAY': no BLOB reader is set");
  // Another list of the same layout is accepted; a changed one is refused.
  RzvFieldDefs copy = log_->Fields();
  e->SetBlobReader(Notes());
  // A copy of the bound field list with the same layout evaluates normally; entry 1's note has no
  // "zz", so the result is false.
  EXPECT_FALSE(e->Evaluate(all[0].second.data(), copy));
  RzvFieldDefs changed = log_->Fields();
  changed.Add(RzvFieldDef("EXTRA", DT::kInteger, 0));
  ExpectError([&] { e->Evaluate(all[0].second.data(), changed); }, 30150,
              "Filter bound to another field list: field count 11, bound to 10");
}

// ---- Random tables and random filters ------------------------------------------------

// CAT STRING(30) (indexed at 20 bytes, with and without case), CODE
// STRING(8), N INTEGER, SM SMALLINT, X FLOAT, DAY DATE, W CURRENCY, FLAG
// LOGICAL.
enum { kCat, kCode, kN, kSm, kX, kDay, kW, kFlag, kFieldCount };
const char* const kNames[] = {"CAT", "CODE", "N", "SM", "X", "DAY", "W", "FLAG"};

// Eight indexes mix ascending, descending and case-insensitive columns over every field, so each
// kind of key order meets every kind of term.
std::unique_ptr<Table> RandomTable(std::mt19937& rng, int rows) {
  auto t = std::make_unique<Table>(
      std::vector<std::pair<const char*, std::pair<DT, int32_t>>>{
          {"CAT", {DT::kString, 30}},
          {"CODE", {DT::kString, 8}},
          {"N", {DT::kInteger, 0}},
          {"SM", {DT::kSmallint, 0}},
          {"X", {DT::kFloat, 0}},
          {"DAY", {DT::kDate, 0}},
          {"W", {DT::kCurrency, 0}},
          {"FLAG", {DT::kLogical, 0}}},
      std::vector<std::pair<const char*, std::vector<Column>>>{
          {"CatCi", {{"CAT", false, true}}},
          {"CatCs", {{"CAT"}}},
          {"CatCiN", {{"CAT", false, true}, {"N", true}}},
          {"CodeSm", {{"CODE", true}, {"SM"}, {"X"}}},
          {"NDesc", {{"N", true}}},
          {"DayCode", {{"DAY"}, {"CODE", false, true}}},
          {"W", {{"W"}, {"FLAG"}}},
          {"FlagN", {{"FLAG", true}, {"N"}}}});
  // Case variants of one word, an empty text, and 22-character texts sharing their first twenty
  // characters, with one of exactly those twenty, probe case folding and key truncation.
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
  // Currency values on and beside the rounding edge of their four-decimal
  // texts ("1.09", "1.0899", "1.1").
  static const double fractions[] = {0.09, 0.09, 0.1, 0.090049, 0.08995, 0.089949};
  // About one value in six becomes null, so every field has null entries for IS NULL and for the
  // nulls-lowest ordering.
  auto maybe = [&](RzvVariant v) { return rng() % 6 == 0 ? RzvVariant() : v; };
  // All rows go in one transaction committed at the end, before any scan reads the table.
  t->Data().StartTransaction();
  for (int i = 0; i < rows; ++i) {
    // Ranges: N from -3 to 5, SM from 0 to 4, X from -2 to 2 in halves, DAY on 12/30 or 12/31 of
    // 2008 or 2009, W an integer from 0 to 3 plus one of the fractions.
    t->Insert(
        {maybe(S(cats[rng() % std::size(cats)])), maybe(S(codes[rng() % std::size(codes)])),
         maybe(I(static_cast<int32_t>(rng() % 9) - 3)), maybe(I(static_cast<int32_t>(rng() % 5))),
         maybe(F(static_cast<double>(rng() % 9) / 2 - 2)),
         maybe(D(2008 + static_cast<int>(rng() % 2), 12, 30 + static_cast<unsigned>(rng() % 2))),
         maybe(Cur(static_cast<double>(rng() % 4) + fractions[rng() % std::size(fractions)])),
         maybe(B(rng() % 2 == 0))});
  }
  t->Data().CommitTransaction(kSession);
  return t;
}

// A random condition from the grammar over the random table's fields.
class FilterMaker {
 public:
  explicit FilterMaker(std::mt19937& rng) : rng_(rng) {}

  // One to four terms joined by AND, in upper or lower case, so index conditions can come from any
  // of several parts.
  std::string Filter() {
    std::string s = Term();
    const int n = static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) s += (rng_() % 2 ? " AND " : " and ") + Term();
    return s;
  }

 private:
  std::string Field() {
    const int f = static_cast<int>(rng_() % kFieldCount);
    // Two times in three the name is bracketed, so both name forms reach the parser.
    return rng_() % 3 ? "[" + std::string(kNames[f]) + "]" : std::string(kNames[f]);
  }
  std::string Constant() {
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
                                      "70000",
                                      "2.5",
                                      "1.09",
                                      "5000000000",
                                      "'12/30/2008'",
                                      "'2009-12-31'",
                                      "DATE '2008-12-31'",
                                      "NULL",
                                      "TRUE",
                                      "FALSE"};
    // Constants are drawn regardless of the field's type; mismatches either convert or make
    // parsing or evaluation raise, which the test skips.
    return constants[rng_() % std::size(constants)];
  }
  // A constant of the field's own kind, which indexes can serve.
  std::string ConstantFor(int f) {
    // Rows follow the field enum order, one list per field; kNames and this table must stay in the
    // same order.
    static const std::vector<std::vector<std::string>> by_field = {
        {"'Work'", "'work'", "'WORK'", "'Wo*'", "'abcdefghijklmnopqrst'",
         "'abcdefghijklmnopqrstuv'", "'abcdefghijklmnopqrs'", "'Home'", "'O''Brien'", "''"},
        {"'a1'", "'A1'", "'b2'", "'zz'", "'5'"},
        {"-1", "0", "2", "5", "70000", "NULL", "'2'", "'-1'", "'02'", "'5000000000'"},
        {"0", "2", "4", "-1", "'4'", "'70000'"},
        {"-1.5", "0", "0.5", "2"},
        {"'12/30/2008'", "'12/31/2009'", "'2009-12-30'", "DATE '2008-12-31'", "NULL"},
        {"1.09", "2.09", "3", "'1.09'", "'2.1'", "'3'", "'1.0899'", "'1.090'", "'0.0899'"},
        {"TRUE", "FALSE"}};
    const auto& list = by_field[static_cast<size_t>(f)];
    return list[rng_() % list.size()];
  }
  std::string TypedTerm() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const int f = static_cast<int>(rng_() % kFieldCount);
    const std::string field = "[" + std::string(kNames[f]) + "]";
    // A quarter of typed terms put the constant on the left, so the parser's swapping of reversed
    // comparisons is exercised.
    if (rng_() % 4 == 0) return ConstantFor(f) + " " + ops[rng_() % 6] + " " + field;
    return field + " " + ops[rng_() % 6] + " " + ConstantFor(f);
  }
  std::string Value() {
    // One time in eight each a function of CAT or CODE is compared, which no index can serve.
    switch (rng_() % 8) {
      case 0:
        return "UPPER([CAT])";
      case 1:
        return "LOWER([CODE])";
      default:
        return Field();
    }
  }
  std::string Term() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    // Half of the twenty choices are typed terms, the form most likely to yield index conditions;
    // the rest add LIKE, null tests, BETWEEN, IN, NOT, OR and reversed comparisons.
    switch (rng_() % 20) {
      case 0:
        return Value() + (rng_() % 2 ? " LIKE " : " NOT LIKE ") +
               std::vector<std::string>{"'Wo%'", "'%or%'", "'w_rk'", "'abcdefghijklmnopqrst%'",
                                        "'%'"}[rng_() % 5];
      case 1:
        return Field() + (rng_() % 2 ? " IS NULL" : " IS NOT NULL");
      case 2:
        return Field() + " BETWEEN " + Constant() + " AND " + Constant();
      case 3:
        return Field() + " IN (" + Constant() + ", " + Constant() + ")";
      case 4:
        return "NOT " + Field() + " " + ops[rng_() % 6] + " " + Constant();
      case 5:
        return "(" + Field() + " " + ops[rng_() % 6] + " " + Constant() + " OR " + Field() + " " +
               ops[rng_() % 6] + " " + Constant() + ")";
      case 6:
        return Constant() + " " + ops[rng_() % 6] + " " + Value();
      case 7:
      case 8:
      case 9:
        return Value() + " " + ops[rng_() % 6] + " " + Constant();
      default:
        return TypedTerm();
    }
  }
  std::mt19937& rng_;
};

TEST(FilterSearchPropertyTest, EveryIndexKeepsWhatAFullScanKeeps) {
  RzvCollator::SetDefaultLocale("en_US.UTF-8");
  RzvSystemFormats::ResetToUsDefaults();
  // The seed follows gtest's random seed and is traced, so a failing mix can be rerun with the
  // same seed.
  const uint32_t seed = ::testing::UnitTest::GetInstance()->random_seed() + 20091229u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  IndexCheck stats;
  int filters = 0, kept_some = 0;
  // Four tables of 150 rows, 150 filter attempts each: at most 600 filters reach the checks.
  for (int table = 0; table < 4; ++table) {
    std::unique_ptr<Table> t = RandomTable(rng, 150);
    FilterMaker maker(rng);
    for (int round = 0; round < 150; ++round) {
      const std::string text = maker.Filter();
      // About one filter in three is case-insensitive and about one in three uses partial
      // matching.
      const bool ci = rng() % 3 == 0, partial = rng() % 3 == 0;
      SCOPED_TRACE(text + (ci ? " [ci]" : "") + (partial ? " [partial]" : ""));
      std::unique_ptr<RzvFilterSearchExpression> e;
      try {
        e = RzvFilterSearchExpression::Parse(text, t->Fields(), ci, partial);
      } catch (const RzvException&) {
        continue;  // types without a common type, a text that reads as no date
      }
      // Parts decided on the record's bytes agree with the tree.
      RzvRecordFieldSource tree_source(t->Fields());
      auto tree = RzvExpression::ParseFilter(text, tree_source, ci, partial);
      for (const auto& [id, record] : t->All()) {
        tree_source.SetRecord(record.data());
        int by_tree = 2, by_adapter = 2;  // 2: raised
        try {
          by_tree = tree->EvaluateCondition();
        } catch (const RzvException&) {
        }
        try {
          by_adapter = e->Evaluate(record.data(), t->Fields());
        } catch (const RzvException&) {
        }
        ASSERT_EQ(by_adapter, by_tree);
      }
      std::set<RzvRecordID> kept;
      try {
        kept = Check(*t, *e, &stats);
      } catch (const RzvException&) {
        // A filter whose values fail to convert raises in the full scan as well, so it is not
        // counted.
        continue;  // a value that does not convert; the full scan raises too
      }
      // Stopping at the first failure keeps the output to the one filter named by the traces.
      if (::testing::Test::HasFailure()) return;
      ++filters;
      if (!kept.empty()) ++kept_some;
    }
  }
  // The mix really exercised the index paths.
  EXPECT_GT(filters, 400);
  EXPECT_GT(kept_some, 150);
  EXPECT_GT(stats.exact_parts, 300);
  EXPECT_GT(stats.narrowed, 300);
}

}  // namespace
}  // namespace rzv
