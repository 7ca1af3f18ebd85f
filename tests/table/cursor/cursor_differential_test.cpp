// The cursor against brute force over random data: for physical, index and
// field-name orders, with random ranges (exclusive ends included) and
// filter callbacks, RecordCount, both walking directions, GetRecNo,
// SetRecNo and FindKey must match what sorting and filtering the table's
// records yields. The table changes between rounds through another cursor
// and through the cursor itself.
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/table/cursor/local_cursor.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/search/field_comparison_expression.h"
#include "table/cursor/cursor_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;

// Field numbers of the table built in SetUp: A is an integer, S a 25-character string and B a
// smallint, in that field order.
constexpr int kA = 0, kS = 1, kB = 2;

// One record as brute force sees it: a and s are empty when the field is NULL, and b is always set
// because Fill writes B in every record. The id breaks ties between rows with equal keys.
struct Row {
  RzvRecordID id;
  std::optional<int32_t> a;
  std::optional<std::string> s;
  int32_t b = 0;
};

struct Column {
  int field;
  bool descending;
};

// One order of the cursor: physical (no columns), an index, or a field-name
// list.
struct OrderCase {
  // Columns is the brute-force sort key matching the cursor's order; the physical case has none,
  // so CompareKey returns 0 and rows fall back to ID order.
  std::string name;
  std::string index;  // index name, or empty
  std::vector<std::string> field_names;
  std::vector<bool> descending;
  std::vector<Column> columns;
};

// NULL sorts before any value and strings compare with strcmp, before the direction is applied.
// Example: a NULL A against 5 gives -1 ascending, but 1 on a descending column, so NULLs then come
// last.
int CompareColumn(const Row& x, const Row& y, const Column& c) {
  int r = 0;
  if (c.field == kA) {
    if (!x.a || !y.a) {
      r = !x.a && !y.a ? 0 : (!x.a ? -1 : 1);
    } else {
      r = *x.a < *y.a ? -1 : (*x.a > *y.a ? 1 : 0);
    }
  } else if (c.field == kS) {
    if (!x.s || !y.s) {
      r = !x.s && !y.s ? 0 : (!x.s ? -1 : 1);
    } else {
      const int k = std::strcmp(x.s->c_str(), y.s->c_str());
      r = k < 0 ? -1 : (k > 0 ? 1 : 0);
    }
  } else {
    r = x.b < y.b ? -1 : (x.b > y.b ? 1 : 0);
  }
  return c.descending ? -r : r;
}

// Compares only the first count columns, left to right, stopping at the first difference. A count
// below the column total gives the partial-key match that ranges and FindKey use: on IAB with
// count 1, rows A=4,B=0 and A=4,B=6 both compare equal to key A=4.
int CompareKey(const Row& x, const Row& key, const std::vector<Column>& columns, int count) {
  for (int i = 0; i < count; ++i) {
    const int c = CompareColumn(x, key, columns[static_cast<size_t>(i)]);
    if (c != 0) return c;
  }
  return 0;
}

// c is the row compared against the key, so kLess holds for rows ordered before the key.
bool Satisfies(int c, RzvKeyCondition condition) {
  switch (condition) {
    case RzvKeyCondition::kEqual:
      return c == 0;
    case RzvKeyCondition::kLess:
      return c < 0;
    case RzvKeyCondition::kGreater:
      return c > 0;
    case RzvKeyCondition::kLessOrEqual:
      return c <= 0;
    case RzvKeyCondition::kGreaterOrEqual:
      return c >= 0;
  }
  return false;
}

// A field-comparison term as brute force sees it.
struct Term {
  int field;
  RzvComparisonOperator op;
  Row value;  // the constant, in the field's slot
};

// A NULL in A or S fails every operator, while B is never NULL. The comparison is always
// ascending, so it follows the value, not the direction of any index.
bool TermHolds(const Row& r, const Term& t) {
  const Column column{t.field, false};
  if (t.field == kA ? !r.a : (t.field == kS ? !r.s : false)) return false;
  const int c = CompareColumn(r, t.value, column);
  switch (t.op) {
    case RzvComparisonOperator::kEqual:
      return c == 0;
    case RzvComparisonOperator::kLess:
      return c < 0;
    case RzvComparisonOperator::kGreater:
      return c > 0;
    case RzvComparisonOperator::kLessOrEqual:
      return c <= 0;
    case RzvComparisonOperator::kGreaterOrEqual:
      return c >= 0;
  }
  return false;
}

