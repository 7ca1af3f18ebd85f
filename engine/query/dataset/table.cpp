/*
 * Opens a cursor on the named table of the attached database and sets its order from an index
 * name, from index field names, or from a master's fields. Structure operations go through
 * WithCursor: it uses the open cursor or a temporary one bracketed by AttachDatabase and
 * DetachDatabase. WithOpenCursor also opens that cursor for the call. Field and index definitions
 * are kept as editable items. UpdateDefs reads them from the table, and BuildTableDefs turns them
 * into engine definitions plus NOT NULL, primary and unique constraints for CreateTable. CopyTable
 * copies records into this database, another file or memory, then puts the table back as it was.
 */
#include "engine/query/dataset/table.h"

#include <atomic>
#include <filesystem>

#include "engine/query/database/database.h"
#include "engine/query/database/database_error.h"
#include "engine/query/database/session.h"
#include "engine/query/database/table_copy.h"
#include "engine/query/database/user_prompts.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

// CreateTable uses this in place of a cursor when the session is a memory database.
void RzvCreateVolatileTable(RzvLocalSession& session, std::string_view name,
                            const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                            const std::vector<RzvConstraintDef>& constraints);

namespace {

// Splits on ';' or ',' and trims only spaces, not tabs; pieces left empty are dropped. For
// example, " a ; ,b" gives {"a","b"}.
std::vector<std::string> SplitIndexNames(std::string_view text) {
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

// Membership uses SameName, the comparison used for every table, field and index name in this
// file.
bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (RzvTableList::SameName(n, name)) return true;
  }
  return false;
}

// weakly_canonical resolves the existing part of the path, including links and "..". If that
// fails, the absolute path is used. The result is normalized so two spellings of one file compare
// equal.
std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) p = std::filesystem::absolute(path, ec);
  return p.lexically_normal().string();
}

}  // namespace

RzvTable::RzvTable(const void* owner) : RzvDataSet(owner) {}

RzvTable::~RzvTable() {
  // Unregisters from the master before closing. Close errors are swallowed.
  if (master_) master_->RemoveObserver(this);
  try {
    Close();
  } catch (...) {  // a destructor never raises
  }
}

void RzvTable::SetTableName(std::string_view name) {
  // An unchanged name is accepted even on an open table; a different one needs the table closed.
  if (name == table_name_) return;
  CheckInactive();
  table_name_ = name;
}

void RzvTable::SetExclusive(bool v) {
  CheckInactive();
  exclusive_ = v;
}

void RzvTable::CheckTableName() const {
  // A name that is empty or all spaces counts as missing.
  if (table_name_.find_first_not_of(' ') == std::string::npos) {
    throw RzvDatabaseError("Missing TableName property");
  }
}

// Order of steps: attach, build options (read-only if the table or the database is), create and
// open the cursor, publish cursor_, then apply the order. Any failure closes the half-opened
// cursor quietly, clears both pointers and detaches, so a failed open keeps no attachment.
RzvLocalCursor& RzvTable::OpenCursor() {
  CheckTableName();
  RzvDatabase& db = AttachDatabase();
  try {
    RzvCursorOptions options;
    options.ReadOnly = ReadOnly() || db.ReadOnly();
    options.Exclusive = exclusive_;
    options.InMemory = InMemory();
    options.DisableTempFiles = db.DisableTempFiles();
    cursor_own_ = std::make_unique<RzvLocalCursor>(db.Engine(), table_name_, options);
    cursor_own_->OpenCursor();
    cursor_ = cursor_own_.get();
    ApplyIndex();
  } catch (...) {
    if (cursor_own_) {
      try {
        cursor_own_->CloseCursor();
      } catch (...) {
      }
    }
    cursor_own_.reset();
    cursor_ = nullptr;
    DetachDatabase();
    throw;
  }
  return *cursor_own_;
}

