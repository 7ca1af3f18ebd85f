// The dataset over a table: navigation, filtered views that posts and
// deletes change, typed fields with range checks, the edit cycle and its
// engine errors, bookmarks, searches, memo fields and the observer.
#include "engine/query/dataset/dataset.h"

#include <gtest/gtest.h>

#include "engine/query/database/database_error.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

using Strings = std::vector<std::string>;

RzvVariant Text(const std::string& s) {
  RzvVariant v;
  v.SetAsString(s);
  return v;
}

RzvVariant Int(int64_t n) {
  RzvVariant v;
  v.SetAsLargeint(n);
  return v;
}

// The fixture's log table keeps insertion order C, A, B until an index is chosen. RecNo counts
// from 1 in the current order, so B is 2 once the ByName index applies.
TEST_F(DatasetTest, NavigationCountsAndRecNo) {
  RzvTable& t = LogTable({"C", "A", "B"});
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(Names(t), (Strings{"C", "A", "B"}));
  t.SetIndexName("ByName");
  EXPECT_EQ(Names(t), (Strings{"A", "B", "C"}));
  t.Last();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "C");
  t.Prior();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "B");
  EXPECT_EQ(t.RecNo(), 2);
  t.SetRecNo(1);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  // From A at RecNo 1, only two records follow, so MoveBy stops on C and returns the distance
  // actually moved (2), not the 5 asked for.
  EXPECT_EQ(t.MoveBy(5), 2);
  EXPECT_TRUE(t.Eof());
  // At the end the step back is taken and reported with its sign, so -1 means one record
  // backwards.
  EXPECT_EQ(t.MoveBy(-1), -1);
  t.Append();
  EXPECT_EQ(t.RecNo(), -1);  // inserting
  t.Cancel();
  t.Close();
  EXPECT_EQ(t.RecordCount(), 0);
}

// A post that takes the current record out of the filter keeps it current,
// so the next Next gives its successor, in natural and in index order.
TEST_F(DatasetTest, PostTakingTheRecordOutOfTheFilterThenNextGivesItsSuccessor) {
  // Every record must pass N = 1 at first, since taking only B out brings the count from five to
  // four.
  RzvTable& t = LogTable({"A", "B", "C", "D", "E"});
  // The empty index name is natural order, so both orders are checked with the same edits.
  for (const char* index : {"", "ByName"}) {
    SCOPED_TRACE(index);
    t.SetIndexName(index);
    t.SetFilter("N = 1");
    t.SetFiltered(true);
    ASSERT_TRUE(t.Locate("NAME", {Text("B")}));
    t.Edit();
    t.FieldByName("N").SetAsInteger(2);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 4);
    // B no longer matches the filter but is still current, so Next reaches C and Prior reaches A
    // without skipping any visible record.
    t.Next();
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "C");
    t.Prior();
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
    // Put it back for the next order.
    t.SetFiltered(false);
    ASSERT_TRUE(t.Locate("NAME", {Text("B")}));
    t.Edit();
    t.FieldByName("N").SetAsInteger(1);
    t.Post();
  }
}

TEST_F(DatasetTest, DeleteInAFilteredViewLandsOnTheNextVisibleRecord) {
  // With N = 1, 2, 1, 2, 1, the filter N = 1 leaves A, C and E visible.
  RzvTable& t = LogTable({"A", "B", "C", "D", "E"}, {1, 2, 1, 2, 1});
  t.SetFilter("N = 1");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 3);
  ASSERT_TRUE(t.Locate("NAME", {Text("C")}));
  // Deleting C moves to E, the next visible record, skipping D, which the filter hides.
  t.Delete();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "E");
  EXPECT_EQ(t.RecordCount(), 2);
  // The last visible record: back to the one before it.
  t.Delete();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  // A is now the only visible record, so it is both current and the last record, which sets Eof.
  EXPECT_TRUE(t.Eof());
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  t.SetFiltered(false);
  // Only the records the filter hid survive the three deletes.
  EXPECT_EQ(Names(t), (Strings{"B", "D"}));
}

