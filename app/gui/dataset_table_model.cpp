/*
 * Implements the windowed table model. Reload counts the records through a short-lived reader and
 * resets the model. data() serves cells from cached windows, which WindowOf fills through a reader
 * positioned at the window's first record, or from the source itself for the row being edited.
 * Observer callbacks only set flags and queue a single Sync. Sync either reloads, when the view
 * signature changed or the source closed, or only recomputes the current row.
 */
#include "app/gui/dataset_table_model.h"

#include <algorithm>
#include <limits>

#include <QMetaObject>

#include "app/gui/ansi_text.h"
#include "engine/query/database/database.h"
#include "engine/query/dataset/field.h"
#include "engine/query/dataset/table.h"

namespace orv {

using rzv::RzvDataSet;
using rzv::RzvDataSetState;
using rzv::RzvTable;

OrvDataSetTableModel::OrvDataSetTableModel(RzvTable& source, std::vector<OrvGridColumn> columns,
                                           QObject* parent)
    : QAbstractTableModel(parent), source_(source), columns_(std::move(columns)) {
  source_.AddObserver(this);
  Reload();
}

OrvDataSetTableModel::~OrvDataSetTableModel() {
  source_.RemoveObserver(this);
  CloseReader();
}

int OrvDataSetTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // An insert adds one row after the counted records; UpdateCurrentRow points current_row_ at that
  // extra row.
  return rows_ + (inserting_ ? 1 : 0);
}

int OrvDataSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant OrvDataSetTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) return {};
    return columns_[static_cast<size_t>(section)].title;
  }
  // The row indicator: the current record is marked as a data grid does.
  return section == current_row_ ? QStringLiteral("\u25B6") : QString();
}

bool OrvDataSetTableModel::SourceEditing() const {
  const RzvDataSetState s = source_.State();
  return s == RzvDataSetState::kEdit || s == RzvDataSetState::kInsert;
}

QVariant OrvDataSetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Rows of several lines (the week view) read from the top.
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const int row = index.row();
  const int column = index.column();
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
  // The row in edit or insert state is read live from the source's buffer; this also covers the
  // extra insert row, which no window holds.
  if (row == current_row_ && SourceEditing()) return CellText(source_, column);
  const Window& w = WindowOf(row);
  const int at = row - w.first_row;
  if (at < 0 || at >= static_cast<int>(w.rows.size())) return {};
  return w.rows[static_cast<size_t>(at)][static_cast<size_t>(column)];
}

QString OrvDataSetTableModel::CellText(RzvDataSet& dataset, int column) const {
  const OrvGridColumn& c = columns_[static_cast<size_t>(column)];
  rzv::RzvField* field = dataset.FindField(c.field);
  if (!field) return {};
  try {
    return c.format ? c.format(*field) : FromAnsi(field->AsString());
  } catch (const std::exception&) {
    // A value the engine cannot read is shown empty rather than ending the
    // paint; the record's own operations report the error.
    return {};
  }
}

const OrvDataSetTableModel::Window& OrvDataSetTableModel::WindowOf(int row) const {
  // Windows start at multiples of kWindowRows: row 130 falls in the window starting at 128 (130 -
  // 130 % 64), as its entry 2.
  const int first = row - row % kWindowRows;
  auto hit = std::find_if(windows_.begin(), windows_.end(),
                          [&](const Window& w) { return w.first_row == first; });
  if (hit != windows_.end()) {
    // A hit is moved to the front, keeping the list in most-recently-used order so that pop_back
    // drops the oldest window.
    windows_.splice(windows_.begin(), windows_, hit);
    return windows_.front();
  }
  Window w;
  w.first_row = first;
  ++window_reads_;
  if (OpenReader()) {
    try {
      if (first == 0) {
        reader_->First();
      } else {
        // Record numbers are 1-based, so the window starting at row 128 begins at record 129.
        reader_->SetRecNo(first + 1);
      }
      while (!reader_->IsEmpty() && static_cast<int>(w.rows.size()) < kWindowRows) {
        std::vector<QString> cells;
        cells.reserve(columns_.size());
        for (int c = 0; c < columnCount(); ++c) cells.push_back(CellText(*reader_, c));
        w.rows.push_back(std::move(cells));
        reader_->Next();
        // The loop stops at the end of the data, so the last window can hold fewer than
        // kWindowRows rows; data() returns an empty value for rows past those read.
        if (reader_->Eof()) break;
      }
    } catch (const std::exception&) {
      // The rows read so far are kept; the rest of the window stays empty.
    }
    CloseReader();
  }
  windows_.push_front(std::move(w));
  if (static_cast<int>(windows_.size()) > kCachedWindows) windows_.pop_back();
  return windows_.front();
}

std::string OrvDataSetTableModel::ViewSignature() const {
  std::string s = source_.TableName();
  // The settings are joined with a '\x1f' separator so that neighbouring values cannot run
  // together; a change in any of them makes Sync reload.
  for (const std::string* part : {&source_.IndexName(), &source_.IndexFieldNames(),
                                  &source_.Filter(), &source_.DatabaseName()}) {
    s += '\x1f';
    s += *part;
  }
  s += source_.Filtered() ? "\x1f"
                            "1"
                          : "\x1f"
                            "0";
  s += std::to_string(source_.FilterOptions());
  return s;
}