// Even when the cursor's close raises, the cursor is dropped and the database detached before the
// rethrow, so attachments stay balanced.
void RzvTable::CloseCursor() {
  if (cursor_own_) {
    try {
      cursor_own_->CloseCursor();
    } catch (...) {
      cursor_own_.reset();
      DetachDatabase();
      throw;
    }
    cursor_own_.reset();
  }
  DetachDatabase();
}

// Priority: an explicit index name, then index field names, then the master fields of a detail,
// then the default order. A cursor error on an index name is replaced by 10325 carrying that name.
void RzvTable::ApplyIndex() {
  if (!index_name_.empty()) {
    try {
      cursor_own_->SetIndexName(index_name_);
    } catch (const RzvException&) {
      throw RzvException::Format(10325, "Cannot find index %s", index_name_);
    }
  } else if (!index_field_names_.empty()) {
    // An index whose leading fields these are (made for the cursor when
    // there is none). Not the cursor's field-name order, which visits each
    // distinct combination once and so would hide records with equal
    // values.
    cursor_own_->SetIndexName(cursor_own_->AddIndexByFields(SplitIndexNames(index_field_names_)));
  } else if (master_ && !master_fields_.empty()) {
    // A detail without an index of its own is ordered by its fields named
    // like the master's.
    cursor_own_->SetIndexName(cursor_own_->AddIndexByFields(SplitIndexNames(master_fields_)));
  } else {
    cursor_own_->SetIndexName("");
  }
}

// Skips only when the name is unchanged and no field-name order is set. Otherwise the new name
// replaces any field-name order.
void RzvTable::SetIndexName(std::string_view name) {
  if (name == index_name_ && index_field_names_.empty()) return;
  ChangeOrder(std::string(name), {});
}

// Mirrors SetIndexName: setting field names clears the index name.
void RzvTable::SetIndexFieldNames(std::string_view names) {
  if (names == index_field_names_ && index_name_.empty()) return;
  ChangeOrder({}, std::string(names));
}

// Exactly one of name and field names is set. On an open table the position
// is kept; an order that cannot be applied restores the previous one.
void RzvTable::ChangeOrder(std::string name, std::string field_names) {
  // On a closed table the order is only stored; OpenCursor applies it.
  if (!Active()) {
    index_name_ = std::move(name);
    index_field_names_ = std::move(field_names);
    return;
  }
  CheckBrowseMode();
  const std::string previous_name = index_name_;
  const std::string previous_fields = index_field_names_;
  KeepPositionAround([&] {
    index_name_ = std::move(name);
    index_field_names_ = std::move(field_names);
    // If the new order fails, the previous order and ranges are applied again and the original
    // error is rethrown. If restoring raises too, that error is the one that propagates.
    try {
      ApplyIndex();
      RestoreRanges();
    } catch (...) {
      index_name_ = previous_name;
      index_field_names_ = previous_fields;
      ApplyIndex();
      RestoreRanges();
      throw;
    }
  });
}

// Only the active index's columns count. A closed table answers false.
bool RzvTable::IsIndexField(std::string_view name) {
  if (!cursor_own_) return false;
  const RzvIndexDefs defs = cursor_own_->GetIndexDefs();
  const std::string active = cursor_own_->ActiveIndexName();
  for (int i = 0; i < defs.Count(); ++i) {
    if (!RzvTableList::SameName(defs.Item(i).Name(), active)) continue;
    for (const RzvIndexColumn& c : defs.Item(i).Columns()) {
      if (RzvTableList::SameName(c.FieldName, name)) return true;
    }
  }
  return false;
}