TEST_F(DatasetTest, FilterSwitchesAndCallback) {
  RzvTable& t = LogTable({"A", "B", "C"}, {1, 2, 3});
  t.Last();
  t.SetFiltered(true);  // empty text: everything, from the first record
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  // Changing the text while filtered applies it at once and moves to the first record that passes,
  // B.
  t.SetFilter("N >= 2");
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "B");
  EXPECT_EQ(t.RecordCount(), 2);
  // The handler runs on top of the text: it never sees what the text hides.
  int seen = 0;
  // The handler is called with the dataset in the filter state. It can read fields of the record
  // being judged, but must not move.
  t.SetOnFilterRecord([&seen](RzvDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), RzvDataSetState::kFilter);
    EXPECT_GE(d.FieldByName("N").AsInteger(), 2);
    ++seen;
    accept = d.FieldByName("NAME").AsString() != "C";
  });
  // N >= 2 passes B and C, and the handler then rejects C.
  EXPECT_EQ(Names(t), (Strings{"B"}));
  EXPECT_GT(seen, 0);
  t.SetOnFilterRecord([](RzvDataSet&, bool&) { throw std::runtime_error("handler"); });
  EXPECT_EQ(t.RecordCount(), 2);  // judged by the preset
  // An empty function removes the handler, so only the text judges records again.
  t.SetOnFilterRecord({});
  // Comparison is case sensitive by default, so 'a' matches no NAME until foCaseInsensitive is
  // set.
  t.SetFilter("NAME = 'a'");
  EXPECT_EQ(t.RecordCount(), 0);
  t.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(t.RecordCount(), 1);
  t.SetFilterOptions(0);
  t.SetFilter("");
  // C is the last record in natural order, so only C gets the note that the memo filter looks for.
  t.Last();
  t.Edit();
  t.FieldByName("NOTE").SetAsString("a Weekly Meeting");
  t.Post();
  t.SetFilter("Upper([NOTE]) like '%MEETING%'");  // a memo through the BLOB storage
  EXPECT_EQ(Names(t), (Strings{"C"}));
  t.SetFilter("NAME = 'a'");
  t.SetFilterOptions(foCaseInsensitive);
  // A text that fails to parse throws and leaves the previous text and options in force. That is
  // why the case-insensitive match still counts one record.
  EXPECT_ANY_THROW(t.SetFilter("N = = 1"));
  EXPECT_EQ(t.Filter(), "NAME = 'a'");
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DatasetTest, EditAndPostOnAnEmptyTableAddsNoBlankRecord) {
  RzvTable& t = LogTable({});
  EXPECT_NO_THROW(t.Edit());
  EXPECT_NO_THROW(t.Post());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.State(), RzvDataSetState::kBrowse);
  // With a value written, the edit of the empty table stores it.
  t.Edit();
  t.FieldByName("NAME").SetAsString("X");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DatasetTest, AssignmentsAreRangeCheckedNotTruncated) {
  RzvTable& t = LogTable({"A"});
  RzvField& s = t.FieldByName("S");
  // Field writes outside the edit or insert state are refused with 10007 before any value is
  // checked.
  ExpectError([&] { s.SetAsInteger(5); }, 10007, "Dataset not in edit or insert mode");
  t.Edit();
  s.SetAsInteger(1234);
  struct Case {
    const char* field;
    RzvVariant value;
    int32_t code;
  };
  RzvVariant big_float;
  big_float.SetAsFloat(1e10);
  RzvVariant text_big;
  text_big.SetAsString("70000");
  // S takes -32768..32767, N refuses 1e10, and NAME holds 20 characters. A string holding a number
  // is checked against the same range as the number itself.
  for (const Case& c : std::vector<Case>{{"S", Int(70000), 30880},
                                         {"S", Int(-32769), 30880},
                                         {"S", text_big, 30880},
                                         {"N", big_float, 30880},
                                         {"NAME", Text(std::string(21, 'x')), 30881}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CodeOf([&] { t.FieldByName(c.field).SetValue(c.value); }), c.code);
  }
  EXPECT_EQ(s.AsInteger(), 1234);  // unchanged by the refused writes
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  RzvVariant f;
  f.SetAsFloat(3.6);
  // Floats are rounded, so 3.6 stores 4 rather than truncating to 3.
  s.SetValue(f);
  EXPECT_EQ(s.AsInteger(), 4);
  // The lower bound is inclusive: the text "-32768" converts and is stored.
  s.SetValue(Text("-32768"));
  EXPECT_EQ(s.AsInteger(), -32768);
  t.FieldByName("NAME").SetAsString(std::string(20, 'y'));
  t.Post();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), std::string(20, 'y'));
  EXPECT_EQ(s.AsInteger(), -32768);
}

