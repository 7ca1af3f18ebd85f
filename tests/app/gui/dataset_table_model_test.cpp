// The grid model over a dataset: rows and columns of a small log in the
// table's order and filter, windowed reads, and following the application's
// dataset (edits, inserts, posts, deletes, moves) without moving it.
#include "app/gui/dataset_table_model.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "engine/query/dataset/field.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

using orv::OrvDataSetTableModel;
using orv::OrvGridColumn;

std::vector<OrvGridColumn> LogColumns() {
  return {{QStringLiteral("Name"), "NAME", {}},
          {QStringLiteral("N"), "N", {}},
          {QStringLiteral("Note"), "NOTE",
           [](const RzvField& f) { return QString::fromStdString("<" + f.AsString() + ">"); }},
          {QStringLiteral("Gone"), "NO_SUCH_FIELD", {}}};
}

// The model applies the dataset's changes from the event loop, as the view
// would see them.
void Settle() {
  QCoreApplication::processEvents();
}

class DataSetTableModelTest : public DatasetTest {
 protected:
  static QString Cell(const OrvDataSetTableModel& m, int row, int column) {
    Settle();
    return m.data(m.index(row, column)).toString();
  }
  static std::vector<QString> Column(const OrvDataSetTableModel& m, int column) {
    Settle();
    std::vector<QString> out;
    for (int r = 0; r < m.rowCount(); ++r) out.push_back(Cell(m, r, column));
    return out;
  }
};

using QStrings = std::vector<QString>;

TEST_F(DataSetTableModelTest, RowsAndColumnsFollowTheTablesOrderAndFilter) {
  RzvTable& t = LogTable({"C", "A", "B"}, {3, 1, 2});
  t.Edit();
  t.FieldByName("NOTE").SetAsString("first note");
  t.Post();
  OrvDataSetTableModel m(t, LogColumns());
  Settle();
  ASSERT_EQ(m.rowCount(), 3);
  ASSERT_EQ(m.columnCount(), 4);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(m.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Note"));
  EXPECT_EQ(Column(m, 0), (QStrings{"C", "A", "B"}));
  EXPECT_EQ(Column(m, 1), (QStrings{"3", "1", "2"}));
  EXPECT_EQ(Column(m, 2), (QStrings{"<first note>", "<>", "<>"}));
  EXPECT_EQ(Column(m, 3), (QStrings{"", "", ""}));  // unknown field: empty, no error
  EXPECT_FALSE(m.data(m.index(3, 0)).isValid());

  t.SetIndexName("ByName");
  EXPECT_EQ(Column(m, 0), (QStrings{"A", "B", "C"}));
  t.SetFilter("N >= 2");
  t.SetFiltered(true);
  EXPECT_EQ(Column(m, 0), (QStrings{"B", "C"}));
  t.SetFiltered(false);
  Settle();
  EXPECT_EQ(m.rowCount(), 3);

  t.Close();
  Settle();
  EXPECT_EQ(m.rowCount(), 0);
  t.Open();
  EXPECT_EQ(Column(m, 0), (QStrings{"A", "B", "C"}));
}

// Rows are read in windows of kWindowRows as the view asks for them; a
// window already read is served from the cache.
TEST_F(DataSetTableModelTest, ReadsOnlyTheWindowsThatAreShown) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "R%03d", i);
    names.push_back(name);
  }
  RzvTable& t = LogTable(names);
  OrvDataSetTableModel m(t, LogColumns());
  constexpr int w = OrvDataSetTableModel::kWindowRows;
  Settle();
  ASSERT_EQ(m.rowCount(), 300);
  EXPECT_EQ(m.WindowReads(), 0);
  EXPECT_EQ(Cell(m, 2 * w + 5, 0), QString::asprintf("R%03d", 2 * w + 5));
  EXPECT_EQ(m.WindowReads(), 1);
  for (int row : {2 * w, 3 * w - 1, 2 * w + 7}) {
    EXPECT_EQ(Cell(m, row, 0), QString::asprintf("R%03d", row));
  }
  EXPECT_EQ(m.WindowReads(), 1);
  for (int row : {0, w - 1, w, 299}) EXPECT_EQ(Cell(m, row, 0), QString::asprintf("R%03d", row));
  EXPECT_EQ(m.WindowReads(), 4);
  // Filtered: window starts count rows of the view, not of the table.
  t.SetFilter("NAME >= 'R100'");
  t.SetFiltered(true);
  Settle();
  ASSERT_EQ(m.rowCount(), 200);
  EXPECT_EQ(Cell(m, w + 1, 0), QString::asprintf("R%03d", 100 + w + 1));
  EXPECT_EQ(Cell(m, 199, 0), QStringLiteral("R299"));
}

