// RzvTable: ranges through the cursor's range on the active index, and the
// master/detail link that keeps a detail's range on its master's current
// values.
#include <cstring>

#include "engine/query/database/database_error.h"
#include "engine/query/dataset/table.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

namespace {

// Splits a field list on ";" or "," and trims blanks at both ends of each name. Empty entries are
// dropped, so "A; ;B," gives {"A","B"} and an empty text gives no names.
std::vector<std::string> SplitFieldNames(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    const size_t b = current.find_first_not_of(' ');
    const size_t e = current.find_last_not_of(' ');
    if (b != std::string::npos) out.push_back(current.substr(b, e - b + 1));
    current.clear();
  };
  for (char c : text) {
    if (c == ';' || c == ',') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return out;
}

// Byte-wise equality of two key records. Records of different sizes, such as a key made for a
// cursor of another record size, never match.
bool SameKey(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Compares fresh master values with the ones the link was built from. Two NULLs match whatever
// their types, and a NULL never matches a value. Non-NULL values must have the same type as well
// as compare equal, so the same number stored under two different types counts as a change.
bool SameValues(const std::vector<RzvVariant>& a, const std::vector<RzvVariant>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].IsNull() != b[i].IsNull()) return false;
    if (a[i].IsNull()) continue;
    if (a[i].Type() != b[i].Type()) return false;
    if (a[i].Compare(b[i], false, false) != RzvCompareOutcome::kEqual) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Key buffers

void RzvTable::ClearKey(KeyBuffer& key) {
  // The key is sized to the cursor's dataset record size, zero-filled, then initialized as a
  // working record. The assigned flag is left alone, so a cleared key still counts as filled if it
  // was filled before.
  key.record.assign(static_cast<size_t>(cursor_own_->DatasetRecordSize()), 0);
  cursor_own_->InitWorkingRecord(key.record.data(), false);
  key.exclusive = false;
  key.field_count = 0;
}

// Set-key editing needs an active table in browse mode; both checks run before any buffer changes.
void RzvTable::StartKeyEdit(KeyBuffer& key, bool clear) {
  CheckActive();
  CheckBrowseMode();
  // A buffer of the wrong size (never used, or made for an earlier cursor) is cleared first. This
  // keeps both the saved copy and the edited record at the cursor's size.
  if (key.record.size() != static_cast<size_t>(cursor_own_->DatasetRecordSize())) {
    ClearKey(key);
  }
  // The copy is taken before clearing, so Cancel (LeaveSetKey with keep false) brings back the key
  // as it was, not the cleared one.
  saved_key_ = key;
  if (clear) ClearKey(key);
  // Marking the key assigned makes it take part in ApplyRange even if no field is written.
  // ApplyRange still treats a key whose leading fields are all NULL as an open end.
  key.assigned = true;
  edited_key_ = &key;
  EnterSetKey(key.record.data());
}

void RzvTable::SetRangeStart() {
  StartKeyEdit(range_start_, true);
}

void RzvTable::SetRangeEnd() {
  StartKeyEdit(range_end_, true);
}

void RzvTable::EditRangeStart() {
  StartKeyEdit(range_start_, false);
}

void RzvTable::EditRangeEnd() {
  StartKeyEdit(range_end_, false);
}

// On Cancel the edited key gets back the copy taken in StartKeyEdit. Either way the pointer is
// dropped before the base class leaves the state, so EditedKey raises 10007 afterwards.
void RzvTable::LeaveSetKey(bool keep) {
  if (!keep && edited_key_) *edited_key_ = saved_key_;
  edited_key_ = nullptr;
  RzvDataSet::LeaveSetKey(keep);
}

RzvTable::KeyBuffer& RzvTable::EditedKey() const {
  // Only valid between StartKeyEdit and LeaveSetKey. Outside that window, KeyExclusive,
  // SetKeyExclusive, KeyFieldCount and SetKeyFieldCount all raise 10007.
  if (State() != RzvDataSetState::kSetKey || !edited_key_) {
    throw RzvException(10007, "Dataset not in edit or insert mode");
  }
  return *edited_key_;
}

bool RzvTable::KeyExclusive() const {
  return EditedKey().exclusive;
}

void RzvTable::SetKeyExclusive(bool v) {
  EditedKey().exclusive = v;
}

int RzvTable::KeyFieldCount() const {
  return EditedKey().field_count;
}

void RzvTable::SetKeyFieldCount(int v) {
  // 0 is allowed and means every field of the order (see HandToCursor); only negative counts are
  // refused.
  if (v < 0) throw RzvException::Format(30606, "Index error: invalid params");
  EditedKey().field_count = v;
}

// table_no is the field's number in the cursor's table fields. The slot is zeroed first, so equal
// values give byte-equal keys for SameKey. A NULL only sets the null bit; any other value is
// converted for the field by RzvConvertForField before it is copied.
void RzvTable::WriteKeyValue(uint8_t* record, int table_no, const RzvVariant& value) {
  const RzvFieldDef& def = cursor_own_->TableFields().Item(table_no);
  uint8_t* slot = record + def.MemoryOffset();
  std::memset(slot, 0, static_cast<size_t>(def.MemoryDataSize()));
  if (value.IsNull()) {
    SetNullBit(record, table_no, true);
    return;
  }
  RzvConvertForField(value, def).CopyTo(slot, static_cast<size_t>(def.MemoryDataSize()));
  SetNullBit(record, table_no, false);
}

// ---------------------------------------------------------------------------
// Applying ranges

void RzvTable::HandToCursor(const KeyBuffer* start, const KeyBuffer* end) {
  // 0 means every field of the order: a field-name order may be served by
  // an index with more columns than it names.
  const int all = static_cast<int>(KeyFields());
  // A missing end is passed as a null record with count -1. For example, with IndexFieldNames
  // "A;B", a key with field_count 0 covers 2 fields and one with field_count 1 covers only A.
  auto count = [&](const KeyBuffer* key) { return key->field_count > 0 ? key->field_count : all; };
  cursor_own_->SetRange(start ? start->record.data() : nullptr, end ? end->record.data() : nullptr,
                        start && start->exclusive, end && end->exclusive, start ? count(start) : -1,
                        end ? count(end) : -1);
}

// An explicit IndexFieldNames list wins when no IndexName is set. Next comes MasterFields on a
// linked table without IndexName. Otherwise the count is the number of columns of the active
// index.
size_t RzvTable::KeyFields() {
  if (index_name_.empty() && !index_field_names_.empty()) {
    return SplitFieldNames(index_field_names_).size();
  }
  if (index_name_.empty() && master_ && !master_fields_.empty()) {
    return SplitFieldNames(master_fields_).size();
  }
  return LinkFieldNames().size();
}

void RzvTable::ApplyRange() {
  CheckActive();
  CheckBrowseMode();
  // A user range would replace the link's range, so a linked table is refused before anything
  // reaches the cursor.
  if (link_applied_) {
    throw RzvException::Format(30884,
                               "Cannot apply a range to table '%s': its range follows the master "
                               "fields '%s'",
                               TableName(), master_fields_);
  }
  if (cursor_own_->ActiveIndexID() < 0) {
    throw RzvException(30862, "Cannot set a range without an active index");
  }
  // A key with none of its fields set leaves its end open.
  const std::vector<std::string> names = LinkFieldNames();
  // An end is open if it was never assigned or if none of its first count fields is non-NULL.
  // Those fields are the active index's columns, and the check stops at the last column even when
  // field_count is larger.
  auto open = [&](const KeyBuffer& key) {
    if (!key.assigned) return true;
    const size_t count = key.field_count > 0 ? static_cast<size_t>(key.field_count) : KeyFields();
    for (size_t i = 0; i < count && i < names.size(); ++i) {
      const int n = cursor_own_->TableFields().FindByName(names[i]);
      if (n >= 0 && !IsNullBitSet(key.record.data(), n)) return false;
    }
    return true;
  };
  // A null pointer reaches the cursor as an open end. The matching applied_ buffer is left default
  // (assigned false) to record that.
  const KeyBuffer* start = open(range_start_) ? nullptr : &range_start_;
  const KeyBuffer* end = open(range_end_) ? nullptr : &range_end_;
  // Skips the cursor call when the same keys, exclusivity and field counts are already in force on
  // the same index. First() still runs in either case.
  auto same = [](const KeyBuffer* key, const KeyBuffer& applied) {
    if (!key) return !applied.assigned;
    return applied.assigned && key->exclusive == applied.exclusive &&
           key->field_count == applied.field_count && SameKey(key->record, applied.record);
  };
  const bool unchanged = range_applied_ && range_index_id_ == cursor_own_->ActiveIndexID() &&
                         same(start, applied_start_) && same(end, applied_end_);
  if (!unchanged) {
    HandToCursor(start, end);
    // These are copies, so later edits of range_start_ and range_end_ are compared against what
    // the cursor really holds.
    applied_start_ = start ? *start : KeyBuffer{};
    applied_end_ = end ? *end : KeyBuffer{};
    range_applied_ = true;
    range_index_id_ = cursor_own_->ActiveIndexID();
  }
  First();
}

void RzvTable::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  // The user's keys are dropped even when no range is in force, so a later ApplyRange without new
  // keys leaves both ends open.
  range_start_.assigned = range_end_.assigned = false;
  // Nothing was handed to the cursor, so there is no range to cancel and no refresh.
  if (!range_applied_) return;
  range_applied_ = false;
  applied_start_ = applied_end_ = KeyBuffer{};
  cursor_own_->CancelRange();
  Refresh();
}

