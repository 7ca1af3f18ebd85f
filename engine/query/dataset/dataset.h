// RzvDataSet: the record set that tables and queries share: a cursor of
// the table layer seen as a current record with Bof / Eof, a state machine
// (inactive, browse, edit, insert, set-key, calculated fields, filter) with
// its Before / After events, typed field access by name, bookmarks, RecNo,
// filters, searches and the edit cycle (Edit / Insert / Append, Post,
// Cancel, Delete), raising the engine errors of the cursor's result codes.
//
// Record buffers hold the cursor's dataset record: the working record, the
// 6-byte RecordID and the flag byte (0 current, 1 before first, 2 after
// last, 3 newly inserted). The ring keeps BufferCount() buffers: slot 0 the
// current record, the following slots the records after it in the
// dataset's order (filled for a grid that shows several rows).
//
// Invariants: while browsing, the cursor is positioned on the record of the
// current buffer (or, Bof and Eof both set, the view is empty); the current
// buffer of an edit or insert is the one a post stores. A record that a post
// takes out of the view stays current until the next move, so Next and
// Prior go to its neighbours in the view.
//
// Toolkit-free: a grid or model follows a dataset through
// RzvDataSetObserver. Called from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/dataset/field.h"
#include "engine/table/search/search_expression.h"
#include "engine/table/values/variant.h"

namespace rzv {

class RzvDatabase;
class RzvDataSet;
class RzvLocalCursor;

enum class RzvDataSetState { kInactive, kBrowse, kEdit, kInsert, kSetKey, kCalcFields, kFilter };

// FilterOptions bits.
enum RzvFilterOption : uint32_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
// Locate options bits.
enum RzvLocateOption : uint32_t { loCaseInsensitive = 1, loPartialKey = 2 };
// What OnPostError / OnEditError / OnDeleteError decide.
enum class RzvDataAction { kFail, kAbort, kRetry };

// What a grid model needs to follow a dataset.
class RzvDataSetObserver {
 public:
  virtual ~RzvDataSetObserver() = default;
  virtual void StateChanged(RzvDataSet& dataset) { (void)dataset; }
  // field_no: the field that changed in the current buffer; -1 when the
  // buffers were re-read (records may have come, gone or changed).
  virtual void DataChanged(RzvDataSet& dataset, int field_no) {
    (void)dataset;
    (void)field_no;
  }
  virtual void Scrolled(RzvDataSet& dataset) { (void)dataset; }
  // The dataset is being destroyed: forget it (no call reaches it after).
  virtual void DataSetDestroyed(RzvDataSet& dataset) { (void)dataset; }
};

using RzvDataSetNotifyEvent = std::function<void(RzvDataSet&)>;
using RzvFilterRecordEvent = std::function<void(RzvDataSet&, bool& accept)>;
using RzvDataSetErrorEvent =
    std::function<void(RzvDataSet&, const std::exception& error, RzvDataAction& action)>;

// The 7-byte bookmark: RecordID (6 bytes) and the flag byte.
using RzvBookmark = std::vector<uint8_t>;

class RzvDataSet {
 public:
  static constexpr const char* kCurrentVersion = "5.13 ";
  // OnPostError may ask for a retry this many times per post.
  static constexpr int kMaxPostRetries = 10;

  explicit RzvDataSet(const void* owner = nullptr);
  virtual ~RzvDataSet();
  RzvDataSet(const RzvDataSet&) = delete;
  RzvDataSet& operator=(const RzvDataSet&) = delete;

  std::string CurrentVersion() const { return kCurrentVersion; }
  virtual bool IsQuery() const { return false; }