// With no open cursor, a temporary cursor on table_name_ serves this call alone. The attachment is
// released on both normal and exceptional exit.
void RzvTable::WithCursor(const std::function<void(RzvLocalCursor&)>& op) {
  if (cursor_own_) {
    op(*cursor_own_);
    return;
  }
  CheckTableName();
  RzvDatabase& db = AttachDatabase();
  try {
    RzvLocalCursor cursor(db.Engine(), table_name_);
    op(cursor);
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
}

// The cursor's structure operations work on an open cursor; a closed table
// opens one for the call alone.
void RzvTable::WithOpenCursor(const std::function<void(RzvLocalCursor&)>& op) {
  // An already open cursor is used as is. Otherwise it is opened for op and closed afterwards,
  // also when op raises.
  WithCursor([&](RzvLocalCursor& c) {
    if (c.IsOpen()) {
      op(c);
      return;
    }
    c.OpenCursor();
    try {
      op(c);
    } catch (...) {
      c.CloseCursor();
      throw;
    }
    c.CloseCursor();
  });
}

// code is the caller's own error number, so each operation reports its own 20xxx value.
void RzvTable::CheckNoTransaction(RzvDatabase& db, int32_t code, const char* operation) {
  if (db.InTransaction()) {
    throw RzvException::Format(code, "Cannot perform '%s' operation on a database in transaction",
                               operation);
  }
}

bool RzvTable::Exists() {
  // An open table exists by definition. Otherwise the engine is asked, with the database attached
  // just for the question.
  if (Active()) return true;
  CheckTableName();
  RzvDatabase& db = AttachDatabase();
  bool exists = false;
  try {
    exists = db.Engine().TableExists(table_name_);
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
  return exists;
}

// Rebuilds both lists from the table. Required is set when a NOT NULL constraint names the field.
// Temporary indexes are skipped. The cursor is closed afterwards only if it was opened here.
void RzvTable::UpdateDefs() {
  WithCursor([&](RzvLocalCursor& c) {
    bool opened = false;
    if (!c.IsOpen()) {
      c.OpenCursor();
      opened = true;
    }
    field_defs_.clear();
    const RzvFieldDefs& fields = c.TableFields();
    for (int i = 0; i < fields.Count(); ++i) {
      const RzvFieldDef& f = fields.Item(i);
      RzvFieldDefItem item;
      item.Name = f.Name();
      item.DataType = f.DataType();
      item.Size = f.Size();
      item.BlobCompressionAlgorithm = f.BlobCompressionAlgorithm();
      item.BlobCompressionMode = f.BlobCompressionMode();
      for (int k = 0; k < c.Table()->ConstraintCount(); ++k) {
        const RzvConstraintDef& con = c.Table()->Constraint(k);
        if (con.Type() == RzvConstraintType::kNotNull &&
            RzvTableList::SameName(con.object_name, f.Name())) {
          item.Required = true;
        }
      }
      field_defs_.push_back(item);
    }
    index_defs_.clear();
    const RzvIndexDefs indexes = c.GetIndexDefs();
    for (int i = 0; i < indexes.Count(); ++i) {
      const RzvIndexDef& d = indexes.Item(i);
      if (d.Temporary()) continue;
      RzvIndexDefItem item;
      item.Name = d.Name();
      for (const RzvIndexColumn& col : d.Columns()) {
        // Column names are joined with ";". For example, columns A (descending) and B give Fields
        // "A;B" and DescFields "A".
        item.Fields += (item.Fields.empty() ? "" : ";") + col.FieldName;
        if (col.Descending) item.DescFields += (item.DescFields.empty() ? "" : ";") + col.FieldName;
        if (col.CaseInsensitive) {
          item.CaseInsFields += (item.CaseInsFields.empty() ? "" : ";") + col.FieldName;
        }
      }
      if (d.Primary()) item.Options |= ixPrimary;
      if (d.Unique()) item.Options |= ixUnique;
      index_defs_.push_back(item);
    }
    if (opened) c.CloseCursor();
  });
}

RzvIndexDef RzvTable::BuildIndexDef(const RzvIndexDefItem& item,
                                    const std::vector<std::string>& fields, int32_t name_code,
                                    int32_t fields_code) const {
  // Raises name_code for an empty name and fields_code when no column is listed. An unknown column
  // always raises 20050, whichever codes are passed.
  if (item.Name.empty())
    throw RzvException::Format(name_code, "Invalid index name '%s'", item.Name);
  const std::vector<std::string> columns = SplitIndexNames(item.Fields);
  if (columns.empty()) {
    throw RzvException::Format(fields_code, "Cannot find index field '%s'", item.Fields);
  }
  const std::vector<std::string> desc = SplitIndexNames(item.DescFields);
  const std::vector<std::string> ci = SplitIndexNames(item.CaseInsFields);
  RzvIndexDef def;
  def.SetName(item.Name);
  def.SetPrimary((item.Options & ixPrimary) != 0);
  def.SetUnique((item.Options & ixUnique) != 0);
  for (const std::string& column : columns) {
    if (!Contains(fields, column)) {
      throw RzvException::Format(20050, "Cannot find index field '%s'", column);
    }
    // ixDescending and ixCaseInsensitive in Options apply to every column. Without them, only the
    // columns named in the per-column lists are affected.
    def.AddColumn(column, (item.Options & ixDescending) != 0 || Contains(desc, column),
                  (item.Options & ixCaseInsensitive) != 0 || Contains(ci, column));
  }
  return def;
}

void RzvTable::BuildTableDefs(RzvFieldDefs& fields, RzvIndexDefs& indexes,
                              std::vector<RzvConstraintDef>& constraints) {
  std::vector<std::string> names;
  for (size_t i = 0; i < field_defs_.size(); ++i) {
    // Works on a copy, so forcing the GUID size does not change field_defs_.
    RzvFieldDefItem item = field_defs_[i];
    if (item.Name.empty()) {
      // The reported FieldNo is 1-based: the first item is FieldNo=1.
      throw RzvException::Format(30499, "Missing field name. FieldNo=%d, table '%s'",
                                 static_cast<int64_t>(i + 1), table_name_);
    }
    if (item.DataType == RzvDeclaredType::kGuid) item.Size = 38;
    const bool sized = IsStringType(item.DataType) || IsByteArrayType(item.DataType);
    // String and byte-array fields need a positive size; other types may have size 0.
    if (sized && item.Size <= 0) {
      throw RzvException::Format(30453, "Cannot create table '%s' with field: %s %s(%d)",
                                 table_name_, item.Name, DeclaredTypeName(item.DataType),
                                 item.Size);
    }
    // The compression mode is checked only when an algorithm is set, that is, when it is nonzero.
    if (IsBlobType(item.DataType) && item.BlobCompressionAlgorithm != 0 &&
        (item.BlobCompressionMode < 1 || item.BlobCompressionMode > 9)) {
      throw RzvException::Format(20257,
                                 "Invalid BlobCompressionMode (must be in 1..9 range) for blob "
                                 "field '%s'. Cannot create table '%s'",
                                 item.Name, table_name_);
    }
    RzvFieldDef def(item.Name, item.DataType, item.Size);
    def.SetBlobCompressionAlgorithm(item.BlobCompressionAlgorithm);
    def.SetBlobCompressionMode(item.BlobCompressionMode);
    fields.Add(def);
    names.push_back(item.Name);
    // The NOT NULL constraint is named "C_NotNull$" followed by the field name, for example
    // "C_NotNull$Code".
    if (item.Required) {
      RzvConstraintDefNotNull not_null;
      not_null.SetName("C_NotNull$" + item.Name);
      not_null.object_name = item.Name;
      not_null.table_name = table_name_;
      constraints.push_back(not_null);
    }
  }
  for (const RzvIndexDefItem& item : index_defs_) {
    // Indexes are checked against the declared field names collected above, with 20048 and 20049
    // for a bad name or an empty field list.
    const RzvIndexDef def = BuildIndexDef(item, names, 20048, 20049);
    indexes.Add(def);
    if (!def.RequiresUniqueKeys()) continue;
    RzvConstraintDef key = def.Primary() ? static_cast<RzvConstraintDef>(RzvConstraintDefPrimary())
                                         : static_cast<RzvConstraintDef>(RzvConstraintDefUnique());
    // Key constraint names add "$field" per column; a primary key on ID and Code becomes
    // "C_PK$ID$Code".
    std::string name = def.Primary() ? "C_PK" : "C_Unique";
    for (const RzvIndexColumn& c : def.Columns()) {
      name += "$" + c.FieldName;
      key.columns.push_back({c.FieldName, -1});
    }
    key.SetName(name);
    key.object_name = def.Name();
    key.table_name = table_name_;
    constraints.push_back(key);
  }
}

void RzvTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  RzvFieldDefs fields;
  RzvIndexDefs indexes;
  std::vector<RzvConstraintDef> constraints;
  // Definitions are built and validated before attaching, so bad definitions raise without
  // touching the database.
  BuildTableDefs(fields, indexes, constraints);
  RzvDatabase& db = AttachDatabase();
  try {
    CheckNoTransaction(db, 20182, "CreateTable");
    if (db.Engine().IsMemoryDatabase()) {
      RzvCreateVolatileTable(db.Engine(), table_name_, fields, indexes, constraints);
    } else {
      RzvLocalCursor cursor(db.Engine(), table_name_);
      cursor.CreateTable(fields, indexes, constraints);
    }
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
}

void RzvTable::DeleteTable() {
  // Closing first means the delete runs on a temporary cursor rather than on this table's own.
  Close();
  CheckTableName();
  WithCursor([&](RzvLocalCursor& c) {
    CheckNoTransaction(*Database(), 20183, "DeleteTable");
    c.DeleteTable();
  });
}

void RzvTable::EmptyTable() {
  // An open table is emptied through its own cursor and moved to the first record. A closed one
  // uses a temporary opened cursor.
  if (Active()) {
    CheckBrowseMode();
    cursor_own_->EmptyTable();
    First();
    return;
  }
  WithOpenCursor([&](RzvLocalCursor& c) { c.EmptyTable(); });
}

void RzvTable::RenameTable(std::string_view new_name) {
  CheckInactive();
  WithCursor([&](RzvLocalCursor& c) {
    CheckNoTransaction(*Database(), 20181, "RenameTable");
    c.RenameTable(new_name);
  });
  // The stored name changes only after the rename succeeds.
  table_name_ = new_name;
}

void RzvTable::AddIndex(std::string_view name, std::string_view fields, uint32_t options,
                        std::string_view desc_fields, std::string_view case_ins_fields) {
  RzvIndexDefItem item{std::string(name), std::string(fields), std::string(desc_fields),
                       std::string(case_ins_fields), options};
  // The index is validated against the table's actual fields, with 20046 and 20047 for a bad name
  // or field list and 20050 for an unknown column. Validation comes before the transaction check
  // (20175). The cursor is closed afterwards only if it was opened here, also on failure.
  auto add = [&](RzvLocalCursor& c) {
    bool opened = false;
    if (!c.IsOpen()) {
      c.OpenCursor();
      opened = true;
    }
    std::vector<std::string> names;
    for (int i = 0; i < c.TableFields().Count(); ++i)
      names.push_back(c.TableFields().Item(i).Name());
    try {
      const RzvIndexDef def = BuildIndexDef(item, names, 20046, 20047);
      CheckNoTransaction(*Database(), 20175, "AddIndex");
      c.AddIndex(def);
    } catch (...) {
      if (opened) c.CloseCursor();
      throw;
    }
    if (opened) c.CloseCursor();
  };
  if (Active()) {
    CheckBrowseMode();
    // On an open table the position is kept, and the order and ranges are applied again after the
    // index is added.
    KeepPositionAround([&] {
      add(*cursor_own_);
      ApplyIndex();
      RestoreRanges();
    });
    return;
  }
  WithCursor(add);
}

void RzvTable::DeleteIndex(std::string_view name) {
  auto drop = [&](RzvLocalCursor& c) {
    CheckNoTransaction(*Database(), 20177, "DeleteIndex");
    c.DeleteIndex(name);
  };
  if (Active()) {
    CheckBrowseMode();
    KeepPositionAround([&] {
      drop(*cursor_own_);
      // If the dropped index was the current order, ApplyIndex falls back to field names, master
      // fields or the default order.
      if (RzvTableList::SameName(index_name_, name)) index_name_.clear();
      ApplyIndex();
      RestoreRanges();
    });
    return;
  }
  WithOpenCursor(drop);
}

bool RzvTable::CopyTable(std::string_view new_name, std::string_view dest_file,
                         std::string_view dest_password, bool overwrite, bool copy_indexes) {
  CheckTableName();
  const bool was_open = Active();
  // An open table must be in browse mode. Its bookmark is taken so the position can be restored,
  // and a closed table is opened for the copy.
  if (was_open) CheckBrowseMode();
  const RzvBookmark mark = was_open ? GetBookmark() : RzvBookmark{};
  if (!was_open) Open();
  struct Restore {
    RzvTable& table;
    bool was_open;
    const RzvBookmark& mark;
    // Runs on every exit, whether returning or raising. It closes a table opened here, or returns
    // to the bookmark, or to the first record when there was none.
    ~Restore() {
      try {
        if (!was_open) {
          table.Close();
        } else if (!mark.empty()) {
          table.GotoBookmark(mark);
        } else {
          table.First();
        }
      } catch (...) {  // the copy's own outcome is what the caller sees
      }
    }
  } restore{*this, was_open, mark};

  RzvDatabase& db = *Database();
  const std::string dest(dest_file);
  std::unique_ptr<RzvLocalSession> own_session;
  // By default the copy goes into this session under this database's name.
  RzvBaseSession* target = &db.Engine();
  std::string dest_label = db.DatabaseName();
  bool same_database = true;
  if (!dest.empty()) {
    if (RzvTableList::SameName(dest, "MEMORY")) {
      // A "MEMORY" destination is this database only if this database is itself named MEMORY;
      // otherwise a new MEMORY session is connected.
      same_database = RzvTableList::SameName(db.DatabaseName(), "MEMORY");
      if (!same_database) {
        own_session = std::make_unique<RzvLocalSession>("MEMORY");
        own_session->SetConnected(true);
        target = own_session.get();
      }
      dest_label = "MEMORY";
    } else {
      dest_label = dest;
      // The same file under another path is still this database: its
      // copy must go through the open session, and onto this very table
      // it is refused.
      same_database = !db.DatabaseFileName().empty() &&
                      CanonicalPath(dest) == CanonicalPath(db.DatabaseFileName());
      if (!same_database) {
        // Each foreign file gets a distinct session name ("TempDb1", "TempDb2", ...). The counter
        // is atomic so concurrent copies cannot pick the same name.
        static std::atomic<int> counter{0};
        // The destination file is opened with the given password and this database's crypto
        // algorithm.
        own_session = std::make_unique<RzvLocalSession>(
            "TempDb" + std::to_string(++counter), dest,
            RzvPassword{std::string(dest_password), db.CryptoAlgorithm()});
        own_session->SetConnected(true);
        target = own_session.get();
      }
    }
  }
  // Copying onto the same name is refused only within the same database.
  if (same_database && RzvTableList::SameName(new_name, table_name_)) {
    throw RzvException::Format(30447, "Cannot copy table '%s.%s' into it self", dest_label,
                               new_name);
  }
  RzvWaitWindowScope<RzvDataSet> wait(BeforeCopy, OnCopyProgress, AfterCopy,
                                      db.SilentMode() || db.IsTemporary(), "Copy Table...");
  if (BeforeCopy) BeforeCopy(*this);
  // Records are read from this table's own cursor, which is open here in every case.
  const bool finished = RzvCopyTableRecords(
      *cursor_own_, *target, dest_label, new_name, copy_indexes, overwrite,
      [&](int64_t done, int64_t total) {
        bool go_on = true;
        if (OnCopyProgress) {
          // The percentage is done * 100 / total, for example 250 of 1000 gives 25; a total of 0
          // reports 100. The handler may clear go_on, and its value is returned to the copy.
          OnCopyProgress(*this, total > 0 ? static_cast<int>(done * 100 / total) : 100, go_on);
        }
        return go_on;
      });
  // AfterCopy runs only if the copy returns normally. Restore runs either way.
  if (AfterCopy) AfterCopy(*this);
  return finished;
}

}  // namespace rzv
