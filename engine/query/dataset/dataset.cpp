/*
 * Implements a record-at-a-time dataset over a local cursor. Opening attaches a cursor and builds
 * one field object per projected column. The current record is held in the active buffer, with a
 * ring of buffers holding the records that follow it. Navigation, searches and bookmark moves go
 * through Scroll, which fires the scroll events, refills the ring and tells observers. Editing
 * copies the active buffer into the cursor's record buffer for BeginEdit, PostRecord or
 * DeleteCurrentRecord, and error events may retry each a bounded number of times. The state field
 * decides which record field reads and writes address: the active record, a key buffer or a filter
 * candidate.
 */
#include "engine/query/dataset/dataset.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/query/database/database.h"
#include "engine/query/database/database_error.h"
#include "engine/query/database/session.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/blobs/local_blob_stream.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/memory_tables/volatile_table_data.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/search/filter_parser.h"
#include "engine/table/table_data/disk_table_data.h"

namespace rzv {

namespace {

bool IsEditState(RzvDataSetState s) {
  return s == RzvDataSetState::kEdit || s == RzvDataSetState::kInsert;
}

// Splits on both ';' and ',' and trims spaces only, not other whitespace; empty pieces are
// dropped, so "A;, B ;" yields A and B, and an empty string yields nothing.
std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  std::string current;
  for (char c : names) {
    if (c == ';' || c == ',') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(current);
  for (std::string& n : out) {
    const size_t b = n.find_first_not_of(' ');
    const size_t e = n.find_last_not_of(' ');
    n = b == std::string::npos ? std::string() : n.substr(b, e - b + 1);
  }
  std::erase_if(out, [](const std::string& n) { return n.empty(); });
  return out;
}

// Only a disk table gives a BLOB manager; anything else gives null, and callers then try the
// volatile store.
RzvBaseBlobManager* BlobsOf(RzvLocalCursor& cursor) {
  RzvTableData* table = cursor.Table();
  if (table && table->Kind() == RzvTableKind::kDisk) {
    return &static_cast<RzvDiskTableData*>(table)->Blobs();
  }
  return nullptr;
}

// Memory and temporary tables keep BLOB values in their own store, reached
// through whole values instead of the disk tables' streams.
RzvVolatileTableData* VolatileOf(RzvLocalCursor& cursor) {
  return dynamic_cast<RzvVolatileTableData*>(cursor.Table());
}

// Used on paths that found no disk BLOB manager; a table that is neither disk nor volatile is
// reported as a cursor that is not open.
RzvVolatileTableData& RequireVolatile(RzvLocalCursor& cursor) {
  RzvVolatileTableData* table = VolatileOf(cursor);
  if (!table) {
    throw RzvException::Format(30856, "Cursor on table '%s' is not open", cursor.TableName());
  }
  return *table;
}

}  // namespace

RzvDataSet::RzvDataSet(const void* owner) : owner_(owner) {
  RzvEngineStartup();
}

RzvDataSet::~RzvDataSet() {
  // Each notification loop walks a copy of the list, so an observer may remove itself during its
  // callback without breaking the loop.
  for (RzvDataSetObserver* o : std::vector<RzvDataSetObserver*>(observers_)) {
    o->DataSetDestroyed(*this);
  }
}

// ---------------------------------------------------------------------------
// Properties

void RzvDataSet::CheckInactive() const {
  if (Active()) throw RzvException(30141, "Cannot perform this operation on an open dataset");
}

void RzvDataSet::CheckActive() const {
  if (!Active() || !cursor_) throw RzvException(10029, "Dataset is not opened");
}

void RzvDataSet::SetDatabaseName(std::string_view name) {
  if (name == database_name_) return;
  CheckInactive();
  database_name_ = name;
  // A name the table list treats as the same as MEMORY sets in_memory_; any other name clears it.
  in_memory_ = RzvTableList::SameName(name, "MEMORY");
}

void RzvDataSet::SetSessionName(std::string_view name) {
  if (name == session_name_) return;
  CheckInactive();
  session_name_ = name;
}

void RzvDataSet::SetInMemory(bool v) {
  CheckInactive();
  in_memory_ = v;
  // Turning in-memory off leaves the database name as MEMORY.
  if (v) database_name_ = "MEMORY";
}

void RzvDataSet::SetReadOnly(bool v) {
  CheckInactive();
  read_only_ = v;
}

void RzvDataSet::SetActive(bool active) {
  if (active) {
    Open();
  } else {
    Close();
  }
}

void RzvDataSet::AddObserver(RzvDataSetObserver* observer) {
  // Duplicate registrations are ignored, so each observer gets each notification once.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void RzvDataSet::RemoveObserver(RzvDataSetObserver* observer) {
  std::erase(observers_, observer);
}

void RzvDataSet::SetState(RzvDataSetState state) {
  // Observers hear only of real state changes.
  if (state == state_) return;
  state_ = state;
  for (RzvDataSetObserver* o : std::vector<RzvDataSetObserver*>(observers_)) o->StateChanged(*this);
}

void RzvDataSet::NotifyDataChanged(int field_no) {
  for (RzvDataSetObserver* o : std::vector<RzvDataSetObserver*>(observers_)) {
    o->DataChanged(*this, field_no);
  }
}

void RzvDataSet::NotifyScrolled() {
  for (RzvDataSetObserver* o : std::vector<RzvDataSetObserver*>(observers_)) o->Scrolled(*this);
}

RzvLocalCursor& RzvDataSet::Cursor() {
  CheckActive();
  return *cursor_;
}

// ---------------------------------------------------------------------------
// Database

RzvDatabase& RzvDataSet::AttachDatabase() {
  // The session is found by name and the database opened for owner_; the dataset registers with
  // the database before database_ is set.
  if (database_name_.empty()) throw RzvDatabaseError("DatabaseName property is blank");
  RzvSession& session = RzvSessionList::Find(session_name_);
  RzvDatabase& db = session.OpenDatabase(database_name_, owner_);
  db.Attach(*this);
  database_ = &db;
  return db;
}

void RzvDataSet::DetachDatabase() {
  // database_ is cleared before Detach, so anything Detach calls back into already sees the
  // dataset detached.
  RzvDatabase* db = database_;
  database_ = nullptr;
  if (db) db->Detach(*this);
}

// ---------------------------------------------------------------------------
// Open and close

void RzvDataSet::Open() {
  if (Active()) return;
  if (BeforeOpen) BeforeOpen(*this);
  try {
    // The order matters: fields need the cursor's projection, the buffers need its record size,
    // and the filter is installed before the first read so the first record shown already passes
    // it.
    cursor_ = &OpenCursor();
    CreateFields();
    active_.assign(static_cast<size_t>(cursor_->DatasetRecordSize()), 0);
    ring_.assign(static_cast<size_t>(buffer_count_), active_);
    InstallFilter();
    AfterCursorOpen();
    state_ = RzvDataSetState::kBrowse;
    cursor_->First();
    // On a non-empty view the dataset stands on the first record with bof_ set; an empty view sets
    // both flags and puts the cursor back before the first record.
    if (cursor_->GetRecord(grmNext, active_.data()) == grOK) {
      bof_ = true;
      eof_ = false;
    } else {
      cursor_->First();
      bof_ = eof_ = true;
    }
    FillRing();
  } catch (...) {
    // A failure undoes the partial open; cursor_ is nulled before CloseCursor, so the dataset has
    // no cursor even if closing throws, and the original error is rethrown.
    state_ = RzvDataSetState::kInactive;
    fields_.clear();
    filter_expression_.reset();
    if (cursor_) {
      cursor_ = nullptr;
      try {
        CloseCursor();
      } catch (...) {
      }
    }
    throw;
  }
  // state_ was set to browse directly during the open, so it is reset here to let SetState see a
  // change and notify observers.
  state_ = RzvDataSetState::kInactive;
  SetState(RzvDataSetState::kBrowse);
  if (AfterOpen) AfterOpen(*this);
  NotifyDataChanged(-1);
}

void RzvDataSet::Close() {
  if (!Active()) return;
  if (BeforeClose) BeforeClose(*this);
  // Cancel needs the cursor, so a pending edit is dropped while the cursor is still open.
  if (IsEditState(state_)) {
    try {
      Cancel();
    } catch (...) {  // closing goes on; the edit is dropped either way
    }
  }
  fields_.clear();
  filter_expression_.reset();
  // cursor_ is cleared before SetState and CloseCursor, so observers already see a dataset with no
  // cursor.
  cursor_ = nullptr;
  bof_ = eof_ = true;
  ring_records_ = 0;
  SetState(RzvDataSetState::kInactive);
  CloseCursor();
  if (AfterClose) AfterClose(*this);
}

// Dataset field i maps to the cursor's projected column i, whose definition is the table field
// TableFieldNo(i); later reads and writes use that table number.
void RzvDataSet::CreateFields() {
  fields_.clear();
  const RzvFieldDefs& projected = cursor_->Fields();
  for (int i = 0; i < projected.Count(); ++i) {
    const int table_no = cursor_->TableFieldNo(i);
    fields_.push_back(
        std::make_unique<RzvField>(*this, i, table_no, cursor_->TableFields().Item(table_no)));
  }
}

int RzvDataSet::WorkingSize() const {
  return cursor_ ? cursor_->WorkingRecordSize() : 0;
}

// ---------------------------------------------------------------------------
// Filters

std::unique_ptr<RzvSearchExpression> RzvDataSet::ParseFilterText() {
  // An empty filter text gives null, which Search treats as accepting every record.
  if (filter_.empty()) return nullptr;
  auto expression =
      RzvParseFilter(filter_, cursor_->TableFields(), (filter_options_ & foCaseInsensitive) != 0,
                     (filter_options_ & foNoPartialCompare) == 0);
  // Memo fields hold only a reference in the record: their text comes
  // through the table's BLOB storage.
  expression->SetBlobReader([this](const uint8_t* record, int32_t field_no, RzvVariant& value) {
    value = ReadValue(field_no, record);
  });
  return expression;
}

// state_ and filter_record_ are saved and restored around the handler, so nested calls leave the
// dataset as they found it; the handler starts from accept = true.
bool RzvDataSet::AcceptRecord(const uint8_t* record) {
  if (!on_filter_record_) return true;
  // The handler reads fields of the candidate through the filter state.
  const RzvDataSetState state = state_;
  const uint8_t* previous = filter_record_;
  state_ = RzvDataSetState::kFilter;
  filter_record_ = record;
  bool accept = true;
  try {
    on_filter_record_(*this, accept);
  } catch (...) {
    // The application's default handler shows the error; the record is
    // judged by the preset.
    accept = true;
  }
  state_ = state;
  filter_record_ = previous;
  return accept;
}

void RzvDataSet::InstallFilter() {
  if (!cursor_) return;
  // The text goes to the cursor, which narrows the view through an index
  // where one serves it; OnFilterRecord runs as the cursor's callback on
  // the records the text lets through.
  filter_expression_.reset();
  // The text goes to the cursor only while filtering is on; with filtering off, the cursor's
  // filter and callback are both cleared and Search tests the text itself.
  if (filtered_ && !filter_.empty()) {
    cursor_->SetFilter(filter_, (filter_options_ & foCaseInsensitive) != 0,
                       (filter_options_ & foNoPartialCompare) == 0);
  } else {
    cursor_->ClearFilter();
  }
  if (filtered_ && on_filter_record_) {
    cursor_->SetFilterCallback([this](const uint8_t* record) { return AcceptRecord(record); });
  } else {
    cursor_->SetFilterCallback({});
  }
}

void RzvDataSet::SetFilter(std::string_view text) {
  if (text == filter_) return;
  if (Active()) CheckBrowseMode();
  // If the cursor rejects the new text, the previous text is restored and reinstalled before the
  // error propagates, so the cursor keeps a filter it accepted.
  const std::string previous = filter_;
  filter_ = text;
  if (Active() && filtered_) {
    try {
      InstallFilter();
    } catch (...) {
      filter_ = previous;
      InstallFilter();
      throw;
    }
    // A changed filter moves the dataset to the first record of the new view; while inactive, the
    // text is only stored.
    First();
  }
}

void RzvDataSet::SetFiltered(bool v) {
  if (v == filtered_) return;
  if (Active()) CheckBrowseMode();
  filtered_ = v;
  if (Active()) {
    try {
      InstallFilter();
    } catch (...) {
      // As in SetFilter, the old on/off state is restored and reinstalled when installation fails.
      filtered_ = !v;
      InstallFilter();
      throw;
    }
    First();
  }
}

void RzvDataSet::SetFilterOptions(uint32_t v) {
  if (v == filter_options_) return;
  if (Active()) CheckBrowseMode();
  filter_options_ = v;
  if (Active() && filtered_) {
    InstallFilter();
    First();
  }
}

void RzvDataSet::SetOnFilterRecord(RzvFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  // While inactive, the handler is only stored; InstallFilter at open passes it to the cursor.
  on_filter_record_ = std::move(handler);
  if (Active() && filtered_) {
    InstallFilter();
    First();
  }
}

// ---------------------------------------------------------------------------
// Navigation

uint8_t* RzvDataSet::ActiveRecord() {
  // The writable record is the key buffer in set-key state, else the active buffer; a filter
  // candidate is never handed out for writing.
  if (state_ == RzvDataSetState::kSetKey && key_record_) return key_record_;
  return active_.empty() ? nullptr : active_.data();
}

// Reads see the filter candidate during OnFilterRecord, the key buffer in set-key state, and null
// when closed or browsing an empty view, so ReadBlob returns nothing there.
const uint8_t* RzvDataSet::ActiveRecordConst() const {
  if (state_ == RzvDataSetState::kFilter && filter_record_) return filter_record_;
  if (state_ == RzvDataSetState::kSetKey && key_record_) return key_record_;
  if (!cursor_ || active_.empty()) return nullptr;
  if (state_ == RzvDataSetState::kBrowse && bof_ && eof_) return nullptr;
  return active_.data();
}

bool RzvDataSet::Step(bool forward) {
  // Tries one move into active_; on failure the saved position is restored, so the cursor does not
  // drift past either end.
  const RzvSavedPosition here = cursor_->SavePosition();
  if (cursor_->GetRecord(forward ? grmNext : grmPrior, active_.data()) == grOK) return true;
  cursor_->RestorePosition(here);
  return false;
}

// Slot 0 is active_ itself, and later slots hold the records after it. Example: buffer_count_ 4
// with two records after the current one gives ring_records_ 3. The cursor position is restored
// afterwards.
void RzvDataSet::FillRing() {
  if (bof_ && eof_) {
    ring_records_ = 0;
    return;
  }
  ring_records_ = 1;
  if (buffer_count_ <= 1) return;
  const RzvSavedPosition here = cursor_->SavePosition();
  for (int i = 1; i < buffer_count_; ++i) {
    if (cursor_->GetRecord(grmNext, ring_[static_cast<size_t>(i)].data()) != grOK) break;
    ++ring_records_;
  }
  cursor_->RestorePosition(here);
  // The cursor's own buffer goes back to the current record.
  cursor_->GetRecord(grmCurrent, nullptr);
}

void RzvDataSet::SetBufferCount(int count) {
  // A count below 1 is raised to 1, so the ring keeps at least the current record slot; while
  // closed, only the count is stored for the next Open.
  buffer_count_ = std::max(1, count);
  if (!cursor_) return;
  ring_.assign(static_cast<size_t>(buffer_count_), std::vector<uint8_t>(active_.size(), 0));
  FillRing();
}

const uint8_t* RzvDataSet::RingBuffer(int n) const {
  // Index 0 is the live active_ buffer and so reflects edits; higher indices are copies made at
  // the last fill.
  if (n < 0 || n >= ring_records_) return nullptr;
  if (n == 0) return active_.data();
  return ring_[static_cast<size_t>(n)].data();
}

void RzvDataSet::Scroll(const std::function<void()>& move) {
  // Each move made through Scroll first leaves any edit or key state, then fires BeforeScroll,
  // moves, refills the ring and fires AfterScroll before observers are told.
  CheckActive();
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  move();
  FillRing();
  if (AfterScroll) AfterScroll(*this);
  NotifyScrolled();
}

void RzvDataSet::First() {
  Scroll([&] {
    cursor_->First();
    // bof_ true with eof_ false means standing on the first record; both true means the view is
    // empty.
    if (cursor_->GetRecord(grmNext, active_.data()) == grOK) {
      bof_ = true;
      eof_ = false;
    } else {
      cursor_->First();
      bof_ = eof_ = true;
    }
  });
}

void RzvDataSet::Last() {
  Scroll([&] {
    cursor_->Last();
    // Reading backward from past the end lands on the last record, with eof_ set; an empty view
    // gets the same state as in First.
    if (cursor_->GetRecord(grmPrior, active_.data()) == grOK) {
      bof_ = false;
      eof_ = true;
    } else {
      cursor_->First();
      bof_ = eof_ = true;
    }
  });
}

void RzvDataSet::Next() {
  CheckActive();
  // At eof_ nothing moves and no scroll events fire; a failed step sets eof_ and keeps the last
  // record current.
  if (eof_) return;
  Scroll([&] {
    if (Step(true)) {
      bof_ = false;
    } else {
      eof_ = true;
    }
  });
}

void RzvDataSet::Prior() {
  CheckActive();
  if (bof_) return;
  Scroll([&] {
    if (Step(false)) {
      eof_ = false;
    } else {
      bof_ = true;
    }
  });
}

int64_t RzvDataSet::MoveBy(int64_t distance) {
  CheckActive();
  int64_t moved = 0;
  // Moves one record at a time and returns how far it got. Example: distance 5 with three records
  // ahead returns 3 and sets eof_; a negative distance moves back the same way.
  if (distance == 0 || (bof_ && eof_)) return 0;
  Scroll([&] {
    const bool forward = distance > 0;
    while (moved != distance) {
      if (!Step(forward)) {
        (forward ? eof_ : bof_) = true;
        break;
      }
      (forward ? bof_ : eof_) = false;
      moved += forward ? 1 : -1;
    }
  });
  return moved;
}

int64_t RzvDataSet::RecordCount() {
  if (!Active() || !cursor_) return 0;
  return cursor_->RecordCount();
}

int64_t RzvDataSet::RecNo() {
  // Gives -1 while inserting or on an empty view, since neither has a stored record to number.
  if (!Active() || !cursor_ || state_ == RzvDataSetState::kInsert || (bof_ && eof_)) return -1;
  return cursor_->GetRecNo();
}

void RzvDataSet::SetRecNo(int64_t rec_no) {
  Scroll([&] {
    cursor_->SetRecNo(rec_no);
    if (cursor_->GetRecord(grmCurrent, active_.data()) == grOK) {
      bof_ = eof_ = false;
    } else {
      bof_ = eof_ = true;
    }
  });
}

void RzvDataSet::Resync() {
  if (cursor_->GetRecord(grmCurrent, active_.data()) == grOK) return;
  // The record left the view (a post changed it, or another dataset did):
  // it stays current with its stored values until the next move.
  const int32_t w = WorkingSize();
  // The record ID sits right after the working part of the buffer, and the table is read by that
  // ID directly, bypassing the view.
  const RzvRecordID id = RzvRecordID::Load(active_.data() + w);
  std::vector<uint8_t> stored(static_cast<size_t>(w));
  if (cursor_->Table()->ReadRecord(cursor_->Session().SessionId(), id, stored.data())) {
    std::copy(stored.begin(), stored.end(), active_.begin());
    // The byte after the record ID is cleared, dropping the inserted flag that Insert places
    // there.
    active_[static_cast<size_t>(w) + RzvRecordID::kSize] = 0;
    return;
  }
  // Gone: land on the next visible record, else the previous one.
  if (Step(true)) return;
  // Landing on the previous record means nothing followed the lost one, so eof_ is set.
  if (Step(false)) {
    eof_ = true;
    return;
  }
  cursor_->First();
  bof_ = eof_ = true;
}

void RzvDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  // An empty view is reread from the start in case records appeared; otherwise the current record
  // is resynced.
  if (!(bof_ && eof_)) {
    Resync();
  } else {
    cursor_->First();
    if (cursor_->GetRecord(grmNext, active_.data()) == grOK) {
      bof_ = true;
      eof_ = false;
    } else {
      cursor_->First();
    }
  }
  FillRing();
  NotifyDataChanged(-1);
  if (AfterRefresh) AfterRefresh(*this);
}