  // Published properties.
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(std::string_view name);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(std::string_view name);
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool v);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  bool Active() const { return state_ != RzvDataSetState::kInactive; }
  void SetActive(bool active);
  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string_view text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool v);
  uint32_t FilterOptions() const { return filter_options_; }
  void SetFilterOptions(uint32_t v);
  const RzvFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  void SetOnFilterRecord(RzvFilterRecordEvent handler);

  // Events.
  RzvDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields,
      OnNewRecord;
  RzvDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  void AddObserver(RzvDataSetObserver* observer);
  void RemoveObserver(RzvDataSetObserver* observer);

  RzvDataSetState State() const { return state_; }
  RzvDatabase* Database() const { return database_; }

  // Opening and closing.
  void Open();
  void Close();

  // Navigation.
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to distance records; returns how far it went.
  int64_t MoveBy(int64_t distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return bof_ && eof_; }
  // Whether the dataset stands on a record (browse with one, edit, insert).
  bool HasCurrentRecord() const { return ActiveRecordConst() != nullptr; }
  // 0 when closed; else the records visible through filter and range.
  int64_t RecordCount();
  // 1-based; -1 while inserting or without a current record.
  int64_t RecNo();
  void SetRecNo(int64_t rec_no);
  // Re-reads the current record and the ring.
  void Refresh();

  // Buffer ring.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  // Records held in the ring (1 .. BufferCount, 0 when empty).
  int RingRecordCount() const { return ring_records_; }
  const uint8_t* RingBuffer(int n) const;

  // Bookmarks.
  RzvBookmark GetBookmark() const;
  // Raises "Record not found" (10026 "Cannot retreive record") when the
  // record is gone or outside the view.
  void GotoBookmark(const RzvBookmark& bookmark);
  bool BookmarkValid(const RzvBookmark& bookmark);
  // Orders by record numbers in the current order: -1, 0, 1.
  int CompareBookmarks(const RzvBookmark& a, const RzvBookmark& b);

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  bool Modified() const { return modified_; }

  // Fields.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  RzvField& Fields(int n);
  RzvField* FindField(std::string_view name);
  // Raises "Field '%s' not found" (RzvDatabaseError) for an unknown name.
  RzvField& FieldByName(std::string_view name);
  // Value(s) of the named fields of the current record (names separated
  // by ";").
  std::vector<RzvVariant> FieldValues(std::string_view names);

  // Searches.
  bool FindFirst();
  bool FindLast();
  bool FindNext();
  bool FindPrior();
  // Moves to the first visible record whose key fields equal values.
  bool Locate(std::string_view key_fields, const std::vector<RzvVariant>& values,
              uint32_t options = 0);
  // The result fields of the first match without moving; empty (a null
  // per result field) when none matches.
  std::vector<RzvVariant> Lookup(std::string_view key_fields, const std::vector<RzvVariant>& values,
                                 std::string_view result_fields);

  // Engine side.
  RzvLocalCursor& Cursor();
  bool HasCursor() const { return cursor_ != nullptr; }

 protected:
  // The subclass opens its cursor (attached to the database) and returns it.
  virtual RzvLocalCursor& OpenCursor() = 0;
  virtual void CloseCursor() = 0;
  // Runs after the cursor is open and before the first record is read.
  virtual void AfterCursorOpen() {}
  // Table: whether name is a field of the current index (set-key writes).
  virtual bool IsIndexField(std::string_view name) { return (void)name, true; }
  // Throws unless the dataset is closed.
  void CheckInactive() const;
  void CheckActive() const;
  // Attaches to the database named by DatabaseName in the session.
  RzvDatabase& AttachDatabase();
  void DetachDatabase();
  // Back to browse: posts nothing, cancels an edit or insert.
  void CheckBrowseMode();
  // Saves the position, runs change, and returns to the same record.
  void KeepPositionAround(const std::function<void()>& change);
  // Re-reads the current record at the cursor; on failure (the record left
  // the view) keeps the buffer and the position.
  void Resync();
  void SetState(RzvDataSetState state);
  void NotifyDataChanged(int field_no);
  void NotifyScrolled();
  void InstallFilter();
  // A query whose result is not live.
  void SetReadOnlyAfterOpen() { read_only_ = true; }
  // Set-key state: field reads and writes go to key (a working record of
  // the cursor's size) until LeaveSetKey.
  void EnterSetKey(uint8_t* key);
  // Leaves set-key state: Post and CheckBrowseMode keep the key
  // (keep = true), Cancel restores it (keep = false).
  virtual void LeaveSetKey(bool keep);
  // Runs when Insert / Append has started a new record, in insert state
  // and before OnNewRecord; what it writes does not count as a change.
  virtual void InitNewRecord() {}

  const void* owner_;
  RzvLocalCursor* cursor_ = nullptr;

 private:
  friend class RzvField;

  void CreateFields();
  bool AcceptRecord(const uint8_t* record);
  // Field access for RzvField.
  void CheckFieldWrite(const RzvField& field);
  void WriteFieldValue(const RzvField& field, int table_no, const RzvVariant& value);
  RzvVariant ReadValue(int table_no, const uint8_t* record);
  std::string ReadBlob(int table_no, const uint8_t* record = nullptr);
  void WriteBlob(int table_no, std::string_view bytes);
  void ReleaseBlobs();
  int WorkingSize() const;
  uint8_t* ActiveRecord();
  const uint8_t* ActiveRecordConst() const;
  // Reads the next/prior record (from the current one) into the active
  // buffer; false (cursor back on the current record) at an end.
  bool Step(bool forward);
  void FillRing();
  void Scroll(const std::function<void()>& move);
  bool PassesFilterForSearch(const uint8_t* record, RzvSearchExpression* expression);
  std::unique_ptr<RzvSearchExpression> ParseFilterText();
  bool Search(bool forward, bool restart);
  bool FindKeyRecord(std::string_view key_fields, const std::vector<RzvVariant>& values,
                     uint32_t options, std::vector<uint8_t>* found);
  void RaiseIfReadOnly(int32_t code) const;

  std::string database_name_;
  std::string session_name_;
  bool in_memory_ = false;
  bool read_only_ = false;
  std::string filter_;
  bool filtered_ = false;
  uint32_t filter_options_ = 0;
  RzvFilterRecordEvent on_filter_record_;
  std::unique_ptr<RzvSearchExpression> filter_expression_;

  RzvDataSetState state_ = RzvDataSetState::kInactive;
  RzvDatabase* database_ = nullptr;
  std::vector<RzvDataSetObserver*> observers_;
  std::vector<std::unique_ptr<RzvField>> fields_;

  std::vector<uint8_t> active_;
  std::vector<uint8_t> saved_;  // the record before Edit
  const uint8_t* filter_record_ = nullptr;
  uint8_t* key_record_ = nullptr;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool insert_from_edit_ = false;
  int buffer_count_ = 1;
  int ring_records_ = 0;
  std::vector<std::vector<uint8_t>> ring_;
};

}  // namespace rzv
