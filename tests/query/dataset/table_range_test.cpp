// Ranges on a table's index (set-key state, exclusive ends, partial keys,
// the range following index changes) and master/detail links.
#include <gtest/gtest.h>

#include "engine/query/database/database_error.h"
#include "engine/query/dataset/table.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

using Strings = std::vector<std::string>;
using D = RzvDeclaredType;

RzvVariant Int(int64_t n) {
  RzvVariant v;
  v.SetAsLargeint(n);
  return v;
}

RzvFieldDefItem Field(const char* name, D type, int32_t size = 0) {
  RzvFieldDefItem f;
  f.Name = name;
  f.DataType = type;
  f.Size = size;
  return f;
}

RzvIndexDefItem Index(const char* name, const char* fields, uint32_t options = 0) {
  RzvIndexDefItem i;
  i.Name = name;
  i.Fields = fields;
  i.Options = options;
  return i;
}

class RangeTest : public DatasetTest {
 protected:
  // NAME A..F with N = 1, 2, 2, 3, 4, 5.
  RzvTable& Six() {
    RzvTable& t = LogTable({"A", "B", "C", "D", "E", "F"}, {1, 2, 2, 3, 4, 5}, false);
    t.AddIndex("ByNName", "N;NAME");
    return t;
  }
};

TEST_F(RangeTest, RangeEndsInclusiveExclusiveAndPartialKeys) {
  RzvTable& t = Six();
  t.SetIndexName("ByN");
  struct Case {
    int start, end;  // 0: that end open
    bool start_exclusive, end_exclusive;
    Strings names;
  };
  for (const Case& c : std::vector<Case>{
           {2, 4, false, false, {"B", "C", "D", "E"}},
           {2, 4, true, false, {"D", "E"}},
           {2, 4, false, true, {"B", "C", "D"}},
           {2, 4, true, true, {"D"}},
           {2, 2, false, false, {"B", "C"}},
           {2, 2, true, true, {}},
           {4, 2, false, false, {}},
           {0, 2, false, false, {"A", "B", "C"}},
           {4, 0, false, false, {"E", "F"}},
           {0, 0, false, false, {"A", "B", "C", "D", "E", "F"}},
       }) {
    SCOPED_TRACE(::testing::Message()
                 << c.start << ".." << c.end << " " << c.start_exclusive << c.end_exclusive);
    t.SetRangeStart();
    if (c.start) t.FieldByName("N").SetAsInteger(c.start);
    t.SetKeyExclusive(c.start_exclusive);
    t.SetRangeEnd();
    if (c.end) t.FieldByName("N").SetAsInteger(c.end);
    t.SetKeyExclusive(c.end_exclusive);
    t.Post();
    EXPECT_EQ(t.State(), RzvDataSetState::kBrowse);
    t.ApplyRange();
    EXPECT_TRUE(t.RangeApplied());
    EXPECT_EQ(t.RecordCount(), static_cast<int64_t>(c.names.size()));
    EXPECT_EQ(Names(t), c.names);
    t.Last();
    if (!c.names.empty()) {
      EXPECT_EQ(t.FieldByName("NAME").AsString(), c.names.back());
    }
  }
  // A filter and searches work inside the range.
  t.SetRange({Int(2)}, {Int(4)});
  t.SetFilter("NAME <> 'C'");
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), (Strings{"B", "D", "E"}));
  EXPECT_EQ(t.RecordCount(), 3);
  RzvVariant a;
  a.SetAsString("A");
  EXPECT_FALSE(t.Locate("NAME", {a}));
  t.SetFiltered(false);
  // An open start (never set) with an end only.
  t.CancelRange();
  t.SetRangeEnd();
  t.FieldByName("N").SetAsInteger(1);
  t.ApplyRange();
  EXPECT_EQ(Names(t), (Strings{"A"}));
  t.CancelRange();
  EXPECT_FALSE(t.RangeApplied());
  EXPECT_EQ(t.RecordCount(), 6);

  // A two-field index: the key covers the leading field only.
  t.SetIndexName("ByNName");
  t.SetRangeStart();
  t.FieldByName("N").SetAsInteger(2);
  t.SetKeyFieldCount(1);
  t.SetRangeEnd();
  t.FieldByName("N").SetAsInteger(2);
  EXPECT_EQ(t.KeyFieldCount(), 0);
  t.SetKeyFieldCount(1);
  t.ApplyRange();
  EXPECT_EQ(Names(t), (Strings{"B", "C"}));
  // Both fields: (2, "C") .. (3, "D").
  t.SetRange({Int(2), RzvVariant()}, {Int(3), RzvVariant()});
  EXPECT_EQ(Names(t), (Strings{"B", "C"}));  // NULL NAME sorts first: (2,NULL)..(3,NULL)
  RzvVariant c;
  c.SetAsString("C");
  RzvVariant d;
  d.SetAsString("D");
  t.SetRange({Int(2), c}, {Int(3), d});
  EXPECT_EQ(Names(t), (Strings{"C", "D"}));
}

