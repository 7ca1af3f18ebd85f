/*
 * Runs the table and table-expression operators of a single-table SELECT. RzvAOTable opens one
 * cursor (in a private MEMORY session when asked) and exposes its record through a row source
 * whose BLOB reader goes back to that cursor; SetCondition, Refresh and the lock calls all use the
 * cursor that Open creates. RzvAOTableExpr pulls that cursor's rows through Produce, which
 * evaluates the needed columns into values_ and drops duplicates. It then either writes the rows
 * into a temporary table in its own TEMP session (Materialize, with CutToTop when ordering happens
 * after filling) or passes them to a callback (ForEachRow).
 */
#include "engine/query/sql/sql_operators.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/types/field_types.h"

namespace rzv {

void RzvCreateVolatileTable(RzvLocalSession& session, std::string_view name,
                            const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                            const std::vector<RzvConstraintDef>& constraints);

namespace {

// One generator per thread, seeded once from the device, so concurrent queries draw names without
// sharing state.
std::mt19937& Random() {
  static thread_local std::mt19937 random{std::random_device{}()};
  return random;
}

}  // namespace

std::string RzvTemporaryTableName(RzvLocalSession& session) {
  std::uniform_int_distribution<int> draw(0, 999999);
  // A million names: a bounded number of draws, then a counted name.
  for (int i = 0; i < 1000; ++i) {
    std::string name = "TEMPORARY_TABLE_" + std::to_string(draw(Random()));
    if (!session.TableExists(name)) return name;
  }
  // After 1000 colliding draws, names continue from 1000000 upward, beyond any drawn number, until
  // one is free.
  for (int n = 1000000;; ++n) {
    std::string name = "TEMPORARY_TABLE_" + std::to_string(n);
    if (!session.TableExists(name)) return name;
  }
}

// ---- Table operator --------------------------------------------------------------------

RzvAOTable::RzvAOTable(RzvSqlContext& context, std::string table_name, std::string alias,
                       bool memory, RzvExprFieldSource* outer)
    : context_(context),
      table_name_(std::move(table_name)),
      alias_(std::move(alias)),
      memory_(memory || context.InMemory),
      outer_(outer) {}

// Errors are swallowed because a destructor must not throw, and the cursor is still closed after a
// failed unlock.
RzvAOTable::~RzvAOTable() {
  try {
    UnlockRead();
  } catch (...) {
  }
  if (cursor_) {
    // Detaches the condition before the close, so the cursor holds no pointer to it.
    cursor_->SetQueryExpression(nullptr);
    try {
      cursor_->CloseCursor();
    } catch (...) {
    }
  }
}

void RzvAOTable::Open() {
  try {
    RzvBaseSession* session = &context_.Session;
    // A memory table gets a session of its own on the MEMORY database instead of the query's
    // session.
    if (memory_) {
      memory_session_ = std::make_unique<RzvLocalSession>("MEMORY");
      memory_session_->SetConnected(true);
      session = memory_session_.get();
    }
    RzvCursorOptions options;
    options.InMemory = memory_;
    cursor_ = std::make_unique<RzvLocalCursor>(*session, table_name_, options);
    cursor_->OpenCursor();
  } catch (const std::exception& e) {
    // Dropping the half-opened cursor keeps the destructor from closing it; the original message
    // is kept inside error 10303.
    cursor_.reset();
    throw RzvException::Format(10303,
                               "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                               table_name_, memory_ ? 1 : 0, e.what());
  }
  row_ = std::make_unique<RzvSqlRowSource>(cursor_->TableFields(), table_name_, alias_, outer_);
  row_->SetRecord(cursor_->RecordBuffer());
  RzvLocalCursor* cursor = cursor_.get();
  // The cursor's projection is the whole table, so table and projected
  // field numbers agree.
  row_->SetBlobReader([cursor](const uint8_t* record, int32_t field_no, RzvVariant& value) {
    const RzvFieldDef& field = cursor->TableFields().Item(field_no);
    // A null BLOB field yields a null of the field's storage type without reading the BLOB.
    if (IsNullBitSet(record, field_no)) {
      value.SetNull(field.StorageType());
      return;
    }
    const std::vector<uint8_t> bytes = cursor->ReadBlobValue(field_no, record);
    if (field.StorageType() == RzvStorageType::kWideMemo) {
      // Wide memo bytes are UTF-16 units, low byte first: {0x41, 0x00} becomes u'A'. An odd
      // trailing byte is dropped by the halving.
      std::u16string text(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
      value.SetAsWideString(text, RzvStorageType::kWideMemo);
    } else {
      value.SetAsString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        RzvStorageType::kMemo);
    }
  });
}

void RzvAOTable::SetCondition(RzvExprNodePtr condition) {
  // The condition gets its own row source, owned by the filter expression; the raw pointer is kept
  // only so UsesOuter can ask it.
  auto source =
      std::make_unique<RzvSqlRowSource>(cursor_->TableFields(), table_name_, alias_, outer_);
  condition_source_ = source.get();
  condition_ = RzvFilterSearchExpression::FromTree(std::move(source), std::move(condition));
  cursor_->SetQueryExpression(condition_.get());
}

void RzvAOTable::Refresh() {
  // Setting the same condition again is what makes the cursor re-select records for a new
  // enclosing row.
  if (condition_) cursor_->SetQueryExpression(condition_.get());
}

bool RzvAOTable::UsesOuter() const {
  return correlated_ || (row_ && row_->UsesOuter()) ||
         (condition_source_ && condition_source_->UsesOuter());
}

void RzvAOTable::LockForRead() {
  if (locked_ || !cursor_->Session().IsMultiUser()) return;
  // Up to 900 attempts with 100 ms pauses, about 90 seconds of waiting, before giving up.
  for (int pass = 0; pass < 900; ++pass) {
    if (cursor_->LockTable(1, 2, 20)) {
      locked_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw RzvException(20225, "Table is locked");
}

void RzvAOTable::UnlockRead() {
  if (!locked_) return;
  // Cleared before the unlock, so a failing unlock is not tried again, by the destructor or anyone
  // else.
  locked_ = false;
  try {
    cursor_->UnlockTable(1);
  } catch (const std::exception&) {
    throw RzvException(20227, "Cannot unlock table");
  }
}

// ---- Table expression ------------------------------------------------------------------

RzvAOTableExpr::RzvAOTableExpr(RzvAOTable& input) : input_(input) {}

RzvAOTableExpr::~RzvAOTableExpr() {
  // Errors while deleting the result table are ignored.
  if (result_) {
    try {
      result_->CloseCursor();
      result_->DeleteTable();
    } catch (...) {
    }
    result_.reset();
  }
}

int32_t RzvAOTableExpr::VisibleCount() const {
  int32_t n = 0;
  for (const RzvFieldLink& c : columns_) n += c.Hidden ? 0 : 1;
  return n;
}

void RzvAOTableExpr::ReadValue(int32_t column) {
  const RzvFieldLink& c = columns_[static_cast<size_t>(column)];
  RzvVariant& v = values_[static_cast<size_t>(column)];
  // Computed columns are evaluated against the input's current row; plain ones read their source
  // field.
  if (c.Computed) {
    v = c.Expression->Evaluate();
  } else {
    input_.Row().ReadField(c.SourceField, v);
  }
}

bool RzvAOTableExpr::IsDuplicate() {
  // The key holds, per visible column, '\0' for null, else '\1', the 4-byte size and the raw
  // bytes. The size prefix keeps apart values that concatenate alike: 'ab','c' and 'a','bc' give
  // different keys.
  key_.clear();
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].Hidden) continue;
    const RzvVariant& v = values_[i];
    if (v.IsNull()) {
      key_.push_back('\0');
      continue;
    }
    key_.push_back('\1');
    const int32_t size = v.DataSize();
    key_.append(reinterpret_cast<const char*>(&size), sizeof size);
    key_.append(reinterpret_cast<const char*>(v.Data()), static_cast<size_t>(size));
  }
  // Sorted input repeats the previous kept row: one comparison.
  if (have_previous_ && key_ == previous_key_) return true;
  // kept_ holds every kept key, so repeats in unsorted input are caught too; a new key is recorded
  // as the last kept one.
  if (!kept_.insert(key_).second) return true;
  previous_key_ = key_;
  have_previous_ = true;
  return false;
}

void RzvAOTableExpr::Produce(bool all_values, const std::function<bool()>& emit) {
  // Reset on each call, so a subquery run once per outer row starts with no kept rows.
  values_.assign(columns_.size(), RzvVariant());
  kept_.clear();
  have_previous_ = false;
  std::vector<int32_t> needed;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // When all_values is false, plain columns outside DISTINCT are not read here: Materialize
    // copies them straight from the input cursor.
    const bool wanted = all_values || columns_[i].Computed || (distinct_ && !columns_[i].Hidden);
    if (wanted) needed.push_back(static_cast<int32_t>(i));
  }
  RzvLocalCursor& in = input_.Cursor();
  // A correlated input is refreshed so its condition applies to the current enclosing row before
  // the scan starts.
  if (input_.UsesOuter()) input_.Refresh();
  in.First();
  while (in.GetRecord(grmNext, nullptr) == grOK) {
    for (int32_t c : needed) ReadValue(c);
    if (distinct_ && IsDuplicate()) continue;
    if (!emit()) break;
  }
}