void RzvTable::SetRange(const std::vector<RzvVariant>& start_values,
                        const std::vector<RzvVariant>& end_values) {
  CheckActive();
  CheckBrowseMode();
  if (cursor_own_->ActiveIndexID() < 0) {
    throw RzvException(30862, "Cannot set a range without an active index");
  }
  const std::vector<std::string> names = LinkFieldNames();
  auto fill = [&](KeyBuffer& key, const std::vector<RzvVariant>& values) {
    if (key.record.size() != static_cast<size_t>(cursor_own_->DatasetRecordSize())) ClearKey(key);
    ClearKey(key);
    // An empty list leaves that end unassigned, which ApplyRange treats as open.
    key.assigned = !values.empty();
    if (values.empty()) return;
    // More values than the active index has columns raise 30606. Each value goes to the column at
    // its position, so {5, "x"} on an index over (Id, Name, Date) makes a 2-field key on Id and
    // Name.
    if (values.size() > names.size()) {
      throw RzvException::Format(30606, "Index error: invalid params");
    }
    for (size_t i = 0; i < values.size(); ++i) {
      const int n = cursor_own_->TableFields().FindByName(names[i]);
      WriteKeyValue(key.record.data(), n, values[i]);
    }
    key.field_count = static_cast<int>(values.size());
  };
  fill(range_start_, start_values);
  fill(range_end_, end_values);
  // ApplyRange makes the remaining checks, including 30884 on a linked table, and moves to the
  // first record.
  ApplyRange();
}