// Dereferences the constant's A or S without a check; RandomKey always fills both, so this holds
// for every term built here.
RzvVariant ValueOf(const Term& t) {
  RzvVariant v;
  if (t.field == kA) v.SetAsInteger(*t.value.a);
  if (t.field == kS) v.SetAsString(*t.value.s);
  if (t.field == kB) v.SetAsInteger(t.value.b);
  return v;
}

class CursorDifferentialTest : public ::testing::Test {
 protected:
  // IAB puts A descending ahead of B ascending. IS is on a string field whose values share long
  // prefixes.
  void SetUp() override {
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("A", D::kInteger));
    fields.Add(RzvFieldDef("S", D::kString, 25));
    fields.Add(RzvFieldDef("B", D::kSmallint));
    RzvIndexDefs indexes;
    RzvIndexDef ia;
    ia.SetName("IA");
    ia.AddColumn("A");
    indexes.Add(ia);
    RzvIndexDef iab;
    iab.SetName("IAB");
    iab.AddColumn("A", true);
    iab.AddColumn("B");
    indexes.Add(iab);
    RzvIndexDef is;
    is.SetName("IS");
    is.AddColumn("S");
    indexes.Add(is);
    writer_ = std::make_unique<RzvLocalCursor>(session_, "T");
    writer_->CreateTable(fields, indexes);
    writer_->OpenCursor();
  }

  // Values are a prefix of 0, 2 or 20 characters plus 1 to 4 letters from a and b. At most 24
  // characters, so the 25-character guard never cuts a value short.
  std::string RandomText() {
    // Long shared prefixes make truncated index segments tie.
    static const char* prefixes[] = {"", "aaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaab", "ab"};
    std::string s = prefixes[random_() % 4];
    const size_t extra = 1 + random_() % 4;
    for (size_t i = 0; i < extra && s.size() < 25; ++i) s += static_cast<char>('a' + random_() % 2);
    return s;
  }

  // Writes random values into a record buffer: A is NULL one time in 8, otherwise 0 to 24. S is
  // NULL one time in 10. B is 0 to 6, so keys repeat often.
  void Fill(RzvLocalCursor& c, uint8_t* buffer) {
    const RzvFieldDefs& f = c.TableFields();
    if (random_() % 8 == 0) {
      WriteFieldValue(f, kA, nullptr, buffer);
    } else {
      int32_t a = static_cast<int32_t>(random_() % 25);
      WriteFieldValue(f, kA, &a, buffer);
    }
    if (random_() % 10 == 0) {
      WriteFieldValue(f, kS, nullptr, buffer);
    } else {
      WriteFieldValue(f, kS, RandomText().c_str(), buffer);
    }
    int16_t b = static_cast<int16_t>(random_() % 7);
    WriteFieldValue(f, kB, &b, buffer);
  }

  // The rows are posted inside one batch that is committed at the end.
  void Insert(int n) {
    writer_->BeginBatch();
    for (int i = 0; i < n; ++i) {
      writer_->InitWorkingRecord(nullptr, true);
      Fill(*writer_, writer_->RecordBuffer());
      ASSERT_EQ(writer_->PostRecord(true), 0) << writer_->ErrorMessage();
    }
    writer_->CommitBatch();
  }

  // Inserts 0 to 29 rows, then, once more than 20 records exist, deletes or rewrites 10 records at
  // random numbers. count is read once and positions stop at count minus 10, so even after nine
  // deletes the number stays in range. Example: with count 21, positions are 1 to 11, and 12
  // records remain before the tenth change.
  void Mutate() {
    Insert(static_cast<int>(random_() % 30));
    const int64_t count = writer_->RecordCount();
    for (int i = 0; i < 10 && count > 20; ++i) {
      writer_->SetRecNo(1 + static_cast<int64_t>(random_() % static_cast<uint64_t>(count - 10)));
      if (random_() % 2) {
        ASSERT_EQ(writer_->DeleteCurrentRecord(), 0);
      } else {
        ASSERT_EQ(writer_->BeginEdit(), 0);
        Fill(*writer_, writer_->RecordBuffer());
        ASSERT_EQ(writer_->PostRecord(false), 0) << writer_->ErrorMessage();
      }
    }
  }

  // An optional is set only when ReadFieldValue reports a value, which is how a NULL field stays
  // empty in the Row.
  Row RowOf(const RzvFieldDefs& f, const RzvRecordID& id, const uint8_t* record) {
    Row r;
    r.id = id;
    int32_t a = 0;
    if (ReadFieldValue(f, kA, record, &a)) r.a = a;
    char s[32] = {};
    if (ReadFieldValue(f, kS, record, s, sizeof s)) r.s = s;
    int16_t b = 0;
    ReadFieldValue(f, kB, record, &b);
    r.b = b;
    return r;
  }

  // Reads every record straight from the record manager, bypassing the cursor under test, so the
  // expected results never depend on the cursor's own ordering or filtering.
  std::vector<Row> AllRows() {
    std::vector<Row> rows;
    const RzvFieldDefs& f = writer_->TableFields();
    writer_->Table()->RecordManager().ForEachRecord(
        0, [&](const RzvRecordID& id, const uint8_t* rec) { rows.push_back(RowOf(f, id, rec)); });
    return rows;
  }

  Row CurrentRow(RzvLocalCursor& c) {
    return RowOf(c.TableFields(), c.CurrentRecordID(), c.RecordBuffer());
  }

  // Builds a key buffer of the cursor's key size, first cleared by InitWorkingRecord. A NULL A or
  // S is left unwritten, and B is always written.
  std::vector<uint8_t> KeyOf(RzvLocalCursor& c, const Row& key) {
    std::vector<uint8_t> buffer(static_cast<size_t>(c.KeyBufferSize()));
    InitWorkingRecord(c.TableFields(), buffer.data(), false);
    const RzvFieldDefs& f = c.TableFields();
    if (key.a) WriteFieldValue(f, kA, &*key.a, buffer.data());
    if (key.s) WriteFieldValue(f, kS, key.s->c_str(), buffer.data());
    int16_t b = static_cast<int16_t>(key.b);
    WriteFieldValue(f, kB, &b, buffer.data());
    return buffer;
  }

  // Half the time the key copies an existing row, so equality hits are common. NULLs become 3 and
  // "ab", because ValueOf needs both. Otherwise A ranges from -1 to 25, just outside the 0 to 24
  // stored values, so searches can land before the first key or after the last.
  Row RandomKey(const std::vector<Row>& rows) {
    if (!rows.empty() && random_() % 2) {
      Row k = rows[random_() % rows.size()];
      if (!k.a) k.a = 3;
      if (!k.s) k.s = "ab";
      return k;
    }
    Row k;
    k.a = static_cast<int32_t>(random_() % 27) - 1;
    k.s = RandomText();
    k.b = static_cast<int32_t>(random_() % 7);
    return k;
  }

  SharedTablesHolder holder_;
  TableDatabase& db_ = holder_.db;
  TestSession session_{holder_.shared, 0};
  std::unique_ptr<RzvLocalCursor> writer_;
  // Seeded from the device here, but the test reseeds it with a logged seed so a failing run can
  // be replayed.
  std::mt19937 random_{std::random_device{}()};
};