void RzvAOTableExpr::WriteValue(int32_t column, const RzvVariant& value) {
  const RzvFieldDef& def = result_->TableFields().Item(column);
  uint8_t* record = result_->RecordBuffer();
  uint8_t* out = record + def.MemoryOffset();
  const size_t size = static_cast<size_t>(def.MemoryDataSize());
  // The slot is cleared first, so bytes of the previous row never remain beside a shorter or null
  // value.
  std::memset(out, 0, size);
  if (value.IsNull()) {
    SetNullBit(record, column, true);
    return;
  }
  RzvVariant v = value;
  if (v.Type() != def.StorageType()) v.CastTo(def.StorageType());
  // A value that CopyTo cannot place is stored as null.
  const bool has_value = v.CopyTo(out, size);
  SetNullBit(record, column, !has_value);
}

void RzvAOTableExpr::Materialize() {
  RzvFieldDefs defs;
  for (const RzvFieldLink& c : columns_) defs.Add(c.Def);
  temp_session_ = std::make_unique<RzvLocalSession>("TEMP");
  temp_session_->SetConnected(true);
  result_name_ = RzvTemporaryTableName(*temp_session_);
  RzvCreateVolatileTable(*temp_session_, result_name_, defs, {}, {});
  RzvCursorOptions options;
  options.Temporary = true;
  result_ = std::make_unique<RzvLocalCursor>(*temp_session_, result_name_, options);
  result_->OpenCursor();

  // TOP can be counted as rows arrive only when no later sort will reorder them.
  const bool cut_while_filling = order_.empty() || order_on_input_;
  int64_t row = 0;
  // Example: first 3, count 2 gives skip 2. Rows 0 and 1 are skipped and rows 2 and 3 are posted;
  // after row 3, 3 + 1 >= 2 + 2 ends the scan.
  const int64_t skip = top_first_ - 1;
  result_->BeginBatch();
  try {
    // With a count of 0 no input is read; the result table is still created, empty.
    if (top_count_ != 0) {
      Produce(false, [&] {
        const int64_t index = row++;
        const bool counted = cut_while_filling && top_count_ >= 0;
        if (counted && index < skip) return true;
        result_->InitWorkingRecord(nullptr, false);
        for (size_t i = 0; i < columns_.size(); ++i) {
          const int32_t column = static_cast<int32_t>(i);
          if (columns_[i].Computed) {
            WriteValue(column, values_[i]);
          } else {
            input_.Cursor().CopyFieldValue(columns_[i].SourceField, *result_, column);
          }
        }
        const int32_t code = result_->PostRecord(true);
        if (code != 0) {
          throw RzvException::Format(30198, "Cannot store a result row, engine result code %d",
                                     code);
        }
        return !(counted && index + 1 >= skip + top_count_);
      });
    }
    result_->CommitBatch();
  } catch (...) {
    // Any failure discards the whole batch, so a half-filled result is never left in the table.
    result_->RollbackBatch();
    throw;
  }
  if (!order_.empty() && !order_on_input_) {
    std::vector<std::string> names;
    std::vector<bool> descending;
    for (const OrderColumn& o : order_) {
      names.push_back(columns_[static_cast<size_t>(o.column)].FieldName);
      descending.push_back(o.descending);
    }
    // The result is ordered by a new index over the ORDER BY columns; only then can the TOP window
    // be cut.
    result_->SetIndexName(result_->AddIndexByFields(names, descending));
    if (top_count_ >= 0) CutToTop();
  }
  bool hidden = false;
  std::vector<std::string> visible;
  for (const RzvFieldLink& c : columns_) {
    if (c.Hidden) {
      hidden = true;
    } else {
      visible.push_back(c.FieldName);
    }
  }
  // Hidden order columns are left out of the result cursor's field list, which keeps only the
  // visible names.
  if (hidden) result_->InitFieldDefs(&visible);
  result_->First();
}

