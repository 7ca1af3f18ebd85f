/*
 * Runs an SQL statement as a dataset. The text is kept as lines, and while ParamCheck is on the
 * parameter list is parsed again from it on each change. Prepare attaches the database and asks
 * the installed factory for a processor with the text, the live request and the in-memory setting.
 * OpenCursor and ExecSQL prepare on demand and pass a per-run copy of the parameters, in which
 * unbound named ones are filled from the data source. attached_ pairs each AttachDatabase here
 * with one DetachDatabase in UnPrepare, and closing the cursor always unprepares.
 */
#include "engine/query/dataset/query.h"

#include <cctype>

#include "engine/query/database/database.h"
#include "engine/query/database/database_error.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_cursor.h"

namespace rzv {

RzvQuery::RzvQuery(const void* owner) : RzvDataSet(owner) {}

RzvQuery::~RzvQuery() {
  try {
    Close();
    UnPrepare();
  } catch (...) {  // a destructor never raises
  }
}

// Lines are joined with '\n' and no newline follows the last one. An empty list gives "".
std::string RzvQuery::Text() const {
  std::string text;
  for (size_t i = 0; i < sql_.size(); ++i) {
    if (i > 0) text += '\n';
    text += sql_[i];
  }
  return text;
}

// Splits on '\n' and drops one '\r' before each break. For example, "a\r\nb\n" gives {"a","b",""}:
// the final push keeps the trailing empty line, so Text() gives back "a\nb\n".
void RzvQuery::SetSQL(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  lines.push_back(current);
  SetSQL(lines);
}

void RzvQuery::SetSQL(const std::vector<std::string>& lines) {
  // An identical text does nothing, so an open query stays open and its parameters keep their
  // values.
  if (lines == sql_) return;
  Close();
  UnPrepare();
  sql_ = lines;
  // With ParamCheck off, params_ is left exactly as it was for the old text.
  if (!param_check_) return;
  std::vector<RzvSqlParam> fresh;
  for (const std::string& name : ParseParamNames(Text())) {
    RzvSqlParam p;
    p.Name = name;
    // Values of parameters whose names survive are kept.
    for (const RzvSqlParam& old : params_) {
      // Positional parameters have empty names and so never inherit an old value. A kept parameter
      // copies its Value and Bound but takes the new text's spelling of the name.
      if (!name.empty() && RzvTableList::SameName(old.Name, name)) {
        p = old;
        p.Name = name;
        break;
      }
    }
    fresh.push_back(std::move(p));
  }
  params_ = std::move(fresh);
}

void RzvQuery::SetRequestLive(bool v) {
  CheckInactive();
  request_live_ = v;
}

// Single quotes toggle a skip state, so "':x'" yields nothing. Each "?" adds an empty name and is
// never merged with another. Repeats of a named parameter, compared by SameName, are listed once.
// For example, ":p1 = ? OR :p1 = ':q'" gives {"p1", ""}.
std::vector<std::string> RzvQuery::ParseParamNames(std::string_view text) {
  std::vector<std::string> names;
  bool in_quote = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      in_quote = !in_quote;
      continue;
    }
    if (in_quote) continue;
    // The bounds test makes sure all three characters exist. Skipping two leaves the loop's
    // increment to step past the closing quote.
    if (c == '"' && i + 2 < text.size() && text[i + 1] == ':' && text[i + 2] == '"') {
      i += 2;  // a literal colon
      continue;
    }
    if (c == '?') {
      names.emplace_back();
      continue;
    }
    if (c != ':') continue;
    size_t j = i + 1;
    while (j < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) {
      ++j;
    }
    // A colon with no identifier character after it, as in ": " or "::", is not a parameter.
    if (j > i + 1) {
      std::string name(text.substr(i + 1, j - i - 1));
      bool seen = false;
      for (const std::string& n : names) seen = seen || RzvTableList::SameName(n, name);
      if (!seen) names.push_back(std::move(name));
    }
    // Setting j - 1 lets the loop's increment land on the first character after the name.
    i = j - 1;
  }
  return names;
}

RzvSqlParam& RzvQuery::ParamByName(std::string_view name) {
  for (RzvSqlParam& p : params_) {
    if (RzvTableList::SameName(p.Name, name)) return p;
  }
  throw RzvDatabaseError::Format("Parameter '%s' not found", name);
}

void RzvQuery::SetParam(std::string_view name, const RzvVariant& value) {
  RzvSqlParam& p = ParamByName(name);
  p.Value = value;
  // Bound stops RunParams from replacing this value with the data source's field.
  p.Bound = true;
}

void RzvQuery::CheckText() const {
  // A text shorter than two characters counts as no statement, so "" and a single character both
  // raise 30142.
  if (Text().size() < 2) throw RzvException(30142, "No SQL statement available");
}

// Returns early if already prepared. The database is attached before the processor is made, and it
// is detached again if the factory raises.
void RzvQuery::Prepare() {
  CheckInactive();
  if (processor_) return;
  CheckText();
  RzvDatabase& db = AttachDatabase();
  attached_ = true;
  try {
    processor_ = RzvMakeSqlProcessor(db.Engine(), {Text(), request_live_, InMemory()});
  } catch (...) {
    attached_ = false;
    DetachDatabase();
    throw;
  }
}

// May be called repeatedly. The processor's count is saved before it is dropped, so RowsAffected()
// still answers after UnPrepare.
void RzvQuery::UnPrepare() {
  if (Active()) Close();
  if (processor_) rows_affected_ = processor_->RowsAffected();
  processor_.reset();
  if (attached_) {
    attached_ = false;
    DetachDatabase();
  }
}

// Works on a copy, so values taken from the data source never stick to params_. Only unbound named
// parameters are filled, and only while the source is active. A name with no matching field gets a
// null integer-typed value.
std::vector<RzvSqlParam> RzvQuery::RunParams() {
  std::vector<RzvSqlParam> run = params_;
  for (RzvSqlParam& p : run) {
    if (p.Bound || !data_source_ || !data_source_->Active() || p.Name.empty()) continue;
    if (RzvField* f = data_source_->FindField(p.Name)) {
      p.Value = f->Value();
    } else {
      p.Value = RzvVariant(RzvStorageType::kInteger);
    }
  }
  return run;
}

RzvLocalCursor& RzvQuery::OpenCursor() {
  if (!processor_) Prepare();
  RzvLocalCursor& result = processor_->Open(RunParams());
  // The dataset becomes read-only when the result does not write through or the database is
  // read-only.
  if (!processor_->ResultIsLive() || (Database() && Database()->ReadOnly())) SetReadOnlyAfterOpen();
  return result;
}

// Closing the result also drops the processor and the database attachment, after saving the row
// count.
void RzvQuery::CloseCursor() {
  if (processor_) {
    processor_->Close();
    rows_affected_ = processor_->RowsAffected();
  }
  UnPrepare();
}

// The processor stays prepared after the run, so a second ExecSQL skips Prepare's work.
void RzvQuery::ExecSQL() {
  CheckInactive();
  Prepare();
  processor_->ExecSQL(RunParams());
  rows_affected_ = processor_->RowsAffected();
}

int64_t RzvQuery::RowsAffected() const {
  // While prepared this is the processor's live count; otherwise it is the count saved at close or
  // UnPrepare.
  return processor_ ? processor_->RowsAffected() : rows_affected_;
}

// A read-only result is refreshed by running the statement again; any other case uses the base
// refresh.
void RzvQuery::Refresh() {
  if (Active() && ReadOnly()) {
    Close();
    Open();
    return;
  }
  RzvDataSet::Refresh();
}

}  // namespace rzv