// ---------------------------------------------------------------------------
// Bookmarks

RzvBookmark RzvDataSet::GetBookmark() const {
  // A bookmark is the record ID plus the flag byte after it, copied from the active buffer; an
  // empty view gives an empty bookmark.
  if (!cursor_ || (bof_ && eof_)) return {};
  const auto at = active_.begin() + WorkingSize();
  return RzvBookmark(at, at + RzvRecordID::kSize + 1);
}

void RzvDataSet::GotoBookmark(const RzvBookmark& bookmark) {
  // Only the first kSize bytes, the record ID, are used; a shorter bookmark fails at once.
  if (bookmark.size() < RzvRecordID::kSize) throw RzvException(10026, "Cannot retreive record");
  Scroll([&] {
    const RzvSavedPosition here = cursor_->SavePosition();
    RzvSavedPosition there{};
    // The record ID is copied into an otherwise zeroed saved position, which the cursor then
    // restores.
    std::copy(bookmark.begin(), bookmark.begin() + RzvRecordID::kSize, there.begin() + 2);
    cursor_->RestorePosition(there);
    // A record that is gone or outside the view puts the old position back and throws, leaving
    // Scroll before AfterScroll fires.
    if (cursor_->GetRecord(grmCurrent, active_.data()) != grOK) {
      cursor_->RestorePosition(here);
      cursor_->GetRecord(grmCurrent, nullptr);
      throw RzvException(10026, "Cannot retreive record");
    }
    bof_ = eof_ = false;
  });
}