void RzvAOTableExpr::CutToTop() {
  // Rows of a temporary table are never deleted: the TOP window is copied,
  // in the result order, into a second table that replaces the first, and
  // its insertion order is the result order.
  RzvFieldDefs defs;
  for (const RzvFieldLink& c : columns_) defs.Add(c.Def);
  const std::string name = RzvTemporaryTableName(*temp_session_);
  RzvCreateVolatileTable(*temp_session_, name, defs, {}, {});
  RzvCursorOptions options;
  options.Temporary = true;
  auto cut = std::make_unique<RzvLocalCursor>(*temp_session_, name, options);
  cut->OpenCursor();
  const int64_t skip = top_first_ - 1;
  int64_t row = 0;
  cut->BeginBatch();
  try {
    result_->First();
    // Rows come in the order of the index set on result_; the loop stops once the window's last
    // row is copied.
    while (row < skip + top_count_ && result_->GetRecord(grmNext, nullptr) == grOK) {
      if (row++ < skip) continue;
      cut->InitWorkingRecord(nullptr, false);
      for (int32_t i = 0; i < static_cast<int32_t>(columns_.size()); ++i) {
        result_->CopyFieldValue(i, *cut, i);
      }
      const int32_t code = cut->PostRecord(true);
      if (code != 0) {
        throw RzvException::Format(30198, "Cannot store a result row, engine result code %d", code);
      }
    }
    cut->CommitBatch();
  } catch (...) {
    // On failure the partial copy is dropped and result_ stays as it was.
    cut->RollbackBatch();
    try {
      cut->CloseCursor();
      cut->DeleteTable();
    } catch (...) {
    }
    throw;
  }
  // Errors while deleting the old table are ignored; the copy becomes the result either way.
  try {
    result_->CloseCursor();
    result_->DeleteTable();
  } catch (...) {
  }
  result_ = std::move(cut);
  result_name_ = name;
}