TEST_F(CursorDifferentialTest, EveryOrderRangeAndFilterAgreesWithBruteForce) {
  // The seed goes into the trace so every failure message names it.
  const uint32_t seed = std::random_device{}();
  random_.seed(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  Insert(400);

  // B,A and S desc have no matching index. The physical case relies on records coming back in ID
  // order.
  const std::vector<OrderCase> orders = {
      {"physical", "", {}, {}, {}},
      {"IA", "IA", {}, {}, {{kA, false}}},
      {"IAB", "IAB", {}, {}, {{kA, true}, {kB, false}}},
      {"IS", "IS", {}, {}, {{kS, false}}},
      {"fields B,A", "", {"B", "A"}, {false, false}, {{kB, false}, {kA, false}}},
      {"fields S desc", "", {"S"}, {true}, {{kS, true}}},
      // Leading columns of IA: served by that index, no temporary one.
      {"fields A", "", {"A"}, {false}, {{kA, false}}},
  };
  using Filter = std::function<bool(const Row&)>;
  const std::vector<Filter> filters = {
      nullptr,
      [](const Row& r) { return r.b % 3 == 0; },
      [](const Row& r) { return r.a && *r.a % 2 == 1; },
  };

  RzvLocalCursor reader(session_, "T");
  reader.OpenCursor();
  // Each round selects the access path from these three, cycling through them.
  const RzvAccessPathMode modes[] = {RzvAccessPathMode::kCostBased, RzvAccessPathMode::kForceIndex,
                                     RzvAccessPathMode::kForceFullScan};
  auto random_term = [&](const std::vector<Row>& rows) {
    Term t;
    t.field = static_cast<int>(random_() % 3);
    t.op = static_cast<RzvComparisonOperator>(random_() % 5);
    if (random_() % 2) t.op = RzvComparisonOperator::kEqual;
    t.value = RandomKey(rows);
    return t;
  };
  // Searches that walked a range of the cursor's own index, and of another.
  int order_ranges = 0, other_ranges = 0;
  // The order is round mod 7 and the mode is (round / 7) mod 3. Across 90 rounds, each order meets
  // each mode.
  for (int round = 0; round < 90; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const OrderCase& order = orders[static_cast<size_t>(round) % orders.size()];
    SCOPED_TRACE(order.name);
    const RzvAccessPathMode mode = modes[(round / orders.size()) % 3];
    SCOPED_TRACE("access mode " + std::to_string(static_cast<int>(mode)));
    reader.SetAccessPathMode(mode);
    const Filter filter = filters[random_() % filters.size()];
    const bool field_order = !order.field_names.empty();
    if (field_order) {
      reader.SetIndexFieldNames(order.field_names, order.descending);
    } else {
      reader.SetIndexName(order.index);
    }
    const std::vector<Row> rows = AllRows();
    // Range: index orders only, over 1 .. all columns, ends random.
    std::optional<Row> start, end;
    int start_count = 0, end_count = 0;
    bool start_exclusive = false, end_exclusive = false;
    const int ncols = static_cast<int>(order.columns.size());
    // A range is set only on index orders, in two rounds of three. Each end is present three times
    // in four, over 1 to all columns, with random exclusivity.
    if (!order.index.empty() && random_() % 3 != 0) {
      if (random_() % 4 != 0) {
        start = RandomKey(rows);
        start_count = 1 + static_cast<int>(random_() % static_cast<uint32_t>(ncols));
        start_exclusive = random_() % 2;
      }
      if (random_() % 4 != 0) {
        end = RandomKey(rows);
        end_count = 1 + static_cast<int>(random_() % static_cast<uint32_t>(ncols));
        end_exclusive = random_() % 2;
      }
    }
    if (start || end) {
      std::vector<uint8_t> sk = start ? KeyOf(reader, *start) : std::vector<uint8_t>{};
      std::vector<uint8_t> ek = end ? KeyOf(reader, *end) : std::vector<uint8_t>{};
      // A null pointer leaves that end of the range open.
      reader.SetRange(start ? sk.data() : nullptr, end ? ek.data() : nullptr, start_exclusive,
                      end_exclusive, start_count, end_count);
    } else {
      reader.CancelRange();
    }
    if (filter) {
      const RzvFieldDefs& f = reader.TableFields();
      // The callback rebuilds a Row from the raw record with an empty ID, since the filters read
      // only field values.
      reader.SetFilterCallback(
          [&, filter](const uint8_t* rec) { return filter(RowOf(f, {}, rec)); });
    } else {
      reader.SetFilterCallback(nullptr);
    }

    // An expression condition (what a filter text parses to) of 0..2 terms.
    std::vector<Term> terms;
    // Builds 0 to 2 terms. Forcing kEqual half the time makes equality come up in about three
    // rounds of five.
    const size_t term_count = random_() % 3;
    for (size_t i = 0; i < term_count; ++i) terms.push_back(random_term(rows));
    std::unique_ptr<RzvFieldComparisonExpression> expression;
    if (!terms.empty()) {
      std::vector<RzvFieldComparison> comparisons;
      for (const Term& t : terms) {
        RzvFieldComparison c;
        c.FieldNo = t.field;
        c.Operator = t.op;
        c.Value = ValueOf(t);
        comparisons.push_back(c);
      }
      expression =
          std::make_unique<RzvFieldComparisonExpression>(reader.TableFields(), comparisons);
    }
    reader.SetQueryExpression(expression.get());

    // Brute force: the visible rows in the order.
    std::vector<Row> visible;
    for (const Row& r : rows) {
      if (filter && !filter(r)) continue;
      bool pass = true;
      for (const Term& t : terms) pass = pass && TermHolds(r, t);
      if (!pass) continue;
      if (start) {
        const int c = CompareKey(r, *start, order.columns, start_count);
        // Inclusive keeps rows at or after the start key, and exclusive keeps only rows after it.
        // Example: on IA with start A=5 and count 1, a row with A=5 passes inclusive but fails
        // exclusive.
        if (start_exclusive ? c <= 0 : c < 0) continue;
      }
      if (end) {
        const int c = CompareKey(r, *end, order.columns, end_count);
        if (end_exclusive ? c >= 0 : c > 0) continue;
      }
      visible.push_back(r);
    }
    // The sort uses the order's own column directions and breaks ties by record ID, the order the
    // cursor must produce.
    std::stable_sort(visible.begin(), visible.end(), [&](const Row& x, const Row& y) {
      const int c = CompareKey(x, y, order.columns, ncols);
      return c != 0 ? c < 0 : x.id < y.id;
    });
    auto same_group = [&](const Row& x, const Row& y) {
      return CompareKey(x, y, order.columns, ncols) == 0;
    };
    // Index and physical orders expect every visible row. Field-name orders expect one row per run
    // of equal keys: the lowest ID walking forward and the highest walking backward.
    std::vector<RzvRecordID> forward, backward;
    for (size_t i = 0; i < visible.size(); ++i) {
      if (!field_order || i == 0 || !same_group(visible[i - 1], visible[i])) {
        forward.push_back(visible[i].id);
      }
    }
    for (size_t i = visible.size(); i-- > 0;) {
      if (!field_order || i + 1 == visible.size() || !same_group(visible[i + 1], visible[i])) {
        backward.push_back(visible[i].id);
      }
    }
    // Gives the 1-based position of a record in the visible order, or -1 if it is not there.
    auto rank_of = [&](const RzvRecordID& id) {
      for (size_t i = 0; i < visible.size(); ++i) {
        if (visible[i].id == id) return static_cast<int64_t>(i) + 1;
      }
      return int64_t{-1};
    };

    ASSERT_EQ(reader.RecordCount(), static_cast<int64_t>(visible.size()));
    // -1 means no index range was walked. Otherwise the count goes to whether the cursor's active
    // index was used or another one.
    if (reader.LastAccessIndexID() != -1) {
      ++(reader.LastAccessIndexID() == reader.ActiveIndexID() ? order_ranges : other_ranges);
    }
    std::vector<RzvRecordID> walked;
    reader.First();
    // After First the cursor sits before the first record, so the record number is -1 and the next
    // grmNext yields record 1.
    EXPECT_EQ(reader.GetRecNo(), -1);
    while (reader.GetRecord(grmNext) == grOK) {
      walked.push_back(reader.CurrentRecordID());
      // Record numbers are checked on records 1, 8, 15 and so on, which keeps the walk from
      // turning quadratic.
      if (walked.size() % 7 == 1) {
        ASSERT_EQ(reader.GetRecNo(), rank_of(walked.back()));
      }
      // Stops a cursor that loops instead of ending, rather than letting it grow the vector
      // forever.
      ASSERT_LE(walked.size(), visible.size());
    }
    ASSERT_EQ(walked, forward);
    walked.clear();
    reader.Last();
    while (reader.GetRecord(grmPrior) == grOK) {
      walked.push_back(reader.CurrentRecordID());
      ASSERT_LE(walked.size(), visible.size());
    }
    ASSERT_EQ(walked, backward);

    for (int k = 0; k < 5; ++k) {
      // n runs from -1 to size+2, so out-of-range numbers are tried too. They are expected to
      // clamp: with 5 visible rows, n of -1 or 0 reaches record 1 and n of 7 reaches record 5.
      const int64_t n = static_cast<int64_t>(random_() % (visible.size() + 4)) - 1;
      reader.SetRecNo(n);
      if (visible.empty()) continue;
      const int64_t clamped = std::clamp<int64_t>(n, 1, static_cast<int64_t>(visible.size()));
      ASSERT_EQ(reader.CurrentRecordID(), visible[static_cast<size_t>(clamped - 1)].id) << n;
      ASSERT_EQ(reader.GetRecNo(), clamped);
      // Field-name orders skip runs of equal keys while walking, so stepping to a neighbour would
      // not match visible.
      if (field_order) continue;
      // A step from a record reached by number goes to its neighbour.
      const auto at = static_cast<size_t>(clamped - 1);
      const bool forward_step = random_() % 2 == 0;
      const RzvGetRecordResult step = reader.GetRecord(forward_step ? grmNext : grmPrior);
      const bool has_neighbour = forward_step ? at + 1 < visible.size() : at > 0;
      ASSERT_EQ(step == grOK, has_neighbour) << n;
      if (has_neighbour) {
        ASSERT_EQ(reader.CurrentRecordID(), visible[forward_step ? at + 1 : at - 1].id) << n;
      }
    }

    if (!order.index.empty()) {
      for (int k = 0; k < 4; ++k) {
        const Row key = RandomKey(rows);
        const int count = 1 + static_cast<int>(random_() % static_cast<uint32_t>(ncols));
        // The condition value runs from 1 to 5. The expected hit is the first visible row in the
        // order whose partial key satisfies it.
        const auto condition = static_cast<RzvKeyCondition>(1 + random_() % 5);
        std::optional<RzvRecordID> expected;
        for (const Row& r : visible) {
          if (Satisfies(CompareKey(r, key, order.columns, count), condition)) {
            expected = r.id;
            break;
          }
        }
        std::vector<uint8_t> kb = KeyOf(reader, key);
        const bool found = reader.FindKey(kb.data(), condition, count);
        ASSERT_EQ(found, expected.has_value()) << static_cast<int>(condition);
        if (found) {
          ASSERT_EQ(reader.CurrentRecordID(), *expected);
        }
      }
    }

    // Locate and LocateValue: the first visible record in the order.
    for (int k = 0; k < 3; ++k) {
      // Both terms are forced to equality on A and B. The lowercase a in the field list is
      // expected to resolve to field A.
      Term a = random_term(rows), b = random_term(rows);
      a.field = kA;
      b.field = kB;
      a.op = b.op = RzvComparisonOperator::kEqual;
      std::optional<RzvRecordID> expected;
      for (const Row& r : visible) {
        if (TermHolds(r, a) && TermHolds(r, b)) {
          expected = r.id;
          break;
        }
      }
      const bool found = reader.Locate("a;B", {ValueOf(a), ValueOf(b)});
      ASSERT_EQ(found, expected.has_value());
      if (found) {
        ASSERT_EQ(reader.CurrentRecordID(), *expected);
      }
      Term t = random_term(rows);
      expected.reset();
      for (const Row& r : visible) {
        if (TermHolds(r, t)) {
          expected = r.id;
          break;
        }
      }
      // Operators and key conditions are paired by position, so the term's operator value indexes
      // its matching condition.
      const char* names[] = {"A", "S", "B"};
      static const RzvKeyCondition kinds[] = {
          RzvKeyCondition::kEqual, RzvKeyCondition::kLess, RzvKeyCondition::kGreater,
          RzvKeyCondition::kLessOrEqual, RzvKeyCondition::kGreaterOrEqual};
      const bool found_value =
          reader.LocateValue(names[t.field], ValueOf(t), kinds[static_cast<int>(t.op)]);
      ASSERT_EQ(found_value, expected.has_value()) << names[t.field] << static_cast<int>(t.op);
      if (found_value) {
        ASSERT_EQ(reader.CurrentRecordID(), *expected);
      }
    }

    // A delete through the reader moves to the next visible record, else
    // the previous one.
    if (!field_order && visible.size() > 2 && random_() % 3 == 0) {
      const size_t victim = random_() % visible.size();
      reader.SetRecNo(static_cast<int64_t>(victim) + 1);
      ASSERT_EQ(reader.CurrentRecordID(), visible[victim].id);
      ASSERT_EQ(reader.DeleteCurrentRecord(), 0);
      // visible.size() > 2 guarantees that a last-row victim has a previous row to move to.
      const RzvRecordID expected =
          victim + 1 < visible.size() ? visible[victim + 1].id : visible[victim - 1].id;
      EXPECT_EQ(reader.CurrentRecordID(), expected);
      EXPECT_EQ(reader.RecordCount(), static_cast<int64_t>(visible.size()) - 1);
    }
    // The reader holds only a pointer to the expression, which is destroyed when the round ends,
    // so it is cleared first.
    reader.SetQueryExpression(nullptr);
    // The table changes through the other cursor before the next round, and AllRows reads it
    // afresh.
    Mutate();
  }
  // Over all rounds, at least one search must have walked the active index's range and at least
  // one must have used another index.
  EXPECT_GT(order_ranges, 0);
  EXPECT_GT(other_ranges, 0);
}

}  // namespace
}  // namespace rzv::testing