TEST_F(DataSetTableModelTest, FollowsEditsInsertsAndDeletesWithoutMovingTheSource) {
  RzvTable& t = LogTable({"A", "B", "C"});
  OrvDataSetTableModel m(t, LogColumns());
  std::vector<int> moves;
  QObject::connect(&m, &OrvDataSetTableModel::CurrentRowChanged,
                   [&](int row) { moves.push_back(row); });
  Settle();
  EXPECT_EQ(m.CurrentRow(), 0);
  t.Next();
  Settle();
  EXPECT_EQ(m.CurrentRow(), 1);
  Settle();
  EXPECT_EQ(moves, (std::vector<int>{1}));

  // Painting every row leaves the dataset where it was, also mid-edit.
  t.Edit();
  t.FieldByName("NAME").SetAsString("Bx");
  EXPECT_EQ(Column(m, 0), (QStrings{"A", "Bx", "C"}));
  EXPECT_EQ(t.State(), RzvDataSetState::kEdit);
  EXPECT_EQ(t.RecNo(), 2);
  t.Post();
  EXPECT_EQ(Column(m, 0), (QStrings{"A", "Bx", "C"}));

  // An inserted record is one more row until it is posted.
  t.Append();
  Settle();
  EXPECT_EQ(m.rowCount(), 4);
  Settle();
  EXPECT_EQ(m.CurrentRow(), 3);
  t.FieldByName("NAME").SetAsString("D");
  EXPECT_EQ(Cell(m, 3, 0), QStringLiteral("D"));
  t.Cancel();
  Settle();
  EXPECT_EQ(m.rowCount(), 3);
  t.Append();
  t.FieldByName("NAME").SetAsString("D");
  t.Post();
  EXPECT_EQ(Column(m, 0), (QStrings{"A", "Bx", "C", "D"}));
  Settle();
  EXPECT_EQ(m.CurrentRow(), 3);

  // The view's selection moves the dataset; a pending edit is posted first.
  m.MoveSourceTo(0);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "A");
  t.Edit();
  t.FieldByName("NAME").SetAsString("A2");
  m.MoveSourceTo(2);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "C");
  Settle();
  EXPECT_EQ(m.CurrentRow(), 2);
  t.Delete();
  EXPECT_EQ(Column(m, 0), (QStrings{"A2", "Bx", "D"}));
  Settle();
  EXPECT_EQ(m.CurrentRow(), 2);
  Settle();
  EXPECT_EQ(m.headerData(2, Qt::Vertical).toString().isEmpty(), false);
  EXPECT_EQ(m.headerData(1, Qt::Vertical).toString(), QString());
}

// The application adds an index to the open log table when it upgrades an
// older file; the model's own reader must not stand in the way.
TEST_F(DataSetTableModelTest, AnIndexAddedToTheOpenTableWhileShown) {
  RzvTable& t = LogTable({"B", "A"}, {2, 1});
  OrvDataSetTableModel m(t, LogColumns());
  ASSERT_EQ(Cell(m, 0, 0), QStringLiteral("B"));
  ASSERT_NO_THROW(t.AddIndex("ByS", "S;NAME"));
  t.SetIndexName("ByS");
  EXPECT_EQ(Column(m, 0), (QStrings{"A", "B"}));
}

// A handler that edits and posts every record (the upgrade of an older
// file does) resets the model once, when control is back in the event
// loop, not once per post.
TEST_F(DataSetTableModelTest, AWalkThatPostsEveryRecordResetsTheModelOnce) {
  RzvTable& t = LogTable({"A", "B", "C", "D", "E", "F"});
  OrvDataSetTableModel m(t, LogColumns());
  QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
  for (t.First(); !t.Eof(); t.Next()) {
    t.Edit();
    t.FieldByName("N").SetAsInteger(7);
    t.Post();
  }
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(Column(m, 1), (QStrings{"7", "7", "7", "7", "7", "7"}));
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(m.CurrentRow(), 5);
}

}  // namespace
}  // namespace rzv::testing