TEST_F(RangeTest, SetKeyStateEditsTheKeyAndCancelRestoresIt) {
  RzvTable& t = Six();
  t.SetIndexName("ByN");
  t.SetRangeStart();
  EXPECT_EQ(t.State(), RzvDataSetState::kSetKey);
  EXPECT_TRUE(t.FieldByName("N").IsNull());  // a cleared key
  t.FieldByName("N").SetAsInteger(3);
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 3);  // reads show the key
  EXPECT_EQ(CodeOf([&] { t.FieldByName("NAME").SetAsString("x"); }), 20019);
  t.Post();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");  // the record again
  t.EditRangeStart();
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 3);
  t.FieldByName("N").SetAsInteger(5);
  t.SetKeyExclusive(true);
  t.Cancel();  // back to 3, inclusive
  t.ApplyRange();
  EXPECT_EQ(Names(t), (Strings{"D", "E", "F"}));
  // Outside set-key state the key settings are not reachable.
  EXPECT_EQ(CodeOf([&] { t.SetKeyExclusive(true); }), 10007);
  EXPECT_EQ(CodeOf([&] { t.FieldByName("N").SetAsInteger(1); }), 10007);
  // Moving leaves set-key state keeping the key.
  t.EditRangeEnd();
  t.FieldByName("N").SetAsInteger(4);
  t.First();
  EXPECT_EQ(t.State(), RzvDataSetState::kBrowse);
  t.ApplyRange();
  EXPECT_EQ(Names(t), (Strings{"D", "E"}));
  // A post inside the range that moves the record out: it stays current
  // until the next move, which goes on inside the range.
  t.First();
  t.Edit();
  t.FieldByName("N").SetAsInteger(9);
  t.Post();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "D");
  EXPECT_EQ(t.RecordCount(), 1);
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "E");
}

TEST_F(RangeTest, ARangeBelongsToItsIndex) {
  RzvTable& t = Six();
  t.SetIndexName("ByN");
  t.SetRange({Int(2)}, {Int(3)});
  EXPECT_EQ(t.RecordCount(), 3);
  // Adding an index keeps the order and the range; another index drops it.
  t.AddIndex("ByS", "S");
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetIndexName("ByName");
  EXPECT_FALSE(t.RangeApplied());
  EXPECT_EQ(t.RecordCount(), 6);
  // A field-name order: a key of all its fields is its one field, whatever
  // index serves it.
  t.SetIndexFieldNames("N");
  EXPECT_EQ(Names(t), (Strings{"A", "B", "C", "D", "E", "F"}));  // equal values both shown
  t.SetRange({Int(2)}, {Int(2)});
  EXPECT_EQ(Names(t), (Strings{"B", "C"}));
  t.SetIndexName("");
  EXPECT_EQ(CodeOf([&] { t.ApplyRange(); }), 30862);
  EXPECT_EQ(CodeOf([&] { t.SetRange({Int(1)}, {}); }), 30862);
  EXPECT_EQ(CodeOf([&] { t.SetRangeStart(); }), 0);
  t.Cancel();
  // Closing forgets the range.
  t.SetIndexName("ByN");
  t.SetRange({Int(5)}, {Int(5)});
  t.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 6);
}

class MasterDetailTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    RzvTable& m = Table("M");
    m.FieldDefs() = {Field("MK", D::kInteger), Field("TITLE", D::kString, 10)};
    m.IndexDefs() = {Index("ByMK", "MK", ixPrimary)};
    m.CreateTable();
    m.Open();
    for (int k : {1, 2, 3}) {
      m.Append();
      m.FieldByName("MK").SetAsInteger(k);
      m.FieldByName("TITLE").SetAsString("m" + std::to_string(k));
      m.Post();
    }
    m.SetIndexName("ByMK");
    RzvTable& d = Table("D");
    d.FieldDefs() = {Field("MK", D::kInteger), Field("ITEM", D::kString, 10)};
    d.IndexDefs() = {Index("ByMKItem", "MK;ITEM")};
    d.CreateTable();
    d.Open();
    for (auto [k, item] : std::vector<std::pair<int, const char*>>{
             {1, "a"}, {1, "b"}, {3, "c"}, {2, "d"}, {1, "e"}}) {
      d.Append();
      d.FieldByName("MK").SetAsInteger(k);
      d.FieldByName("ITEM").SetAsString(item);
      d.Post();
    }
    master_ = &m;
    detail_ = &d;
  }
  static Strings Items(RzvDataSet& d) {
    Strings out;
    for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName("ITEM").AsString());
    return out;
  }
  RzvTable* master_ = nullptr;
  RzvTable* detail_ = nullptr;
};

TEST_F(MasterDetailTest, TheDetailFollowsTheMastersCurrentRecord) {
  RzvTable& m = *master_;
  RzvTable& d = *detail_;
  d.SetIndexName("ByMKItem");
  d.SetMasterSource(&m);
  d.SetMasterFields("MK");
  m.First();
  EXPECT_EQ(Items(d), (Strings{"a", "b", "e"}));
  EXPECT_EQ(d.RecordCount(), 3);
  m.Next();
  EXPECT_EQ(Items(d), (Strings{"d"}));
  m.Last();
  EXPECT_EQ(Items(d), (Strings{"c"}));
  // A new detail record takes the master's value; a post that changes
  // nothing else adds a record to this master only.
  d.Append();
  EXPECT_EQ(d.FieldByName("MK").AsInteger(), 3);
  d.FieldByName("ITEM").SetAsString("f");
  d.Post();
  EXPECT_EQ(Items(d), (Strings{"c", "f"}));
  // The master's key changing under an edit moves the detail with it.
  m.First();
  m.Edit();
  m.FieldByName("MK").SetAsInteger(2);
  EXPECT_EQ(Items(d), (Strings{"d"}));
  m.Cancel();
  EXPECT_EQ(Items(d), (Strings{"a", "b", "e"}));
  // The link owns the range.
  EXPECT_EQ(CodeOf([&] { d.SetRange({Int(1)}, {Int(1)}); }), 30884);
  // No master record: nothing.
  m.Close();
  EXPECT_EQ(d.RecordCount(), 0);
  EXPECT_TRUE(d.Eof());
  m.Open();
  m.SetIndexName("ByMK");
  EXPECT_EQ(Items(d), (Strings{"a", "b", "e"}));
  // Unlinking shows everything.
  d.SetMasterSource(nullptr);
  EXPECT_EQ(d.RecordCount(), 6);
}

TEST_F(MasterDetailTest, LinkWithoutAnIndexOpeningLateCirclesAndAGoneMaster) {
  RzvTable& d = *detail_;
  d.Close();
  // No index of its own: ordered by the fields named like the master's.
  d.SetMasterSource(master_);
  d.SetMasterFields("MK");
  master_->Locate("MK", {Int(1)});
  d.Open();
  EXPECT_EQ(Items(d), (Strings{"a", "b", "e"}));
  EXPECT_THROW(master_->SetMasterSource(&d), RzvDatabaseError);
  EXPECT_THROW(d.SetMasterSource(&d), RzvDatabaseError);
  // An index whose leading field is not the link's count of fields.
  {
    auto m2 = std::make_unique<RzvTable>();
    m2->SetDatabaseName(db_->DatabaseName());
    m2->SetTableName("M");
    m2->Open();
    d.SetMasterSource(m2.get());
    EXPECT_EQ(Items(d), (Strings{"a", "b", "e"}));
    m2->Next();
    EXPECT_EQ(Items(d), (Strings{"d"}));
  }  // the master is gone: the detail shows everything
  EXPECT_EQ(d.MasterSource(), nullptr);
  EXPECT_EQ(d.RecordCount(), 5);
  d.SetMasterSource(master_);
  // More link fields than the detail's index has; the link stays as it was.
  d.SetIndexName("ByMKItem");
  master_->First();
  EXPECT_EQ(CodeOf([&] { d.SetMasterFields("MK;TITLE;MK"); }), 30887);
  EXPECT_EQ(d.MasterFields(), "MK");
  EXPECT_EQ(Items(d), (Strings{"a", "b", "e"}));
}

}  // namespace
}  // namespace rzv::testing