bool RzvDataSet::BookmarkValid(const RzvBookmark& bookmark) {
  // Checks only that the table still holds the record, reading it by ID into a scratch buffer; the
  // filter and view are not consulted.
  if (!Active() || bookmark.size() < RzvRecordID::kSize) return false;
  std::vector<uint8_t> scratch(static_cast<size_t>(WorkingSize()));
  return cursor_->Table()->ReadRecord(cursor_->Session().SessionId(),
                                      RzvRecordID::Load(bookmark.data()), scratch.data());
}

int RzvDataSet::CompareBookmarks(const RzvBookmark& a, const RzvBookmark& b) {
  // Empty bookmarks equal each other and sort before non-empty ones; others compare by record
  // number, found by restoring each ID on the cursor, whose position is put back afterwards.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  CheckActive();
  const RzvSavedPosition here = cursor_->SavePosition();
  auto rec_no = [&](const RzvBookmark& m) {
    RzvSavedPosition p{};
    std::copy(m.begin(), m.begin() + RzvRecordID::kSize, p.begin() + 2);
    cursor_->RestorePosition(p);
    return cursor_->GetRecNo();
  };
  const int64_t x = rec_no(a);
  const int64_t y = rec_no(b);
  cursor_->RestorePosition(here);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Editing

void RzvDataSet::RaiseIfReadOnly(int32_t code) const {
  if (read_only_) throw RzvException(code, "Dataset is in read only mode");
}

void RzvDataSet::CheckBrowseMode() {
  CheckActive();
  // Leaving edit or insert cancels and never posts, so callers that move or refilter discard
  // unposted changes.
  if (IsEditState(state_)) Cancel();
  if (state_ == RzvDataSetState::kSetKey) LeaveSetKey(true);
}

void RzvDataSet::EnterSetKey(uint8_t* key) {
  CheckBrowseMode();
  key_record_ = key;
  SetState(RzvDataSetState::kSetKey);
}

void RzvDataSet::LeaveSetKey(bool keep) {
  (void)keep;
  key_record_ = nullptr;
  SetState(RzvDataSetState::kBrowse);
}

void RzvDataSet::KeepPositionAround(const std::function<void()>& change) {
  // Returns to the record that was current before change ran; an empty view, or a record the
  // change removed from view, falls back to First.
  const RzvBookmark mark = GetBookmark();
  change();
  if (mark.empty()) {
    First();
    return;
  }
  try {
    GotoBookmark(mark);
  } catch (const RzvException&) {
    First();
  }
}

void RzvDataSet::Edit() {
  CheckActive();
  if (IsEditState(state_)) return;
  RaiseIfReadOnly(10032);
  if (bof_ && eof_) {
    // Nothing to edit: a new record stands in, and a post that changed
    // nothing stores nothing.
    Insert();
    insert_from_edit_ = true;
    return;
  }
  CheckBrowseMode();
  if (BeforeEdit) BeforeEdit(*this);
  // The cursor edits from its own buffer, so the current record is copied there first.
  std::copy(active_.begin(), active_.end(), cursor_->RecordBuffer());
  // Example: if OnEditError answers kRetry every time, BeginEdit is tried kMaxPostRetries + 1
  // times, and the last failure calls no handler and is rethrown; kAbort returns quietly in browse
  // state.
  for (int attempt = 0;; ++attempt) {
    try {
      cursor_->BeginEdit();
      RzvCheckCursorResult(*cursor_);
      break;
    } catch (const std::exception& e) {
      RzvDataAction action = RzvDataAction::kFail;
      if (OnEditError && attempt < kMaxPostRetries) OnEditError(*this, e, action);
      if (action == RzvDataAction::kRetry && attempt < kMaxPostRetries) continue;
      if (action == RzvDataAction::kAbort) return;
      throw;
    }
  }
  // saved_ keeps the record as it was, so Cancel can put it back.
  saved_ = active_;
  modified_ = false;
  insert_from_edit_ = false;
  SetState(RzvDataSetState::kEdit);
  if (AfterEdit) AfterEdit(*this);
}

void RzvDataSet::Insert() {
  CheckActive();
  RaiseIfReadOnly(10077);
  CheckBrowseMode();
  if (BeforeInsert) BeforeInsert(*this);
  // The browsed record is saved for Cancel; active_ then becomes a blank record set up by the
  // cursor, with an all-0xFF record ID and the inserted flag after it.
  saved_ = active_;
  std::fill(active_.begin(), active_.end(), 0);
  cursor_->InitWorkingRecord(active_.data(), true);
  const int32_t w = WorkingSize();
  std::memset(active_.data() + w, 0xFF, RzvRecordID::kSize);
  active_[static_cast<size_t>(w) + RzvRecordID::kSize] = kRzvInsertedRecordFlag;
  modified_ = false;
  insert_from_edit_ = false;
  SetState(RzvDataSetState::kInsert);
  InitNewRecord();
  // modified_ is reset again so values written by InitNewRecord do not count as changes.
  modified_ = false;
  if (OnNewRecord) OnNewRecord(*this);
  NotifyDataChanged(-1);
  if (AfterInsert) AfterInsert(*this);
}

void RzvDataSet::Append() {
  Insert();
}

void RzvDataSet::Post() {
  CheckActive();
  if (!IsEditState(state_)) {
    if (state_ == RzvDataSetState::kSetKey) LeaveSetKey(true);
    return;
  }
  const bool inserting = state_ == RzvDataSetState::kInsert;
  // An insert that Edit started on an empty view, and that nothing changed, is cancelled so
  // nothing is stored.
  if (inserting && insert_from_edit_ && !modified_) {
    Cancel();
    return;
  }
  RaiseIfReadOnly(10032);
  if (BeforePost) BeforePost(*this);
  for (int attempt = 0;; ++attempt) {
    try {
      // The copy sits inside the loop, so a retry posts any field values the error handler
      // changed.
      std::copy(active_.begin(), active_.end(), cursor_->RecordBuffer());
      cursor_->PostRecord(inserting);
      RzvCheckCursorResult(*cursor_);
      break;
    } catch (const std::exception& e) {
      RzvDataAction action = RzvDataAction::kFail;
      if (OnPostError && attempt < kMaxPostRetries) OnPostError(*this, e, action);
      if (action == RzvDataAction::kRetry && attempt < kMaxPostRetries) continue;
      if (action == RzvDataAction::kAbort) return;  // stays in edit, silently
      throw;
    }
  }
  // The cursor's buffer now names the stored record.
  std::copy(cursor_->RecordBuffer(), cursor_->RecordBuffer() + active_.size(), active_.begin());
  // The inserted flag is cleared now that the record is stored.
  active_[static_cast<size_t>(WorkingSize()) + RzvRecordID::kSize] = 0;
  bof_ = eof_ = false;
  modified_ = false;
  insert_from_edit_ = false;
  saved_.clear();
  // state_ is set directly, and observers are told only after Resync and FillRing, so they see the
  // stored record in browse state.
  state_ = RzvDataSetState::kBrowse;
  Resync();
  FillRing();
  for (RzvDataSetObserver* o : std::vector<RzvDataSetObserver*>(observers_)) o->StateChanged(*this);
  NotifyDataChanged(-1);
  if (AfterPost) AfterPost(*this);
}

void RzvDataSet::ReleaseBlobs() {
  // Releases the active record's BLOB data through the disk manager or else the volatile table's
  // store; a table with neither is left alone.
  if (RzvBaseBlobManager* blobs = BlobsOf(*cursor_)) {
    blobs->ReleaseRecordBlobs(active_.data());
  } else if (RzvVolatileTableData* table = VolatileOf(*cursor_)) {
    table->ReleaseRecordBlobs(active_.data());
  }
}

void RzvDataSet::Cancel() {
  CheckActive();
  if (state_ == RzvDataSetState::kSetKey) {
    LeaveSetKey(false);
    return;
  }
  if (!IsEditState(state_)) return;
  if (BeforeCancel) BeforeCancel(*this);
  const bool inserting = state_ == RzvDataSetState::kInsert;
  // BLOBs are released while active_ still holds the edited record, before saved_ replaces it.
  ReleaseBlobs();
  cursor_->CancelEdit(inserting);
  if (!saved_.empty()) active_ = saved_;
  saved_.clear();
  modified_ = false;
  insert_from_edit_ = false;
  state_ = RzvDataSetState::kBrowse;
  // Resync rereads the restored record from the cursor, so stored values win over saved_ where the
  // record can be read.
  if (!(bof_ && eof_)) Resync();
  for (RzvDataSetObserver* o : std::vector<RzvDataSetObserver*>(observers_)) o->StateChanged(*this);
  NotifyDataChanged(-1);
  if (AfterCancel) AfterCancel(*this);
}

void RzvDataSet::Delete() {
  CheckActive();
  RaiseIfReadOnly(10069);
  if (state_ == RzvDataSetState::kInsert) {
    // Deleting an unposted insert just cancels it, since nothing was stored.
    Cancel();
    return;
  }
  if (bof_ && eof_) return;
  CheckBrowseMode();
  if (BeforeDelete) BeforeDelete(*this);
  std::copy(active_.begin(), active_.end(), cursor_->RecordBuffer());
  for (int attempt = 0;; ++attempt) {
    try {
      cursor_->DeleteCurrentRecord();
      RzvCheckCursorResult(*cursor_);
      break;
    } catch (const std::exception& e) {
      RzvDataAction action = RzvDataAction::kFail;
      if (OnDeleteError && attempt < kMaxPostRetries) OnDeleteError(*this, e, action);
      if (action == RzvDataAction::kRetry && attempt < kMaxPostRetries) continue;
      if (action == RzvDataAction::kAbort) return;
      throw;
    }
  }
  // The cursor stands on the next visible record, else the previous one,
  // else before the first.
  if (!cursor_->IsBeforeFirst() && cursor_->GetRecord(grmCurrent, active_.data()) == grOK) {
    bof_ = eof_ = false;
    // A one-record peek ahead tells whether the new current record is the last, setting eof_, and
    // then the position is put back.
    const RzvSavedPosition here = cursor_->SavePosition();
    std::vector<uint8_t> peek(active_.size());
    if (cursor_->GetRecord(grmNext, peek.data()) != grOK) eof_ = true;
    cursor_->RestorePosition(here);
    cursor_->GetRecord(grmCurrent, nullptr);
  } else {
    cursor_->First();
    bof_ = eof_ = true;
  }
  FillRing();
  NotifyDataChanged(-1);
  if (AfterDelete) AfterDelete(*this);
}

// ---------------------------------------------------------------------------
// Fields

RzvField& RzvDataSet::Fields(int n) {
  if (n < 0 || n >= FieldCount()) throw RzvDatabaseError("Field index out of range");
  return *fields_[static_cast<size_t>(n)];
}

RzvField* RzvDataSet::FindField(std::string_view name) {
  for (auto& f : fields_) {
    // Names match as the table list compares them, and the first match wins.
    if (RzvTableList::SameName(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

RzvField& RzvDataSet::FieldByName(std::string_view name) {
  if (RzvField* f = FindField(name)) return *f;
  throw RzvDatabaseError::Format("Field '%s' not found", name);
}

std::vector<RzvVariant> RzvDataSet::FieldValues(std::string_view names) {
  std::vector<RzvVariant> values;
  // Example: "Name; City" gives two values in that order; an unknown name throws.
  for (const std::string& n : SplitNames(names)) values.push_back(FieldByName(n).Value());
  return values;
}

void RzvDataSet::CheckFieldWrite(const RzvField& field) {
  // Writes are allowed in edit, insert, calculated-field and filter states, and in set-key state
  // only for fields of the current index.
  switch (state_) {
    case RzvDataSetState::kEdit:
    case RzvDataSetState::kInsert:
    case RzvDataSetState::kCalcFields:
    case RzvDataSetState::kFilter:
      return;
    case RzvDataSetState::kSetKey:
      if (!IsIndexField(field.FieldName())) {
        throw RzvException::Format(20019, "Field %s is not in the current index",
                                   field.FieldName());
      }
      return;
    default:
      throw RzvException(10007, "Dataset not in edit or insert mode");
  }
}

void RzvDataSet::WriteFieldValue(const RzvField& field, int table_no, const RzvVariant& value) {
  const RzvFieldDef& def = cursor_->TableFields().Item(table_no);
  uint8_t* record = ActiveRecord();
  uint8_t* slot = record + def.MemoryOffset();
  // A null value zeroes the slot and sets the null bit; otherwise the value is copied into the
  // slot's fixed size and the bit is cleared. Observers get the dataset field number, not the
  // table number.
  if (value.IsNull()) {
    std::memset(slot, 0, static_cast<size_t>(def.MemoryDataSize()));
    SetNullBit(record, table_no, true);
  } else {
    value.CopyTo(slot, static_cast<size_t>(def.MemoryDataSize()));
    SetNullBit(record, table_no, false);
  }
  modified_ = true;
  NotifyDataChanged(field.FieldNo());
}

RzvVariant RzvDataSet::ReadValue(int table_no, const uint8_t* record) {
  const RzvFieldDef& def = cursor_->TableFields().Item(table_no);
  const RzvStorageType storage = def.StorageType();
  RzvVariant v(storage);
  // BLOB fields are read as whole values without checking the null bit: an empty value returns a
  // null variant of the field's type, kBlob comes back as bytes, and other BLOB kinds as a string.
  if (IsBlobStorageType(storage)) {
    const std::string bytes = ReadBlob(table_no, record);
    if (bytes.empty()) return v;
    if (storage == RzvStorageType::kBlob) {
      v.SetAsBytes(bytes, RzvStorageType::kBlob);
    } else {
      v.SetAsString(bytes, RzvStorageType::kString);
    }
    return v;
  }
  if (IsNullBitSet(record, table_no)) return v;
  v.SetData(storage, record + def.MemoryOffset(), static_cast<size_t>(def.MemoryDataSize()));
  return v;
}

std::string RzvDataSet::ReadBlob(int table_no, const uint8_t* record) {
  // A null record means the current record as reads see it.
  if (!record) record = ActiveRecordConst();
  if (!record) return {};
  RzvBaseBlobManager* disk = BlobsOf(*cursor_);
  if (!disk) {
    const std::vector<uint8_t> value = RequireVolatile(*cursor_).ReadBlobValue(record, table_no);
    return std::string(value.begin(), value.end());
  }
  RzvBaseBlobManager& blobs = *disk;
  // A read stream never writes to the record.
  auto stream = blobs.OpenBlobStream(cursor_->Session().SessionId(), const_cast<uint8_t*>(record),
                                     table_no, RzvBlobStreamMode::kRead);
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  int64_t done = 0;
  // Reads until the stream's reported size is filled or a read returns nothing; the string is then
  // cut to what was read.
  while (done < static_cast<int64_t>(bytes.size())) {
    const int64_t n = stream->Read(bytes.data() + done, static_cast<int64_t>(bytes.size()) - done);
    if (n <= 0) break;
    done += n;
  }
  bytes.resize(static_cast<size_t>(done));
  blobs.CloseBlobStream(*stream);
  return bytes;
}

void RzvDataSet::WriteBlob(int table_no, std::string_view bytes) {
  if (read_only_) throw RzvException(10106, "Dataset is in read only mode");
  // The value is written into active_ through a write stream or the volatile store; an empty value
  // opens and closes a stream with nothing written.
  if (RzvBaseBlobManager* blobs = BlobsOf(*cursor_)) {
    auto stream = blobs->OpenBlobStream(cursor_->Session().SessionId(), active_.data(), table_no,
                                        RzvBlobStreamMode::kWrite);
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    blobs->CloseBlobStream(*stream);
  } else {
    RequireVolatile(*cursor_).WriteBlobValue(
        active_.data(), table_no,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  modified_ = true;
  // Every dataset field mapped to this table field is notified.
  for (auto& f : fields_) {
    if (cursor_->TableFieldNo(f->FieldNo()) == table_no) NotifyDataChanged(f->FieldNo());
  }
}

// ---------------------------------------------------------------------------
// Searches

bool RzvDataSet::Search(bool forward, bool restart) {
  CheckActive();
  CheckBrowseMode();
  // Outside a filtered view the filter serves this search only.
  std::unique_ptr<RzvSearchExpression> own;
  // In a filtered view the cursor already applies the filter; otherwise the filter text and
  // OnFilterRecord are tested here on each candidate.
  const bool use_own = !filtered_;
  if (use_own) own = ParseFilterText();
  const RzvSavedPosition here = cursor_->SavePosition();
  if (restart) {
    if (forward) {
      cursor_->First();
    } else {
      cursor_->Last();
    }
  } else if (bof_ && eof_) {
    // Without restart, an empty view has no position to continue from.
    return false;
  }
  std::vector<uint8_t> candidate(active_.size());
  while (cursor_->GetRecord(forward ? grmNext : grmPrior, candidate.data()) == grOK) {
    if (use_own) {
      if (own && !own->Evaluate(candidate.data(), cursor_->TableFields())) continue;
      if (on_filter_record_ && !AcceptRecord(candidate.data())) continue;
    }
    // The old position is restored before Scroll, so BeforeScroll sees the dataset on its old
    // record.
    cursor_->RestorePosition(here);
    Scroll([&] {
      RzvSavedPosition there{};
      std::copy(candidate.begin() + WorkingSize(), candidate.begin() + WorkingSize() + 6,
                there.begin() + 2);
      cursor_->RestorePosition(there);
      cursor_->GetRecord(grmCurrent, active_.data());
      bof_ = eof_ = false;
    });
    return true;
  }
  // No match leaves the dataset on its old record without firing scroll events.
  cursor_->RestorePosition(here);
  cursor_->GetRecord(grmCurrent, nullptr);
  return false;
}

bool RzvDataSet::FindFirst() {
  return Search(true, true);
}
bool RzvDataSet::FindLast() {
  return Search(false, true);
}
bool RzvDataSet::FindNext() {
  return Search(true, false);
}
bool RzvDataSet::FindPrior() {
  return Search(false, false);
}

// Scans the current view from its first record, comparing each key through ReadValue, where a null
// key matches only a null value. The cursor position is restored afterwards, and a match is copied
// into found.
bool RzvDataSet::FindKeyRecord(std::string_view key_fields, const std::vector<RzvVariant>& values,
                               uint32_t options, std::vector<uint8_t>* found) {
  if (!Active()) throw RzvException(10271, "Cannot perform LOCATE on a closed dataset");
  const std::vector<std::string> names = SplitNames(key_fields);
  if (names.size() != values.size()) {
    throw RzvException::Format(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                               static_cast<int64_t>(names.size()),
                               static_cast<int64_t>(values.size()));
  }
  std::vector<int> table_nos;
  std::vector<RzvVariant> keys;
  for (size_t i = 0; i < names.size(); ++i) {
    RzvField& f = FieldByName(names[i]);
    table_nos.push_back(cursor_->TableFieldNo(f.FieldNo()));
    RzvVariant key = values[i];
    const RzvStorageType storage = cursor_->TableFields().Item(table_nos.back()).StorageType();
    // Numbers meeting a date kind are day counts.
    if (!key.IsNull() && IsDateTimeStorageType(storage) && IsNumericStorageType(key.Type())) {
      RzvDateTime dt;
      // A number that does not convert is compared as given.
      if (RzvTryDateTimeFromDays(key.AsFloat(), dt)) {
        if (storage == RzvStorageType::kDate) {
          key.SetAsDate(dt.date);
        } else if (storage == RzvStorageType::kTime) {
          key.SetAsTime(dt.time);
        } else {
          key.SetAsDateTime(dt);
        }
      }
    }
    keys.push_back(std::move(key));
  }
  const bool ci = (options & loCaseInsensitive) != 0;
  const bool partial = (options & loPartialKey) != 0;
  const RzvSavedPosition here = cursor_->SavePosition();
  cursor_->First();
  std::vector<uint8_t> candidate(active_.size());
  bool hit = false;
  while (!hit && cursor_->GetRecord(grmNext, candidate.data()) == grOK) {
    hit = true;
    for (size_t i = 0; i < keys.size() && hit; ++i) {
      const RzvVariant value = ReadValue(table_nos[i], candidate.data());
      if (value.IsNull() || keys[i].IsNull()) {
        hit = value.IsNull() && keys[i].IsNull();
        continue;
      }
      // Partial matching applies only to string values, while case-insensitivity is passed to
      // Compare for every kind.
      hit = value.Compare(keys[i], ci, partial && IsStringStorageType(value.Type())) ==
            RzvCompareOutcome::kEqual;
    }
  }
  cursor_->RestorePosition(here);
  if (!(bof_ && eof_)) cursor_->GetRecord(grmCurrent, nullptr);
  if (hit && found) *found = std::move(candidate);
  return hit;
}

bool RzvDataSet::Locate(std::string_view key_fields, const std::vector<RzvVariant>& values,
                        uint32_t options) {
  if (Active()) CheckBrowseMode();
  std::vector<uint8_t> found;
  if (!FindKeyRecord(key_fields, values, options, &found)) return false;
  // The found record's ID is restored through Scroll, as with a search hit.
  Scroll([&] {
    RzvSavedPosition there{};
    std::copy(found.begin() + WorkingSize(), found.begin() + WorkingSize() + 6, there.begin() + 2);
    cursor_->RestorePosition(there);
    cursor_->GetRecord(grmCurrent, active_.data());
    bof_ = eof_ = false;
  });
  return true;
}

std::vector<RzvVariant> RzvDataSet::Lookup(std::string_view key_fields,
                                           const std::vector<RzvVariant>& values,
                                           std::string_view result_fields) {
  // Does not move the dataset; with no match, each result name gets a null variant.
  std::vector<uint8_t> found;
  const std::vector<std::string> names = SplitNames(result_fields);
  std::vector<RzvVariant> out;
  const bool hit = FindKeyRecord(key_fields, values, 0, &found);
  for (const std::string& n : names) {
    RzvField& f = FieldByName(n);
    out.push_back(hit ? ReadValue(cursor_->TableFieldNo(f.FieldNo()), found.data()) : RzvVariant());
  }
  return out;
}

}  // namespace rzv