TEST_F(DatasetTest, RefusedPostsRaiseEngineErrorsAndOnPostErrorIsBounded) {
  RzvTable& t = LogTable({"A"});
  t.Append();
  t.FieldByName("NAME").SetAsString("A");
  try {
    // Appending a second "A" breaks the unique constraint on NAME. The engine code (-8) and the
    // native code both appear in the message.
    t.Post();
    FAIL() << "duplicate posted";
  } catch (const RzvEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_STREQ(e.what(),
                 "Ruzuzuve Engine Error # -8 Constraint unique 'C_Unique$NAME' violated. Duplicate "
                 "found. - Native error: 30320");
  }
  EXPECT_EQ(t.State(), RzvDataSetState::kInsert);  // the entered values stay
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  int calls = 0;
  // A handler that asks for a retry on every failure is not called without limit. After
  // kMaxPostRetries calls, Post rethrows the engine error.
  t.OnPostError = [&](RzvDataSet&, const std::exception&, RzvDataAction& action) {
    ++calls;
    action = RzvDataAction::kRetry;
  };
  EXPECT_THROW(t.Post(), RzvEngineError);
  EXPECT_EQ(calls, RzvDataSet::kMaxPostRetries);
  // Abort ends Post without an exception and without storing, so the record stays in insert for a
  // corrected value.
  t.OnPostError = [](RzvDataSet&, const std::exception&, RzvDataAction& action) {
    action = RzvDataAction::kAbort;
  };
  EXPECT_NO_THROW(t.Post());
  EXPECT_EQ(t.State(), RzvDataSetState::kInsert);
  t.FieldByName("NAME").SetAsString("B");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 2);
  // Known codes append their text after the number. An unknown code leaves the text empty but
  // keeps the trailing space.
  EXPECT_EQ(RzvEngineError(-13).what(), std::string("Ruzuzuve Engine Error # -13 Table is locked"));
  EXPECT_EQ(RzvEngineError(-99).what(), std::string("Ruzuzuve Engine Error # -99 "));
}

TEST_F(DatasetTest, CancelRestoresAndReadOnlyRefuses) {
  RzvTable& t = LogTable({"A", "B"});
  t.Edit();
  t.FieldByName("NAME").SetAsString("Z");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  t.Close();
  // Read-only is set while closed and takes effect on the next Open. Each refused operation then
  // has its own code.
  t.SetReadOnly(true);
  t.Open();
  EXPECT_EQ(CodeOf([&] { t.Edit(); }), 10032);
  EXPECT_EQ(CodeOf([&] { t.Append(); }), 10077);
  EXPECT_EQ(CodeOf([&] { t.Delete(); }), 10069);
}

TEST_F(DatasetTest, BookmarksOrderAndValidity) {
  RzvTable& t = LogTable({"C", "A", "B"});
  t.SetIndexName("ByName");
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "C");  // the current record stays current
  t.First();
  const RzvBookmark a = t.GetBookmark();
  t.Last();
  const RzvBookmark c = t.GetBookmark();
  EXPECT_EQ(a.size(), 7u);
  // Bookmarks compare by the current index order: A sorts before C under ByName even though C was
  // inserted first.
  EXPECT_EQ(t.CompareBookmarks(a, c), -1);
  EXPECT_EQ(t.CompareBookmarks(c, a), 1);
  EXPECT_EQ(t.CompareBookmarks(a, a), 0);
  t.GotoBookmark(a);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  // After the delete, B is current, and A's bookmark no longer resolves. GotoBookmark then fails
  // with 10026 and does not move.
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(a));
  EXPECT_TRUE(t.BookmarkValid(c));
  EXPECT_EQ(CodeOf([&] { t.GotoBookmark(a); }), 10026);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "B");
}