// Called once the index is chosen. The user's range is handed to the cursor again only on the
// index it was applied on.
void RzvTable::RestoreRanges() {
  if (!cursor_own_) return;
  if (range_applied_) {
    if (range_index_id_ == cursor_own_->ActiveIndexID()) {
      HandToCursor(applied_start_.assigned ? &applied_start_ : nullptr,
                   applied_end_.assigned ? &applied_end_ : nullptr);
    } else {
      // The keys were made for the fields of another index.
      range_applied_ = false;
      applied_start_ = applied_end_ = KeyBuffer{};
      range_start_.assigned = range_end_.assigned = false;
    }
  }
  if (master_ && !master_fields_.empty()) {
    // Cleared so that ApplyLinkRange rebuilds the link key from the master's current record.
    link_applied_ = false;
    std::vector<RzvVariant> values;
    const bool has = MasterValues(values);
    ApplyLinkRange(has ? &values : nullptr);
  }
}

// ---------------------------------------------------------------------------
// Master/detail

void RzvTable::SetMasterSource(RzvDataSet* master) {
  // Setting the same master again changes nothing and re-reads nothing.
  if (master == master_) return;
  // Walks the chain of masters through tables only; a master that is not an RzvTable ends the
  // walk.
  for (RzvDataSet* m = master; m;) {
    if (m == this) throw RzvDatabaseError("Circular datalinks are not allowed");
    auto* table = dynamic_cast<RzvTable*>(m);
    m = table ? table->master_ : nullptr;
  }
  RelinkMaster(master, master_fields_);
}

void RzvTable::SetMasterFields(std::string_view names) {
  if (names == master_fields_) return;
  RelinkMaster(master_, std::string(names));
}

// Every change of master or fields goes through here. The observer registration moves with master_
// and the link values are forgotten. An open table then drops the link's range, re-chooses its
// index, and re-applies its range and link.
void RzvTable::RelinkMaster(RzvDataSet* master, const std::string& fields) {
  if (Active()) CheckBrowseMode();
  RzvDataSet* const previous_master = master_;
  const std::string previous_fields = master_fields_;
  auto link = [&](RzvDataSet* m, const std::string& f) {
    if (master_ != m) {
      if (master_) master_->RemoveObserver(this);
      master_ = m;
      if (master_) master_->AddObserver(this);
    }
    master_fields_ = f;
    link_values_.clear();
    if (!Active()) return;
    if (link_applied_) {
      link_applied_ = false;
      cursor_own_->CancelRange();
    }
    ApplyIndex();
    RestoreRanges();
  };
  // If relinking fails (for instance 30887 when the index is shorter than the new fields), the
  // same steps run with the previous master and fields, and the error is passed on.
  try {
    link(master, fields);
  } catch (...) {
    link(previous_master, previous_fields);
    if (Active()) First();
    throw;
  }
  if (Active()) First();
}

// Returns the column names of the index whose name matches the active one case-insensitively. The
// list is empty when no index definition carries that name.
std::vector<std::string> RzvTable::LinkFieldNames() {
  std::vector<std::string> names;
  const RzvIndexDefs defs = cursor_own_->GetIndexDefs();
  const std::string active = cursor_own_->ActiveIndexName();
  for (int i = 0; i < defs.Count(); ++i) {
    if (!RzvTableList::SameName(defs.Item(i).Name(), active)) continue;
    for (const RzvIndexColumn& c : defs.Item(i).Columns()) names.push_back(c.FieldName);
    break;
  }
  return names;
}