void RzvAOTableExpr::ForEachRow(const std::function<bool(const std::vector<RzvVariant>&)>& sink) {
  if (top_count_ == 0) return;
  const int64_t skip = top_first_ - 1;
  // Unordered or input-ordered rows stream straight to sink, with TOP counted on the fly.
  // Otherwise every row is gathered and sorted in memory.
  if (order_.empty() || order_on_input_) {
    int64_t row = 0;
    Produce(true, [&] {
      if (top_count_ >= 0 && row >= skip + top_count_) return false;
      if (row++ < skip) return true;
      return sink(values_);
    });
    return;
  }
  std::vector<std::vector<RzvVariant>> rows;
  Produce(true, [&] {
    rows.push_back(values_);
    return true;
  });
  // stable_sort keeps input order among rows that are equal in every order column.
  std::stable_sort(rows.begin(), rows.end(), [this](const auto& a, const auto& b) {
    for (const OrderColumn& o : order_) {
      const size_t c = static_cast<size_t>(o.column);
      const int r = a[c].CompareOrder(b[c]);
      if (r != 0) return o.descending ? r > 0 : r < 0;
    }
    return false;
  });
  // A skip past the last row leaves nothing to deliver.
  for (size_t i = static_cast<size_t>(skip); i < rows.size(); ++i) {
    if (top_count_ >= 0 && static_cast<int64_t>(i) >= skip + top_count_) break;
    if (!sink(rows[i])) break;
  }
}

}  // namespace rzv
