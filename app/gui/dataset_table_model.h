// OrvDataSetTableModel: a Qt table model over an application table (an
// RzvTable such as the log table OVN), so a QTableView shows the records of
// the table's present view (its index order and filter) without the widget
// knowing the engine.
//
// The model never moves the application's dataset to paint: rows are read
// in windows of kWindowRows records through a second dataset object (the
// reader) on the same table and database object, in the source's index and
// filter. The reader is open only for the length of one read, so the
// application may add indexes, empty or delete the table, or disconnect the
// database between paints as if no grid were there. At most kCachedWindows windows are held; a row
// outside them costs one positioned read of its window. The source's current record in edit or
// insert state is shown from the source itself, so typed values appear before they are posted; an
// inserted record is shown as one more row after the view.
//
// The source is followed through RzvDataSetObserver: a re-read of its
// buffers (open, post, delete, cancel, refresh) or a changed index or
// filter resets the model; a scroll reports the new current row; a changed
// field repaints the current row. Resets and moves are gathered and applied
// once control returns to the event loop (or at Sync()), so a handler that
// walks or posts every record of the log costs one recount, not one per
// record: the dataset layer has no DisableControls, and this stands in for
// it. Called from the GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/dataset/dataset.h"

namespace rzv {
class RzvField;
class RzvTable;
}  // namespace rzv

namespace orv {

struct OrvGridColumn {
  QString title;
  std::string field;
  // Display text of the field's value; empty: the field's own text.
  std::function<QString(const rzv::RzvField&)> format;
};

class OrvDataSetTableModel : public QAbstractTableModel, private rzv::RzvDataSetObserver {
  Q_OBJECT

 public:
  static constexpr int kWindowRows = 64;
  static constexpr int kCachedWindows = 4;

  OrvDataSetTableModel(rzv::RzvTable& source, std::vector<OrvGridColumn> columns,
                       QObject* parent = nullptr);
  ~OrvDataSetTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Row of the source's current record; -1 when it has none.
  int CurrentRow() const { return current_row_; }
  // Makes row the source's current record; a pending edit is posted first,
  // as a data grid does when the user leaves a row.
  void MoveSourceTo(int row);
  // Re-reads the source's view: row count, order, filter; drops the cache.
  void Reload();
  // Applies the changes of the source gathered since the last one now.
  void Sync();
  // Windows read from the table so far (for tests of the windowing).
  int64_t WindowReads() const { return window_reads_; }

 signals:
  void CurrentRowChanged(int row);

 private:
  struct Window {
    int first_row = 0;
    std::vector<std::vector<QString>> rows;
  };

  void StateChanged(rzv::RzvDataSet& dataset) override;
  void DataChanged(rzv::RzvDataSet& dataset, int field_no) override;
  void Scrolled(rzv::RzvDataSet& dataset) override;

  // The source's view settings, to see a changed order or filter.
  std::string ViewSignature() const;
  // Opens a reader in the source's present view; false when the source is
  // closed or the table cannot be opened.
  bool OpenReader() const;
  void CloseReader() const;
  const Window& WindowOf(int row) const;
  QString CellText(rzv::RzvDataSet& dataset, int column) const;
  bool SourceEditing() const;
  void ScheduleSync();
  void UpdateCurrentRow();

  rzv::RzvTable& source_;
  std::vector<OrvGridColumn> columns_;
  mutable std::unique_ptr<rzv::RzvTable> reader_;
  std::string signature_;  // the view the rows were counted in
  int rows_ = 0;
  bool inserting_ = false;  // an inserted record shown after the view
  bool sync_pending_ = false;
  bool reset_needed_ = false;
  int current_row_ = -1;
  mutable std::list<Window> windows_;  // most recently used first
  mutable int64_t window_reads_ = 0;
};

}  // namespace orv