bool RzvTable::MasterValues(std::vector<RzvVariant>& values) {
  values.clear();
  // A missing, closed or empty master gives false, which ApplyLinkRange turns into an empty
  // detail.
  if (!master_ || !master_->Active() || !master_->HasCurrentRecord()) return false;
  for (const std::string& name : SplitFieldNames(master_fields_)) {
    values.push_back(master_->FieldByName(name).Value());
  }
  return true;
}

void RzvTable::ApplyLinkRange(const std::vector<RzvVariant>* values) {
  const std::vector<std::string> master_names = SplitFieldNames(master_fields_);
  const std::vector<std::string> names = LinkFieldNames();
  // There must be at least as many index columns as master fields. Master field i goes to the
  // detail's i-th index column, whatever that column's name.
  if (names.size() < master_names.size()) {
    throw RzvException::Format(30887,
                               "Table '%s' has no index whose leading fields match the master "
                               "fields '%s'",
                               TableName(), master_fields_);
  }
  // One key serves as both ends. Inclusive, it matches only records equal on the linked fields;
  // for example, master Id = 7 gives the range 7..7.
  KeyBuffer key;
  ClearKey(key);
  key.field_count = static_cast<int>(master_names.size());
  if (values) {
    for (size_t i = 0; i < master_names.size(); ++i) {
      WriteKeyValue(key.record.data(), cursor_own_->TableFields().FindByName(names[i]),
                    (*values)[i]);
    }
    HandToCursor(&key, &key);
  } else {
    // No master record: both ends exclusive on one key leave nothing.
    key.exclusive = true;
    HandToCursor(&key, &key);
  }
  link_applied_ = true;
  // Records what the link was built from, so that FollowMaster can skip master notifications that
  // change nothing.
  link_empty_ = values == nullptr;
  link_values_ = values ? *values : std::vector<RzvVariant>{};
  // The link owns the cursor's range now.
  range_applied_ = false;
}

// Runs on every master notification. It returns early when the link already matches the master's
// presence of a record and its values, so moving between masters with equal link values does not
// re-read the detail.
void RzvTable::FollowMaster(bool force) {
  if (!Active() || !master_ || master_fields_.empty()) return;
  std::vector<RzvVariant> values;
  const bool has = MasterValues(values);
  if (!force && link_applied_ && has == !link_empty_ &&
      (!has || SameValues(values, link_values_))) {
    return;
  }
  // The detail must be back in browse mode before its range moves.
  CheckBrowseMode();
  ApplyLinkRange(has ? &values : nullptr);
  First();
}

// On a new detail record, the link fields (the leading index columns) take the master's current
// values. Without a master record they stay as initialized.
void RzvTable::InitNewRecord() {
  if (!master_ || master_fields_.empty() || !cursor_own_) return;
  std::vector<RzvVariant> values;
  if (!MasterValues(values)) return;
  const std::vector<std::string> names = LinkFieldNames();
  for (size_t i = 0; i < values.size() && i < names.size(); ++i) {
    FieldByName(names[i]).SetValue(values[i]);
  }
}

// A newly opened cursor starts with no user range and no remembered keys, since keys from an
// earlier cursor may be of another record size.
void RzvTable::AfterCursorOpen() {
  range_applied_ = false;
  applied_start_ = applied_end_ = KeyBuffer{};
  range_start_ = range_end_ = KeyBuffer{};
  link_applied_ = false;
  if (master_ && !master_fields_.empty()) {
    std::vector<RzvVariant> values;
    const bool has = MasterValues(values);
    ApplyLinkRange(has ? &values : nullptr);
  }
}

void RzvTable::StateChanged(RzvDataSet& dataset) {
  if (&dataset == master_) FollowMaster(false);
}

void RzvTable::DataChanged(RzvDataSet& dataset, int field_no) {
  (void)field_no;
  if (&dataset == master_) FollowMaster(false);
}

void RzvTable::Scrolled(RzvDataSet& dataset) {
  if (&dataset == master_) FollowMaster(false);
}

void RzvTable::DataSetDestroyed(RzvDataSet& dataset) {
  // The master is being destroyed, so it is only forgotten here. Any error while dropping the link
  // is swallowed so the master's destruction goes on; the detail then shows every record.
  if (&dataset != master_) return;
  master_ = nullptr;
  if (Active() && link_applied_) {
    link_applied_ = false;
    try {
      CheckBrowseMode();
      cursor_own_->CancelRange();
      First();
    } catch (...) {  // the master's destruction goes on
    }
  }
}

}  // namespace rzv
