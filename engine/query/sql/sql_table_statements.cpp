/*
 * Parses and runs the table statements: CREATE TABLE, DROP TABLE, TRUNCATE, ALTER TABLE and RENAME
 * TABLE. Each Parse sets pos_ past the leading keywords, reads the table name with ParseTableName
 * and stores columns, indexes and names in the statement, ending with ExpectEnd. Execute opens the
 * table's session through RzvSqlTableSession and applies the change. The shared
 * RzvDDLTableManipulation parsers build RzvSqlColumnDefinition and RzvIndexDef values, and a
 * column-level PRIMARY KEY or UNIQUE also becomes an index. ALTER TABLE reads the current
 * structure, edits it and restructures the table by copying, while renames act in place.
 */
#include "engine/query/sql/sql_table_statements.h"

#include <cstring>

#include "engine/query/expressions/expr_parser.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/compression/compression.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

namespace {

// The type word is matched case-insensitively. A type with no autoinc form, such as FLOAT, gives
// kUnknown.
RzvDeclaredType AutoincTypeFor(std::string_view word) {
  struct Pair {
    const char* name;
    RzvDeclaredType type;
  };
  static constexpr Pair kPairs[] = {
      {"SHORTINT", RzvDeclaredType::kAutoincShortint},
      {"SMALLINT", RzvDeclaredType::kAutoincSmallint},
      {"INTEGER", RzvDeclaredType::kAutoincInteger},
      {"LARGEINT", RzvDeclaredType::kAutoincLargeint},
      {"BYTE", RzvDeclaredType::kAutoincByte},
      {"WORD", RzvDeclaredType::kAutoincWord},
      {"CARDINAL", RzvDeclaredType::kAutoincCardinal},
  };
  for (const Pair& p : kPairs) {
    if (RzvTableList::SameName(word, p.name)) return p.type;
  }
  return RzvDeclaredType::kUnknown;
}

// Only ASCII a-z are raised; all other bytes are kept as they are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The inner message of a wrapped error: the whole text of the error.
template <typename Body>
void Wrapped(int32_t code, const char* tmpl, Body body) {
  // Only std::exception is caught: the original code is replaced by code, and what() fills the
  // template's '%s'. Anything else thrown passes through unchanged.
  try {
    body();
  } catch (const std::exception& e) {
    throw RzvException::Format(code, tmpl, std::string(e.what()));
  }
}

void CheckNotInTransaction(RzvLocalSession& session, int32_t code, const char* operation) {
  if (session.InTransaction()) {
    throw RzvException::Format(code, "Cannot perform '%s' operation on a database in transaction",
                               operation);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Definitions

void RzvDDLTableManipulation::ExpectEnd() {
  if (AtEnd()) return;
  ThrowFound(30239, "End of SQL command expected, but '%s' found at line %d, column %d");
}

// Needs "(", then one or more elements separated by commas, then ")". An empty "()" fails in
// ParseColumn with 30241.
void RzvDDLTableManipulation::ParseElementList(int32_t open_code) {
  ExpectKind(RzvTokenKind::kOpen, "(", open_code);
  for (;;) {
    ParseElement();
    if (AcceptKind(RzvTokenKind::kComma)) continue;
    if (AcceptKind(RzvTokenKind::kClose)) break;
    ThrowFound(30236, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
  }
}

void RzvDDLTableManipulation::ParseElement() {
  // An element starting with PRIMARY, UNIQUE or INDEX is a table-level index; anything else is
  // read as a column.
  if (AtWord("PRIMARY") || AtWord("UNIQUE") || AtWord("INDEX")) {
    ParseConstraint();
    return;
  }
  columns_.push_back(ParseColumn());
}

void RzvDDLTableManipulation::ParseIndexColumns(RzvIndexDef& def, int32_t open_code,
                                                std::string* password) {
  ExpectKind(RzvTokenKind::kOpen, "(", open_code);
  ParseIndexColumnList(def, password);
  // The list must yield at least one column.
  if (def.Columns().empty()) {
    ThrowFound(30274, "Field name expected, but '%s' found at line %d, column %d");
  }
}

void RzvDDLTableManipulation::ParseConstraint() {
  RzvIndexDef def;
  std::string prefix;
  // KEY is optional after PRIMARY. An unnamed primary index is named with the prefix "C_PK".
  if (AcceptWord("PRIMARY")) {
    AcceptWord("KEY");
    def.SetPrimary(true);
    prefix = "C_PK";
  } else {
    const bool unique = AcceptWord("UNIQUE");
    if (!AcceptWord("INDEX")) {
      // UNIQUE (columns) and UNIQUE name (columns) need no INDEX.
      if (!unique || (!AtName(false) && !(PeekAt(0) && PeekAt(0)->kind == RzvTokenKind::kOpen))) {
        ThrowFound(unique ? 30268 : 30267,
                   "'INDEX' keyword expected, but '%s' found at line %d, column %d");
      }
    }
    def.SetUnique(unique);
    prefix = unique ? "C_Unique" : "i";
  }
  // The index name is optional only when "(" follows directly.
  if (AtName(false)) {
    def.SetName(TakeName());
  } else if (AtEnd() || tokens_[pos_].kind != RzvTokenKind::kOpen) {
    ThrowFound(30269, "index name expected, but '%s' found at line %d, column %d");
  }
  ParseIndexColumns(def, 30270);
  // An unnamed index gets its prefix plus each column. For example, UNIQUE (a, b) becomes
  // "C_Unique$a$b" and INDEX (a) becomes "i$a".
  if (def.Name().empty()) {
    std::string name = prefix;
    for (const RzvIndexColumn& c : def.Columns()) name += "$" + c.FieldName;
    def.SetName(name);
  }
  constraints_.push_back(def);
}

void RzvDDLTableManipulation::ParseTypeSize(RzvDeclaredType type, int32_t& size) {
  // Only string and byte-array types other than GUID need "(n)" or "(n, m)"; n must lie in
  // 1..2147483647, and m is read and discarded.
  const bool needs_size =
      (IsStringType(type) || IsByteArrayType(type)) && type != RzvDeclaredType::kGuid;
  if (!needs_size) {
    // A precision some other dialects write, e.g. FLOAT(8) or DECIMAL(10,2), is
    // read and ignored: the engine's numeric types have fixed sizes.
    if (!IsAutoincType(type) && AcceptKind(RzvTokenKind::kOpen)) {
      while (!AtEnd() && tokens_[pos_].kind != RzvTokenKind::kClose) ++pos_;
      // Tokens up to the next ")" are skipped without checking. Autoinc types are excluded so that
      // their "(" is left for ParseAutoincOptions.
      ExpectKind(RzvTokenKind::kClose, ")", 30236);
    }
    return;
  }
  if (!AcceptKind(RzvTokenKind::kOpen)) {
    ThrowFound(30233, "'(' symbol expected, but '%s' found at line %d, column %d");
  }
  if (AtEnd() || tokens_[pos_].kind != RzvTokenKind::kInteger) {
    ThrowFound(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
  }
  const int64_t n = TakeInteger();
  // On a bad size, pos_ steps back so the message quotes the number; for example, CHAR(0) reports
  // '0'.
  if (n <= 0 || n > 0x7FFFFFFF) {
    --pos_;
    ThrowFound(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
  }
  size = static_cast<int32_t>(n);
  if (AcceptKind(RzvTokenKind::kComma)) {
    if (AtEnd() || tokens_[pos_].kind != RzvTokenKind::kInteger) {
      ThrowFound(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    }
    ++pos_;
  }
  if (!AcceptKind(RzvTokenKind::kClose)) {
    ThrowFound(30236, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
  }
}

void RzvDDLTableManipulation::ParseAutoincOptions(RzvDeclaredType& type, RzvFieldDef& settings) {
  // Options are read only inside parentheses right after the type; without "(" the defaults in
  // settings stay. ")" ends the list, and options may be separated by commas or simply follow one
  // another.
  if (!AcceptKind(RzvTokenKind::kOpen)) return;
  for (;;) {
    if (AcceptKind(RzvTokenKind::kClose)) return;
    if (AtEnd()) ThrowEnd(30293);
    const RzvExprToken& t = tokens_[pos_];
    // Reads an optionally signed integer or raises the given code.
    auto integer = [&](int32_t code) {
      if (!AtInteger()) {
        ThrowFound(code, "Integer expected, but '%s' found at line %d, column %d");
      }
      return TakeInteger();
    };
    if (AcceptWord("INCREMENT")) {
      settings.SetIncrement(integer(30291));
    } else if (AcceptWord("MINVALUE")) {
      settings.SetMinValue(integer(30291));
    } else if (AcceptWord("MAXVALUE")) {
      settings.SetMaxValue(integer(30291));
    } else if (AcceptWord("INITIALVALUE") || AcceptWord("STARTVALUE")) {
      settings.SetInitialValue(integer(30292));
    } else if (AcceptWord("CYCLED")) {
      settings.SetCycled(true);
    } else if (AcceptWord("NOCYCLED")) {
      settings.SetCycled(false);
    } else if (AcceptWord("NOMINVALUE")) {
      // NOMINVALUE and NOMAXVALUE store 0 and INT64_MAX rather than clearing the limit.
      settings.SetMinValue(0);
    } else if (AcceptWord("NOMAXVALUE")) {
      settings.SetMaxValue(INT64_MAX);
    } else if ((t.kind == RzvTokenKind::kKeyword || t.kind == RzvTokenKind::kIdentifier) &&
               DeclaredTypeByName(t.text) != RzvDeclaredType::kUnknown) {
      // A type word inside the options switches the autoinc width; for example, (INCREMENT 5,
      // LARGEINT) gives kAutoincLargeint. A type without an autoinc form raises 30295.
      const RzvDeclaredType autoinc = AutoincTypeFor(t.text);
      if (autoinc == RzvDeclaredType::kUnknown) {
        throw RzvException::Format(30295,
                                   "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                                   t.text, t.line, t.column);
      }
      type = autoinc;
      ++pos_;
    } else {
      ThrowFound(30293, "Unexpected token '%s' found at line %d, column %d");
    }
    if (AcceptKind(RzvTokenKind::kComma)) continue;
    if (AcceptKind(RzvTokenKind::kClose)) return;
    if (AtEnd()) ThrowEnd(30294);
    // Options may also follow each other without commas.
  }
}

RzvVariant RzvDDLTableManipulation::ParseDefault() {
  if (AtEnd()) ThrowEnd(30298);
  const RzvExprToken& t = tokens_[pos_];
  RzvVariant value;
  // NOW, bare or quoted in any case, is stored as the string "NOW". NULL gives a null value, and
  // any other quoted string is kept as text without evaluation.
  if (IsWord(t, "NOW") || (t.kind == RzvTokenKind::kString && Upper(t.text) == "NOW")) {
    ++pos_;
    value.SetAsString("NOW");
    return value;
  }
  if (IsWord(t, "NULL")) {
    ++pos_;
    return value;
  }
  if (t.kind == RzvTokenKind::kString) {
    ++pos_;
    value.SetAsString(t.text);
    return value;
  }
  // Anything else is an expression ending at the first stop word, "," or unmatched ")". For
  // example, DEFAULT 1 + 2 NOT NULL evaluates "1 + 2" and leaves NOT NULL for the column loop.
  const size_t end = ValueEnd(
      tokens_, pos_,
      {"NOT", "NULL", "PRIMARY", "UNIQUE", "MINVALUE", "MAXVALUE", "NOMINVALUE", "NOMAXVALUE",
       "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "DEFAULT"});
  if (end == pos_) {
    ThrowFound(30298, "Expression expected, but '%s' found at line %d, column %d");
  }
  const RzvTokenList slice = Slice(tokens_, pos_, end);
  RzvExprParser::Options options;
  options.end_code = 30298;
  EndPosition(options.end_line, options.end_column);
  RzvExprParser parser(slice, options);
  RzvExprNodePtr node = parser.ParseValueExpression();
  // The slice is bound with a default context and evaluated once while parsing, and the resulting
  // value is stored.
  node->Bind(RzvExprBindContext{});
  value = node->Evaluate();
  // pos_ moves to the slice's end, whatever the parser itself consumed.
  pos_ = end;
  if (value.IsNull()) return value;
  const RzvStorageType type = value.Type();
  // Integer results widen to a large integer, and single, extended and currency results widen to
  // float, so the stored kind depends only on the number's family.
  if (type == RzvStorageType::kShortint || type == RzvStorageType::kSmallint ||
      type == RzvStorageType::kInteger || type == RzvStorageType::kByte ||
      type == RzvStorageType::kWord || type == RzvStorageType::kCardinal) {
    value.CastTo(RzvStorageType::kLargeint);
  } else if (type == RzvStorageType::kSingle || type == RzvStorageType::kExtended ||
             type == RzvStorageType::kCurrency) {
    value.CastTo(RzvStorageType::kFloat);
  }
  return value;
}

RzvVariant RzvDDLTableManipulation::ParseLimit(int32_t code) {
  RzvVariant v;
  bool negative = false;
  // A leading "-" applies to an integer or a float; a string is accepted only unsigned. For
  // example, MINVALUE -5 yields the large integer -5.
  if (!AtEnd() && tokens_[pos_].IsSymbol("-")) {
    negative = true;
    ++pos_;
  }
  if (AtEnd()) ThrowEnd(code);
  const RzvExprToken& t = tokens_[pos_];
  if (t.kind == RzvTokenKind::kInteger) {
    // Stepping back onto "-" lets TakeInteger consume the sign and digits together.
    if (negative) --pos_;
    v.SetAsLargeint(TakeInteger());
    return v;
  }
  if (t.kind == RzvTokenKind::kFloat) {
    ++pos_;
    v.SetAsFloat((negative ? -1 : 1) * std::stod(t.text));
    return v;
  }
  if (t.kind == RzvTokenKind::kString && !negative) {
    ++pos_;
    v.SetAsString(t.text);
    return v;
  }
  ThrowFound(code, "Integer expected, but '%s' found at line %d, column %d");
}

RzvSqlColumnDefinition RzvDDLTableManipulation::ParseColumn() {
  RzvSqlColumnDefinition column_def;
  // The IF NOT EXISTS mark is kept on the definition; only ALTER TABLE ADD acts on it.
  if (AcceptWord("IF")) {
    ExpectWord("NOT", 30240);
    ExpectWord("EXISTS", 30240);
    column_def.if_not_exists = true;
  }
  if (!AtName(false)) {
    ThrowFound(30241, "Field name expected, but '%s' found at line %d, column %d");
  }
  column_def.line = tokens_[pos_].line;
  column_def.column_no = tokens_[pos_].column;
  const std::string name = TakeName();
  if (AtEnd()) ThrowEnd(30232);
  const RzvExprToken& type_token = tokens_[pos_];
  RzvDeclaredType type = RzvDeclaredType::kUnknown;
  // The type must be a keyword or identifier that names a declared type; otherwise error 30232
  // quotes the token.
  if (type_token.kind == RzvTokenKind::kKeyword || type_token.kind == RzvTokenKind::kIdentifier) {
    type = DeclaredTypeByName(type_token.text);
  }
  if (type == RzvDeclaredType::kUnknown) {
    throw RzvException::Format(30232, "Unknown field type '%s' at line %d, column %d",
                               TokenText(type_token), type_token.line, type_token.column);
  }
  ++pos_;
  int32_t size = 0;
  ParseTypeSize(type, size);
  RzvFieldDef settings;
  if (IsAutoincType(type)) ParseAutoincOptions(type, settings);

  RzvSqlColumn& column = column_def.column;
  bool has_default = false;
  RzvVariant default_value;
  RzvVariant minimum, maximum;
  bool primary = false, unique = false;
  uint8_t algorithm = 0, mode = 0;
  int32_t block_size = RzvFieldDef::kDefaultBlobBlockSize;
  // Attributes may repeat until ",", ")" or the end, and later ones override earlier ones, except
  // DEFAULT, which may appear only once (30299).
  for (;;) {
    if (AtEnd() || tokens_[pos_].kind == RzvTokenKind::kComma ||
        tokens_[pos_].kind == RzvTokenKind::kClose) {
      break;
    }
    if (AcceptWord("NOT")) {
      if (!AcceptWord("NULL")) {
        ThrowFound(30242, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      }
      column.not_null = true;
    } else if (AcceptWord("NULL")) {
      column.not_null = false;
    } else if (AcceptWord("BLOBBLOCKSIZE")) {
      if (!AtInteger()) ThrowFound(30243, "Integer expected, but '%s' found at line %d, column %d");
      block_size = static_cast<int32_t>(TakeInteger());
    } else if (AcceptWord("BLOBCOMPRESSIONMODE")) {
      if (!AtInteger()) ThrowFound(30244, "Integer expected, but '%s' found at line %d, column %d");
      // The 1..9 range of the mode is checked later by RzvSqlTableDefinition::Create, not here.
      mode = static_cast<uint8_t>(TakeInteger());
    } else if (AcceptWord("BLOBCOMPRESSIONALGORITHM")) {
      if (!AtName(true)) {
        ThrowFound(30245, "Unexpected token '%s' found at line %d, column %d");
      }
      const std::string algorithm_name = TakeName();
      algorithm = RzvCompressionByName(Upper(algorithm_name));
    } else if (AcceptWord("DEFAULT")) {
      if (has_default) {
        throw RzvException::Format(30299, "default value for column '%s' declared twice", name);
      }
      has_default = true;
      default_value = ParseDefault();
    } else if (AcceptWord("MINVALUE")) {
      minimum = ParseLimit(30246);
    } else if (AcceptWord("NOMINVALUE")) {
      minimum = RzvVariant();
    } else if (AcceptWord("MAXVALUE")) {
      maximum = ParseLimit(30246);
    } else if (AcceptWord("NOMAXVALUE")) {
      maximum = RzvVariant();
    } else if (AcceptWord("PRIMARY")) {
      AcceptWord("KEY");
      primary = true;
    } else if (AcceptWord("UNIQUE")) {
      unique = true;
    } else {
      ThrowFound(30236, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
  }
  column.def.SetName(name);
  // GUID always gets size 38, because ParseTypeSize reads no size for it.
  if (type == RzvDeclaredType::kGuid) size = 38;
  column.def.SetType(type, size);
  // For autoinc fields, the options go onto the field, and MINVALUE/MAXVALUE given after the type
  // override the option limits. For other fields, the limits become check limits.
  if (IsAutoincType(type)) {
    column.def.SetIncrement(settings.Increment());
    column.def.SetInitialValue(settings.InitialValue());
    column.def.SetMinValue(settings.MinValue());
    column.def.SetMaxValue(settings.MaxValue());
    column.def.SetCycled(settings.Cycled());
    if (!minimum.IsNull()) column.def.SetMinValue(minimum.AsLargeint());
    if (!maximum.IsNull()) column.def.SetMaxValue(maximum.AsLargeint());
  } else {
    column.minimum = minimum;
    column.maximum = maximum;
  }
  // BLOB settings are applied only to BLOB storage; for other types the parsed values are
  // discarded.
  if (IsBlobStorageType(column.def.StorageType())) {
    column.def.SetBlobCompressionAlgorithm(algorithm);
    column.def.SetBlobCompressionMode(mode);
    column.def.SetBlobBlockSize(block_size);
  }
  if (has_default) column.def.SetDefaultValue(default_value);
  // A column-level key becomes a one-column index named "C_PK$name" or "C_Unique$name". When both
  // are given, primary wins and the unique flag is cleared.
  if (primary || unique) {
    RzvIndexDef def;
    def.SetName(std::string(primary ? "C_PK$" : "C_Unique$") + name);
    def.SetPrimary(primary);
    def.SetUnique(unique && !primary);
    def.AddColumn(name);
    constraints_.push_back(def);
  }
  return column_def;
}

// ---------------------------------------------------------------------------
// CREATE TABLE

void RzvDDLCreateTable::Parse() {
  pos_ = 2;  // CREATE TABLE
  if (AcceptWord("IF")) {
    ExpectWord("NOT", 30228);
    ExpectWord("EXISTS", 30228);
    if_not_exists_ = true;
  }
  name_ = ParseTableName(30230, 30231, false);
  ParseElementList(30226);
  ExpectEnd();
}

void RzvDDLCreateTable::Execute(bool, bool) {
  // A file part in the name opens a session prefixed "ExternalDb" that lives until Execute
  // returns.
  RzvSqlTableSession target(context_, name_, "ExternalDb");
  RzvLocalSession& session = target.Session();
  if (session.TableExists(name_.table)) {
    // With IF NOT EXISTS, an existing table is a silent no-op.
    if (if_not_exists_) return;
    throw RzvException::Format(30247, "Cannot create table. Table '%s' already exists",
                               name_.table);
  }
  Wrapped(30248, "Error creating table: '%s'", [&] {
    RzvSqlTableDefinition def;
    // Column names are checked case-insensitively against those already added. Indexes from
    // table-level elements and column keys both come from constraints_.
    for (const RzvSqlColumnDefinition& column_def : columns_) {
      if (def.FindColumn(column_def.column.def.Name()) >= 0) {
        throw RzvException::Format(30351, "Field by name '%s' already exists",
                                   column_def.column.def.Name());
      }
      def.columns.push_back(column_def.column);
    }
    def.indexes = constraints_;
    def.Create(session, name_.table);
  });
}

// ---------------------------------------------------------------------------
// DROP TABLE, TRUNCATE

void RzvDDLDropTable::Parse() {
  pos_ = 2;  // DROP TABLE
  // IF EXISTS is accepted but not stored; Execute returns silently for a missing table either way.
  if (AcceptWord("IF")) ExpectWord("EXISTS", 30229);
  name_ = ParseTableName(30230, 30231, false);
  ExpectEnd();
}

void RzvDDLDropTable::Execute(bool, bool) {
  RzvSqlTableSession target(context_, name_, "ExternalDb");
  RzvLocalSession& session = target.Session();
  if (!session.TableExists(name_.table)) return;
  Wrapped(30250, "Error dropping table: '%s'", [&] {
    CheckNotInTransaction(session, 20183, "DeleteTable");
    RzvLocalCursor cursor(session, name_.table);
    cursor.DeleteTable();
  });
}

void RzvDDLTruncateTable::Parse() {
  pos_ = 1;  // TRUNCATE
  // The TABLE keyword is optional.
  AcceptWord("TABLE");
  name_ = ParseTableName(30230, 30231, false);
  ExpectEnd();
}

void RzvDDLTruncateTable::Execute(bool, bool) {
  RzvSqlTableSession target(context_, name_, "ExternalDb");
  // No existence check is made first; errors from opening or emptying the table are raised under
  // code 30491.
  Wrapped(30491, "Error truncating table: '%s'", [&] {
    RzvLocalCursor cursor(target.Session(), name_.table);
    cursor.OpenCursor();
    cursor.EmptyTable();
    cursor.CloseCursor();
  });
}

// ---------------------------------------------------------------------------
// ALTER TABLE, RENAME TABLE

void RzvDDLAlterTable::Parse() {
  pos_ = 2;  // ALTER TABLE
  name_ = ParseTableName(30230, 30231, false);
  // ADD and MODIFY take an optional COLUMN, then either a parenthesized element list or a single
  // element. A PRIMARY, UNIQUE or INDEX element lands in constraints_.
  if (AcceptWord("ADD")) {
    action_ = Action::kAdd;
    AcceptWord("COLUMN");
    if (!AtEnd() && tokens_[pos_].kind == RzvTokenKind::kOpen) {
      ParseElementList(30226);
    } else {
      ParseElement();
    }
  } else if (AcceptWord("DROP")) {
    action_ = Action::kDrop;
    AcceptWord("COLUMN");
    // DROP reads comma-separated names, with or without surrounding parentheses.
    const bool parenthesized = AcceptKind(RzvTokenKind::kOpen);
    for (;;) {
      if (!AtName(false)) {
        ThrowFound(30254, "Field name expected, but '%s' found at line %d, column %d");
      }
      dropped_.push_back(TakeName());
      if (!AcceptKind(RzvTokenKind::kComma)) break;
    }
    if (parenthesized) ExpectKind(RzvTokenKind::kClose, ")", 30255);
  } else if (AcceptWord("MODIFY")) {
    action_ = Action::kModify;
    AcceptWord("COLUMN");
    if (!AtEnd() && tokens_[pos_].kind == RzvTokenKind::kOpen) {
      ParseElementList(30256);
    } else {
      ParseElement();
    }
  } else if (AcceptWord("RENAME")) {
    // RENAME TO renames the table; RENAME [COLUMN] old TO new renames a field.
    if (AcceptWord("TO")) {
      action_ = Action::kRenameTable;
      if (!AtName(false)) {
        ThrowFound(30354, "Table name expected, but '%s' found at line %d, column %d");
      }
      new_name_ = TakeName();
    } else {
      action_ = Action::kRenameColumn;
      AcceptWord("COLUMN");
      if (!AtName(false)) {
        ThrowFound(30257, "Field name expected, but '%s' found at line %d, column %d");
      }
      old_name_ = TakeName();
      ExpectWord("TO", 30352);
      if (!AtName(false)) {
        ThrowFound(30258, "Field name expected, but '%s' found at line %d, column %d");
      }
      new_name_ = TakeName();
    }
  } else {
    // The error code tells an empty remainder (30253) from an unexpected word (30252).
    ThrowFound(AtEnd() ? 30253 : 30252,
               "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
  }
  ExpectEnd();
}

void RzvDDLAlterTable::Execute(bool, bool) {
  RzvSqlTableSession target(context_, name_, "ExternalDb");
  RzvLocalSession& session = target.Session();
  Wrapped(30265, "Error altering table: '%s'", [&] {
    // The structure is read before acting, even for renames, so every column check sees the table
    // as it is now.
    RzvSqlTableDefinition def;
    {
      RzvLocalCursor cursor(session, name_.table);
      cursor.OpenCursor();
      def = RzvSqlTableDefinition::Read(cursor);
      cursor.CloseCursor();
    }
    switch (action_) {
      case Action::kRenameTable: {
        CheckNotInTransaction(session, 20181, "RenameTable");
        RzvLocalCursor cursor(session, name_.table);
        cursor.RenameTable(new_name_);
        // Renames return from the lambda directly, skipping the restructure.
        return;
      }
      case Action::kRenameColumn: {
        CheckNotInTransaction(session, 20184, "RenameField");
        if (def.FindColumn(old_name_) < 0) {
          throw RzvException::Format(30259, "Field '%s' not found", old_name_);
        }
        RzvLocalCursor cursor(session, name_.table);
        cursor.OpenCursor();
        cursor.RenameField(old_name_, new_name_);
        cursor.CloseCursor();
        return;
      }
      case Action::kAdd:
        for (const RzvSqlColumnDefinition& column_def : columns_) {
          if (def.FindColumn(column_def.column.def.Name()) >= 0) {
            // An existing column marked IF NOT EXISTS is skipped; any other existing name raises
            // 30351.
            if (column_def.if_not_exists) continue;
            throw RzvException::Format(30351, "Field by name '%s' already exists",
                                       column_def.column.def.Name());
          }
          def.columns.push_back(column_def.column);
        }
        break;
      case Action::kDrop:
        // Names are removed one at a time, so naming a column twice fails the second time with
        // 30259.
        for (const std::string& name : dropped_) {
          const int n = def.FindColumn(name);
          if (n < 0) throw RzvException::Format(30259, "Field '%s' not found", name);
          def.columns.erase(def.columns.begin() + n);
        }
        // Indexes over a dropped column go with it; the others stay.
        for (size_t i = def.indexes.size(); i-- > 0;) {
          for (const RzvIndexColumn& c : def.indexes[i].Columns()) {
            // One missing column drops the whole index. The inner loop stops there because the
            // index is gone, and the outer loop walks backwards so erasing does not shift the
            // indexes not yet visited.
            if (def.FindColumn(c.FieldName) < 0) {
              def.indexes.erase(def.indexes.begin() + static_cast<std::ptrdiff_t>(i));
              break;
            }
          }
        }
        break;
      case Action::kModify:
        for (const RzvSqlColumnDefinition& column_def : columns_) {
          const int n = def.FindColumn(column_def.column.def.Name());
          if (n < 0) {
            throw RzvException::Format(30259, "Field '%s' not found", column_def.column.def.Name());
          }
          // MODIFY replaces the whole column definition, matched by name, so attributes not
          // restated are not kept.
          def.columns[static_cast<size_t>(n)] = column_def.column;
        }
        break;
    }
    // Reached when DROP removes every column.
    if (def.columns.empty()) {
      throw RzvException::Format(30260, "Cannot drop every field of table '%s'", name_.table);
    }
    // Indexes from constraints_ are appended for every action that reaches here, and any clash
    // with an existing index name raises 30261.
    for (const RzvIndexDef& index : constraints_) {
      if (def.FindIndex(index.Name()) >= 0) {
        throw RzvException::Format(30261, "Index '%s' already exists", index.Name());
      }
      def.indexes.push_back(index);
    }
    // The transaction check comes last, after every structural check has passed.
    CheckNotInTransaction(session, 20185, "RestructureTable");
    RzvSqlRestructureTable(session, name_.table, def);
  });
}

void RzvDDLRenameTable::Parse() {
  pos_ = 1;  // RENAME
  AcceptWord("TABLE");
  name_ = ParseTableName(30230, 30231, false);
  ExpectWord("TO", 30355);
  if (!AtName(false)) {
    ThrowFound(30354, "Table name expected, but '%s' found at line %d, column %d");
  }
  new_name_ = TakeName();
  action_ = Action::kRenameTable;
  ExpectEnd();
}

void RzvDDLRenameTable::Execute(bool, bool) {
  RzvSqlTableSession target(context_, name_, "ExternalDb");
  RzvLocalSession& session = target.Session();
  // Renames in place, without reading the structure and without the error wrapper that ALTER TABLE
  // uses.
  CheckNotInTransaction(session, 20181, "RenameTable");
  RzvLocalCursor cursor(session, name_.table);
  cursor.RenameTable(new_name_);
}

}  // namespace rzv