TEST_F(DatasetTest, LocateLookupAndFind) {
  RzvTable& t = LogTable({"Apple", "Banana", "apricot"}, {1, 2, 3});
  // Field names are joined with ';', and the values follow in the same order.
  EXPECT_TRUE(t.Locate("NAME;N", {Text("Banana"), Int(2)}));
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(t.Locate("NAME", {Text("Cherry")}));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Banana");  // stays
  // With both options, "AP" matches any NAME starting with ap in any case. Apple comes before
  // apricot in natural order, so Apple is found.
  EXPECT_TRUE(t.Locate("NAME", {Text("AP")}, loCaseInsensitive | loPartialKey));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Apple");
  // Two field names with one value is refused with 30112.
  EXPECT_EQ(CodeOf([&] { t.Locate("NAME;N", {Text("x")}); }), 30112);
  // One value comes back per result field, in the order of the names given.
  const std::vector<RzvVariant> found = t.Lookup("N", {Int(3)}, "NAME;N");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].AsString(), "apricot");
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Apple");  // Lookup does not move
  EXPECT_TRUE(t.Lookup("N", {Int(9)}, "NAME")[0].IsNull());
  // The filter is set but not switched on, so the Find calls use it as a search while the view
  // keeps all three records.
  t.SetFilter("N >= 2");
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Banana");
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "apricot");
  EXPECT_FALSE(t.FindNext());
  EXPECT_TRUE(t.FindLast());
  EXPECT_TRUE(t.FindPrior());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Banana");
  EXPECT_EQ(t.RecordCount(), 3);  // the search filtered nothing
  t.Close();
  // Locate on a closed dataset is refused with 10271 rather than returning false.
  EXPECT_EQ(CodeOf([&] { t.Locate("NAME", {Text("x")}); }), 10271);
}

TEST_F(DatasetTest, MemoFieldsThroughBlobStreams) {
  RzvTable& t = LogTable({"A"});
  const std::string long_note(100000, 'n');
  t.Edit();
  t.FieldByName("NOTE").SetAsString(long_note);
  t.Post();
  t.Edit();
  t.FieldByName("NOTE").SetAsString("dropped");
  // Cancel must drop the unposted memo, so after reopening the first record still shows the long
  // note.
  t.Cancel();
  t.Append();
  t.FieldByName("NAME").SetAsString("B");
  t.FieldByName("NOTE").SetAsString("short");
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), long_note);
  t.Next();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "short");
  t.Edit();
  // Clearing the memo and posting stores a null, not an empty string.
  t.FieldByName("NOTE").Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
}

// Collects every observer callback so the test can check their order and count afterwards.
class Recorder : public RzvDataSetObserver {
 public:
  void StateChanged(RzvDataSet& d) override { states.push_back(d.State()); }
  void DataChanged(RzvDataSet&, int field_no) override { fields.push_back(field_no); }
  void Scrolled(RzvDataSet&) override { ++scrolls; }
  std::vector<RzvDataSetState> states;
  std::vector<int> fields;
  int scrolls = 0;
};

TEST_F(DatasetTest, ObserverSeesStatesDataAndScrolls) {
  RzvTable& t = LogTable({"A", "B"});
  t.Close();
  Recorder r;
  // The observer is added while closed so that Open's change to browse is recorded as the first
  // state.
  t.AddObserver(&r);
  std::vector<std::string> events;
  t.BeforePost = [&](RzvDataSet&) { events.push_back("BeforePost"); };
  t.AfterPost = [&](RzvDataSet&) { events.push_back("AfterPost"); };
  t.Open();
  t.Next();
  t.Edit();
  t.FieldByName("N").SetAsInteger(7);
  t.Post();
  t.RemoveObserver(&r);
  // This Next comes after RemoveObserver and is not counted, so the one scroll recorded is the
  // earlier Next.
  t.Next();
  using S = RzvDataSetState;
  EXPECT_EQ(r.states, (std::vector<S>{S::kBrowse, S::kEdit, S::kBrowse}));
  EXPECT_EQ(r.scrolls, 1);
  EXPECT_NE(std::find(r.fields.begin(), r.fields.end(), 1), r.fields.end());
  // One post fires each event exactly once, with BeforePost first.
  EXPECT_EQ(events, (Strings{"BeforePost", "AfterPost"}));
}

TEST_F(DatasetTest, BufferRingHoldsTheFollowingRecords) {
  RzvTable& t = LogTable({"A", "B", "C"});
  // The ring holds the current record and those after it, up to the buffer count. On the first of
  // three records that is two.
  t.SetBufferCount(2);
  EXPECT_EQ(t.RingRecordCount(), 2);
  t.Last();
  // On the last record nothing follows, so only one record is buffered.
  EXPECT_EQ(t.RingRecordCount(), 1);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "C");
  t.Prior();
  EXPECT_EQ(t.RingRecordCount(), 2);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "B");  // the ring left the position alone
}

}  // namespace
}  // namespace rzv::testing