void OrvDataSetTableModel::CloseReader() const {
  if (!reader_) return;
  try {
    reader_->Close();
  } catch (const std::exception&) {
  }
}

bool OrvDataSetTableModel::OpenReader() const {
  if (!source_.Active() || !source_.Database()) return false;
  // A fresh object each time: the source's settings apply in one go, in
  // the order a closed table takes them.
  rzv::RzvDatabase& db = *source_.Database();
  reader_ = std::make_unique<RzvTable>(db.Owner());
  reader_->SetSessionName(source_.SessionName());
  reader_->SetDatabaseName(db.DatabaseName());
  reader_->SetTableName(source_.TableName());
  // Index field names take precedence over a named index; only one of the two is passed to the
  // reader.
  if (!source_.IndexFieldNames().empty()) {
    reader_->SetIndexFieldNames(source_.IndexFieldNames());
  } else {
    reader_->SetIndexName(source_.IndexName());
  }
  reader_->SetFilterOptions(source_.FilterOptions());
  reader_->SetOnFilterRecord(source_.OnFilterRecord());
  reader_->SetFilter(source_.Filter());
  reader_->SetFiltered(source_.Filtered());
  reader_->SetReadOnly(true);
  try {
    reader_->Open();
  } catch (const std::exception&) {
    // A failed open leaves no reader, so the caller sees false and its count or window stays
    // empty.
    reader_.reset();
    return false;
  }
  return true;
}

void OrvDataSetTableModel::Reload() {
  beginResetModel();
  windows_.clear();
  rows_ = 0;
  inserting_ = source_.State() == RzvDataSetState::kInsert;
  signature_ = source_.Active() ? ViewSignature() : std::string();
  if (OpenReader()) {
    try {
      const int64_t n = reader_->RecordCount();
      // The count is capped one below INT_MAX so that adding the insert row in rowCount cannot
      // overflow int.
      rows_ = static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max() - 1));
    } catch (const std::exception&) {
    }
    CloseReader();
  }
  endResetModel();
  // The current row is recomputed after the reset, since a changed rows_ can change which record
  // numbers are in range.
  UpdateCurrentRow();
}

void OrvDataSetTableModel::UpdateCurrentRow() {
  int row = -1;
  if (source_.Active()) {
    if (source_.State() == RzvDataSetState::kInsert) {
      row = rows_;
    } else if (!source_.IsEmpty()) {
      const int64_t rec_no = source_.RecNo();
      // RecNo is 1-based; a record number outside 1..rows_ leaves no current row.
      if (rec_no > 0 && rec_no <= rows_) row = static_cast<int>(rec_no - 1);
    }
  }
  if (row == current_row_) return;
  const int previous = current_row_;
  current_row_ = row;
  if (previous >= 0) emit headerDataChanged(Qt::Vertical, previous, previous);
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  emit CurrentRowChanged(row);
}

void OrvDataSetTableModel::MoveSourceTo(int row) {
  // Gathered source changes are applied first, so rows_ and current_row_ match the source before
  // the target row is checked.
  Sync();
  if (row < 0 || row >= rows_ || !source_.Active()) return;
  if (SourceEditing()) {
    // A pending edit is posted even when row is already current, and the source is then set to
    // that record again.
    source_.Post();
  } else if (row == current_row_) {
    return;
  }
  source_.SetRecNo(row + 1);
}

void OrvDataSetTableModel::ScheduleSync() {
  if (sync_pending_) return;
  sync_pending_ = true;
  QMetaObject::invokeMethod(
      this, [this] { Sync(); }, Qt::QueuedConnection);
}

void OrvDataSetTableModel::Sync() {
  // A direct Sync() with nothing pending does nothing, so the queued call that follows an earlier
  // direct Sync finds the flag cleared and returns.
  if (!sync_pending_) return;
  sync_pending_ = false;
  // A closed source whose rows are still shown also forces a reset, so the grid empties.
  const bool reset = reset_needed_ || (source_.Active() && ViewSignature() != signature_) ||
                     (!source_.Active() && rows_ > 0);
  reset_needed_ = false;
  if (reset) {
    Reload();
  } else {
    UpdateCurrentRow();
  }
}

void OrvDataSetTableModel::StateChanged(RzvDataSet& dataset) {
  (void)dataset;
  if (!source_.Active()) reset_needed_ = true;
  // Entering edit state repaints the current row, so its cells switch from cached text to the live
  // buffer.
  if (source_.State() == RzvDataSetState::kEdit && current_row_ >= 0 && current_row_ < rows_) {
    emit dataChanged(index(current_row_, 0), index(current_row_, columnCount() - 1));
  }
  ScheduleSync();
}

void OrvDataSetTableModel::DataChanged(RzvDataSet& dataset, int field_no) {
  (void)dataset;
  // A negative field number means the whole record changed and is treated as a reset; a single
  // field only repaints the current row, which may be the insert row.
  if (field_no < 0) {
    reset_needed_ = true;
    ScheduleSync();
    return;
  }
  if (current_row_ >= 0 && current_row_ < rowCount()) {
    emit dataChanged(index(current_row_, 0), index(current_row_, columnCount() - 1));
  }
}

void OrvDataSetTableModel::Scrolled(RzvDataSet& dataset) {
  (void)dataset;
  ScheduleSync();
}

}  // namespace orv
