/*
 * Parses a SELECT on a single table from a token list, builds an RzvAOTable with its WHERE and an
 * RzvAOTableExpr over it for projection, DISTINCT, TOP and ORDER BY, and runs them. Parse or
 * ParseNested fills items_, from_, where_ and order_. Prepare then calls Build once; Build opens
 * the table, turns a subquery's references to the enclosing row into refreshable constants,
 * creates the result columns and picks the read order in ResolveOrderBy. Execute records the live
 * request before Prepare, because ResolveOrderBy reads it. RzvSQLUnion wraps one SELECT and is the
 * command registered for SELECT and "(".
 */
#include "engine/query/sql/sql_select.h"

#include <random>

#include "engine/query/database/table_copy.h"
#include "engine/query/sql/expr_node_subquery.h"
#include "engine/query/sql/sql_command_registry.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/records/meta_object_def.h"
#include "engine/table/types/field_types.h"

namespace rzv {

namespace {

// Quoted strings count as names, so a string literal can serve as an alias or a table name where
// this test is used.
bool IsName(const RzvExprToken& t) {
  return t.kind == RzvTokenKind::kIdentifier || t.kind == RzvTokenKind::kBracketedName ||
         t.kind == RzvTokenKind::kString;
}

bool SameName(std::string_view a, std::string_view b) {
  return RzvTableList::SameName(a, b);
}

// Relies on the aggregate kinds being contiguous in RzvExprKind from kAggSum to kAggCountAll. An
// aggregate anywhere in the tree makes the select item refused.
bool HasAggregate(const RzvExprNode& node) {
  if (node.Kind() >= RzvExprKind::kAggSum && node.Kind() <= RzvExprKind::kAggCountAll) return true;
  for (const auto& c : node.Children()) {
    if (HasAggregate(*c)) return true;
  }
  return false;
}

}  // namespace

RzvSQLSelect::RzvSQLSelect(RzvSqlContext& context, const RzvTokenList& tokens,
                           RzvExprFieldSource* outer)
    : RzvSQLCursorCommand(context, tokens), outer_(outer) {}

RzvSQLSelect::~RzvSQLSelect() {
  // The result table goes before the source table's cursor.
  expr_.reset();
  // Computed columns in expr_ hold raw pointers to these expressions, so the items go only after
  // expr_.
  items_.clear();
  // The table goes last, because expr_ was built over *table_.
  table_.reset();
}

// ---- Parsing ---------------------------------------------------------------------------

void RzvSQLSelect::Refuse(const RzvExprToken& t) const {
  // Always throws. Every unsupported construct goes through here, so the message names the
  // offending token and its position.
  throw RzvException::Format(
      30197,
      "Joins, set operations, grouping and nested table references are not supported: '%s' at line %d, column %d",
      TokenText(t), t.line, t.column);
}

// Each clause parser gets these options. A premature end reports 30063 at the statement's end
// position, and subqueries return to this object through MakeSubquery.
RzvExprParser::Options RzvSQLSelect::ParserOptions() const {
  RzvExprParser::Options o;
  o.end_code = 30063;
  EndPosition(o.end_line, o.end_column);
  // The hook is non-const but this method is const, hence the cast.
  o.subqueries = const_cast<RzvSQLSelect*>(this);
  return o;
}

RzvExprNodePtr RzvSQLSelect::ParseCondition() {
  RzvExprParser parser(tokens_, ParserOptions());
  return parser.ParseConditionAt(pos_);
}

RzvExprNodePtr RzvSQLSelect::ParseValue() {
  RzvExprParser parser(tokens_, ParserOptions());
  return parser.ParseValueAt(pos_);
}

// The expression parser calls this when it meets a subquery. The nested select parses from pos
// within the same tokens and leaves pos after itself. It is constructed without an enclosing row;
// the subquery node takes ownership of it.
RzvExprNodePtr RzvSQLSelect::MakeSubquery(Form form, const RzvTokenList& tokens, size_t& pos,
                                          RzvExprNodePtr operand, RzvExprKind op) {
  auto sub = std::make_unique<RzvSQLSelect>(context_, tokens);
  sub->ParseNested(pos);
  return std::make_unique<RzvExprNodeSubquery>(form, op, std::move(sub), std::move(operand));
}

void RzvSQLSelect::Parse() {
  pos_ = 0;
  ParseSelect();
  // Any token left after the SELECT is an error. Set-operation words get the 30197 refusal instead
  // of 20260.
  if (!AtEnd()) {
    const RzvExprToken& t = tokens_[pos_];
    for (const char* word : {"UNION", "MINUS", "EXCEPT", "INTERSECT"}) {
      if (IsWord(t, word)) Refuse(t);
    }
    throw RzvException::Format(20260,
                               "End of SQL command expected, but '%s' found at line %d, column %d",
                               TokenText(t), t.line, t.column);
  }
}

void RzvSQLSelect::ParseNested(size_t& pos) {
  pos_ = pos;
  ParseSelect();
  // A nested select normally stops at the ")" of its enclosing expression. Other leftover tokens
  // are left in pos for the caller to judge.
  if (!AtEnd() && tokens_[pos_].kind != RzvTokenKind::kClose) {
    const RzvExprToken& t = tokens_[pos_];
    for (const char* word : {"UNION", "MINUS", "EXCEPT", "INTERSECT"}) {
      if (IsWord(t, word)) Refuse(t);
    }
  }
  pos = pos_;
}

void RzvSQLSelect::ParseSelect() {
  if (!AtWord("SELECT")) {
    const RzvExprToken& t = Peek(30156);
    throw RzvException::Format(30156, "SQL token expected, but '%s' found at line %d, column %d",
                               TokenText(t), t.line, t.column);
  }
  ++pos_;
  // ALL is the default and is only consumed. DISTINCT is looked for only when ALL is absent.
  if (!AcceptWord("ALL") && AcceptWord("DISTINCT")) distinct_ = true;
  // "TOP n" or "TOP n, m": the first integer goes to top_count_ and the second to top_first_. Both
  // stay -1 when absent.
  if (AcceptWord("TOP")) {
    // Accepts an integer literal or a non-null parameter of an integer type. Anything else leaves
    // v at -1, which fails the range check, so the code (30158 or 30159) tells which of the two
    // integers was bad.
    auto integer = [this](int32_t code) {
      const RzvExprToken& t = Peek(code);
      int64_t v = -1;
      if (t.kind == RzvTokenKind::kInteger) {
        v = std::stoll(t.text);
      } else if (t.kind == RzvTokenKind::kParameter && !t.parameter_value.IsNull() &&
                 (t.parameter_value.Type() == RzvStorageType::kInteger ||
                  t.parameter_value.Type() == RzvStorageType::kSmallint ||
                  t.parameter_value.Type() == RzvStorageType::kShortint ||
                  t.parameter_value.Type() == RzvStorageType::kLargeint)) {
        v = t.parameter_value.AsLargeint();
      }
      // The range 0..2147483647 guarantees that the cast to int32_t below keeps the value.
      if (v < 0 || v > 2147483647) {
        throw RzvException::Format(code, "Integer expected, but '%s' found at line %d, column %d",
                                   TokenText(t), t.line, t.column);
      }
      ++pos_;
      return static_cast<int32_t>(v);
    };
    top_count_ = integer(30158);
    if (AcceptKind(RzvTokenKind::kComma)) top_first_ = integer(30159);
  }
  // The clauses are taken in a fixed order: select list, INTO, FROM (required, 30184), WHERE, then
  // ORDER BY. GROUP or HAVING in between is refused.
  ParseSelectList();
  if (AcceptWord("INTO")) ParseInto();
  ExpectWord("FROM", 30184);
  ParseFrom();
  if (AcceptWord("WHERE")) where_ = ParseCondition();
  if (AtWord("GROUP") || AtWord("HAVING")) Refuse(tokens_[pos_]);
  if (AcceptWord("ORDER")) {
    ExpectWord("BY", 30188);
    ParseOrderBy();
  }
}

void RzvSQLSelect::ParseSelectList() {
  do {
    const RzvExprToken& t = Peek(30160);
    RzvSelectListItem item;
    item.Token = pos_;
    // Looking two tokens ahead detects "name.*" before an expression parse would consume the name
    // as a field.
    const RzvExprToken* dot = PeekAt(1);
    const RzvExprToken* star = PeekAt(2);
    if (t.IsSymbol("*")) {
      ++pos_;
      item.FieldName = "*";
      item.AllFields = true;
      // Only a lone * as the first and only item sets all_fields_, which lets a live result keep
      // the cursor's full field set. Example: "SELECT *" sets it; "SELECT *, a" and "SELECT a, *"
      // do not.
      if (items_.empty() && (AtEnd() || tokens_[pos_].kind != RzvTokenKind::kComma)) {
        all_fields_ = true;
      }
      items_.push_back(std::move(item));
      continue;
    }
    if (IsName(t) && dot != nullptr && dot->kind == RzvTokenKind::kDot && star != nullptr &&
        star->IsSymbol("*")) {
      pos_ += 3;
      item.TableName = t.text;
      item.FieldName = "*";
      item.AllFields = true;
      items_.push_back(std::move(item));
      continue;
    }
    // Catches an empty item, such as "SELECT , a" or "SELECT FROM t", before the expression parser
    // sees it.
    if (t.kind == RzvTokenKind::kComma || IsWord(t, "FROM") || IsWord(t, "INTO")) {
      throw RzvException::Format(30160, "Expression expected, but '%s' found at line %d, column %d",
                                 TokenText(t), t.line, t.column);
    }
    item.Expression = ParseValue();
    // The refusal points at the item's first token, not at the aggregate inside it.
    if (HasAggregate(*item.Expression)) Refuse(t);
    // A bare field keeps its table and name, so Build can copy it as a plain column. Anything else
    // is computed per row.
    if (item.Expression->Kind() == RzvExprKind::kField) {
      auto& field = static_cast<RzvExprNodeField&>(*item.Expression);
      item.TableName = field.Table();
      item.FieldName = field.Name();
    } else {
      item.Computed = true;
    }
    if (AcceptWord("AS")) {
      const RzvExprToken& a = Peek(30162);
      if (!IsName(a)) {
        throw RzvException::Format(30162,
                                   "Field pseudonym expected, but '%s' found at line %d, column %d",
                                   TokenText(a), a.line, a.column);
      }
      item.Alias = a.text;
      ++pos_;
    } else if (!AtEnd() && IsName(tokens_[pos_])) {
      item.Alias = tokens_[pos_].text;
      ++pos_;
    }
    items_.push_back(std::move(item));
  } while (AcceptKind(RzvTokenKind::kComma));
}

void RzvSQLSelect::ParseInto() {
  // MEMORY and IMMEDIATE are only recorded here. Into reads Memory, and Execute reads Given.
  into_.Given = true;
  if (AcceptWord("MEMORY")) {
    into_.Memory = true;
    if (AcceptWord("IMMEDIATE")) into_.Immediate = true;
  }
  auto name = [this](int32_t code) {
    const RzvExprToken& t = Peek(code);
    if (!IsName(t)) {
      throw RzvException::Format(code, "Table name expected, but '%s' found at line %d, column %d",
                                 TokenText(t), t.line, t.column);
    }
    ++pos_;
    return t.text;
  };
  into_.TableName = name(30165);
  if (AcceptKind(RzvTokenKind::kDot)) {
    into_.DatabaseFileName = into_.TableName;
    into_.TableName = name(30166);
  }
  // The check comes after both names are read, so the refusal points at the table name after the
  // dot.
  if (!into_.DatabaseFileName.empty()) Refuse(tokens_[pos_ - 1]);
}

void RzvSQLSelect::ParseFrom() {
  const RzvExprToken& first = Peek(30180);
  // A "(" here would start a subquery in FROM, which is refused.
  if (first.kind == RzvTokenKind::kOpen) Refuse(first);
  RzvTableReference ref;
  ref.Memory = AcceptWord("MEMORY");
  auto name = [this](int32_t code) {
    const RzvExprToken& t = Peek(code);
    // A non-null text parameter may supply the table name, so the name can be bound at run time.
    const bool text_parameter = t.kind == RzvTokenKind::kParameter &&
                                IsStringStorageType(t.parameter_value.Type()) &&
                                !t.parameter_value.IsNull();
    if (!IsName(t) && !text_parameter) {
      throw RzvException::Format(code, "Table name expected, but '%s' found at line %d, column %d",
                                 TokenText(t), t.line, t.column);
    }
    ++pos_;
    return text_parameter ? t.parameter_value.AsString() : t.text;
  };
  ref.TableName = name(30180);
  if (AcceptKind(RzvTokenKind::kDot)) {
    ref.DatabaseFileName = ref.TableName;
    ref.TableName = name(30180);
    // A reference to another database file is refused at its table name token.
    Refuse(tokens_[pos_ - 1]);
  }
  if (AcceptWord("AS")) {
    ref.Alias = name(30180);
  } else if (!AtEnd() && (tokens_[pos_].kind == RzvTokenKind::kIdentifier ||
                          tokens_[pos_].kind == RzvTokenKind::kBracketedName)) {
    ref.Alias = tokens_[pos_++].text;
  }
  if (AcceptWord("PASSWORD")) {
    const RzvExprToken& p = Peek(30178);
    if (p.kind != RzvTokenKind::kString) {
      throw RzvException::Format(
          30178,
          "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d",
          TokenText(p), p.line, p.column);
    }
    ref.Password = p.text;
    ++pos_;
  }
  from_.push_back(std::move(ref));
  // The reference is complete at the end of the tokens or at the next clause word. A comma or a
  // join word after it is refused.
  if (AtEnd()) return;
  const RzvExprToken& t = tokens_[pos_];
  if (t.kind == RzvTokenKind::kComma) Refuse(t);
  for (const char* word : {"JOIN", "CROSS", "NATURAL", "INNER", "LEFT", "RIGHT", "FULL"}) {
    if (IsWord(t, word)) Refuse(t);
  }
}

void RzvSQLSelect::ParseOrderBy() {
  bool first = true;
  do {
    // The first item uses 30191 and later items 30190, so the error tells whether ORDER BY was
    // followed by nothing at all.
    const int32_t code = first ? 30191 : 30190;
    const RzvExprToken& t = Peek(code);
    RzvSortSpecification sort;
    if (t.kind == RzvTokenKind::kInteger) {
      const int64_t v = std::stoll(t.text);
      // A literal integer is a 1-based position. Values beyond int32_t clamp to 2147483647, which
      // ResolveOrderBy treats as outside the list.
      sort.Position = v > 2147483647 ? 2147483647 : static_cast<int32_t>(v);
      sort.ColumnName = t.text;
      ++pos_;
    } else if (t.kind == RzvTokenKind::kParameter && !t.parameter_value.IsNull()) {
      if (IsStringStorageType(t.parameter_value.Type())) {
        sort.ColumnName = t.parameter_value.AsString();
      } else {
        const int64_t v = t.parameter_value.AsLargeint();
        sort.Position = v > 2147483647 || v < -2147483647 ? 2147483647 : static_cast<int32_t>(v);
        // Position 0 means "a name was given" in RzvSortSpecification, so a zero parameter is
        // moved to -1, which names no column.
        if (sort.Position == 0) sort.Position = -1;
        sort.ColumnName = std::to_string(v);
      }
      ++pos_;
    } else if (IsName(t)) {
      sort.ColumnName = t.text;
      ++pos_;
      // "table.column": the name read first becomes the table qualifier.
      if (AcceptKind(RzvTokenKind::kDot)) {
        const RzvExprToken& f = Peek(30186);
        if (!IsName(f)) {
          throw RzvException::Format(30186, "Unexpected token '%s' found at line %d, column %d",
                                     TokenText(f), f.line, f.column);
        }
        sort.TableName = sort.ColumnName;
        sort.ColumnName = f.text;
        ++pos_;
      }
    } else if (t.kind == RzvTokenKind::kKeyword) {
      throw RzvException::Format(30187, "Field name expected, but '%s' found at line %d, column %d",
                                 TokenText(t), t.line, t.column);
    } else {
      throw RzvException::Format(
          code, "Sort specification expected, but '%s' found at line %d, column %d", TokenText(t),
          t.line, t.column);
    }
    // "ORDER BY 0": a position, outside the list.
    if (t.kind == RzvTokenKind::kInteger && sort.Position == 0) sort.Position = -1;
    // ASC is optional and is only consumed; ascending is the default.
    if (AcceptWord("DESC")) {
      sort.Descending = true;
    } else {
      AcceptWord("ASC");
    }
    order_.push_back(std::move(sort));
    first = false;
  } while (AcceptKind(RzvTokenKind::kComma));
}

// ---- Building --------------------------------------------------------------------------

namespace {

// name, or name_1, name_2 ... (the base cut so the whole fits a name):
// the first that is not taken. At most taken.size() + 1 candidates.
std::string FreeName(const std::string& name, const std::vector<RzvFieldLink>& columns) {
  auto taken = [&](const std::string& n) {
    for (const RzvFieldLink& c : columns) {
      if (SameName(c.FieldName, n)) return true;
    }
    return false;
  };
  if (!taken(name)) return name;
  for (size_t n = 1; n <= columns.size() + 1; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    std::string base = name;
    // Example: with a length limit of L, a name of exactly L characters is cut to L-2 characters
    // before "_1" is added, so the candidate stays within L.
    if (base.size() + suffix.size() > RzvMetaObjectDef::kMaxNameLength) {
      base.resize(RzvMetaObjectDef::kMaxNameLength - suffix.size());
    }
    std::string candidate = base + suffix;
    if (!taken(candidate)) return candidate;
  }
  return name;  // not reached: one of columns.size() + 1 candidates is free
}

// Draws up to 100 random names from Expr0 to Expr999999 that are not yet column names. If all of
// them are taken, it falls back to FreeName's Expr, Expr_1, ... sequence. The generator is
// thread_local, so each thread draws from its own.
std::string ExprName(const std::vector<RzvFieldLink>& columns) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 999999);
  for (int i = 0; i < 100; ++i) {
    const std::string name = "Expr" + std::to_string(draw(random));
    bool taken = false;
    for (const RzvFieldLink& c : columns) taken = taken || SameName(c.FieldName, name);
    if (!taken) return name;
  }
  return FreeName("Expr", columns);
}

RzvFieldDef PlainDef(const std::string& name, const RzvFieldDef& source) {
  // Autoincrement values are copied, not drawn again.
  if (IsAutoincType(source.DataType())) {
    // The autoincrement type is replaced by the plain declared type of its storage, with size 0.
    return RzvFieldDef(name, StorageTypeToDeclaredType(source.StorageType()), 0);
  }
  return RzvFieldDef(name, source.DataType(), source.Size());
}

RzvFieldDef ComputedDef(const std::string& name, const RzvExprNode& expr) {
  using T = RzvStorageType;
  T type = expr.ResultType();
  int32_t size = 0;
  // Text results get fixed sizes: unknown and narrow strings get 255, and memos become strings of
  // 1024. Wide kinds stay wide. Other types keep the expression's type with size 0. Example: a
  // wide memo expression becomes a 1024-character wide string column.
  switch (type) {
    case T::kUnknown:
      type = T::kString;
      size = 255;
      break;
    case T::kChar:
    case T::kString:
      type = T::kString;
      size = 255;
      break;
    case T::kWideChar:
    case T::kWideString:
      type = T::kWideString;
      size = 255;
      break;
    case T::kMemo:
      type = T::kString;
      size = 1024;
      break;
    case T::kWideMemo:
      type = T::kWideString;
      size = 1024;
      break;
    default:
      break;
  }
  return RzvFieldDef(name, StorageTypeToDeclaredType(type), size);
}

}  // namespace

// The constant starts as a null of the outer field's storage type, so binding sees the right type
// before any row is read.
RzvExprNodeOuterValue::RzvExprNodeOuterValue(RzvExprFieldSource& outer, int32_t field_no,
                                             std::string name)
    : RzvExprNodeConst(RzvVariant(outer.FieldDefinition(field_no).StorageType())),
      outer_(outer),
      field_no_(field_no),
      name_(std::move(name)) {}

void RzvExprNodeOuterValue::Refresh() {
  if (!typed_) {
    // Binding converted the constant into the type it is compared in.
    bound_type_ = Value().Type();
    typed_ = true;
  }
  // The value is read into scratch_ first, so a null row value can still carry the bound type into
  // Value().
  outer_.ReadField(field_no_, scratch_);
  if (scratch_.IsNull()) {
    Value().SetNull(bound_type_);
    return;
  }
  // The cast happens only when binding settled on a type and the row's value differs. Example: if
  // binding made the constant a float, an integer row value is cast to float before it is copied.
  if (bound_type_ != RzvStorageType::kUnknown && scratch_.Type() != bound_type_) {
    scratch_.CastTo(bound_type_);
  }
  Value() = scratch_;
}

// Walks the tree and replaces each field node that this table cannot resolve, but the enclosing
// source can, with an outer-value constant. A name this table has wins over the same name outside.
void RzvSQLSelect::BindOuterReferences(RzvExprNodePtr& node) {
  if (node->Kind() == RzvExprKind::kSubquery) return;  // binds against its own table
  if (node->Kind() == RzvExprKind::kField) {
    const auto& field = static_cast<const RzvExprNodeField&>(*node);
    RzvSqlRowSource& row = table_->Row();
    if (row.NamesTable(field.Table()) && row.FieldNumber(field.Name()) >= 0) return;
    const int32_t no = outer_->QualifiedFieldNumber(field.Table(), field.Name());
    if (no < 0) return;  // binding reports it
    auto value = std::make_unique<RzvExprNodeOuterValue>(*outer_, no, field.Name());
    // The raw pointers are kept for Refresh; the node itself goes into the tree in place of the
    // field.
    outer_values_.push_back(value.get());
    node = std::move(value);
    return;
  }
  // The children are taken out and re-added, so a replacement can be stored in the child's slot.
  std::vector<RzvExprNodePtr> children = node->TakeChildren();
  for (RzvExprNodePtr& c : children) {
    BindOuterReferences(c);
    node->AddChild(std::move(c));
  }
}

void RzvSQLSelect::Prepare() {
  // Build runs only once. Later calls, including each ForEachFirstValue, reuse the operators it
  // built.
  if (prepared_) return;
  Build();
  prepared_ = true;
}

bool RzvSQLSelect::Correlated() const {
  // False before Build has created the table.
  return table_ && table_->UsesOuter();
}

int32_t RzvSQLSelect::ColumnCount() const {
  return expr_->VisibleCount();
}

const RzvFieldDef& RzvSQLSelect::FirstColumn() const {
  // Hidden ORDER BY columns are appended after the select list, so index 0 is the first
  // select-list column.
  return expr_->Columns()[0].Def;
}

namespace {

void CollectFieldNames(const RzvExprNode& node, std::vector<std::string>& out) {
  // Collects names only, without table qualifiers, and duplicates stay. Subqueries are skipped,
  // because their fields belong to their own table.
  if (node.Kind() == RzvExprKind::kSubquery) return;
  if (node.Kind() == RzvExprKind::kField) {
    out.push_back(static_cast<const RzvExprNodeField&>(node).Name());
  }
  for (const auto& c : node.Children()) CollectFieldNames(*c, out);
}

}  // namespace

void RzvSQLSelect::Build() {
  const RzvTableReference& ref = from_.at(0);
  where_fields_.clear();
  // The names are collected before where_ is moved into the table below, because ResolveOrderBy
  // still needs them.
  if (where_) CollectFieldNames(*where_, where_fields_);
  table_ = std::make_unique<RzvAOTable>(context_, ref.TableName, ref.Alias, ref.Memory, outer_);
  table_->Open();
  if (where_) {
    if (outer_ != nullptr) {
      // The root stays: a lone field is a truth value read in place.
      std::vector<RzvExprNodePtr> children = where_->TakeChildren();
      for (RzvExprNodePtr& c : children) {
        BindOuterReferences(c);
        where_->AddChild(std::move(c));
      }
      // MarkCorrelated is called only when at least one reference was bound to the enclosing row.
      if (!outer_values_.empty()) table_->MarkCorrelated();
    }
    try {
      // The condition's ownership passes to the table. 30115, the code this file uses for a field
      // that is not found, is reported here as 30144.
      table_->SetCondition(std::move(where_));
    } catch (const RzvException& e) {
      if (e.NativeError() == 30115) throw RzvException(30144, "Search condition is not applicable");
      throw;
    }
  }
  expr_ = std::make_unique<RzvAOTableExpr>(*table_);
  std::vector<RzvFieldLink>& columns = expr_->Columns();
  RzvSqlRowSource& row = table_->Row();
  const RzvFieldDefs& fields = table_->Cursor().TableFields();
  RzvExprBindContext bind;
  bind.source = &row;
  // Each plain column gets a unique name from FreeName and keeps its source field number, so the
  // result reads that field directly.
  auto add_plain = [&](int32_t field_no, const std::string& name) {
    RzvFieldLink c;
    c.FieldName = FreeName(name, columns);
    c.Def = PlainDef(c.FieldName, fields.Item(field_no));
    c.SourceField = field_no;
    columns.push_back(std::move(c));
  };
  for (RzvSelectListItem& item : items_) {
    if (item.AllFields) {
      // A "table.*" that matches neither the table's name nor its alias is reported as a missing
      // field.
      if (!item.TableName.empty() && !row.NamesTable(item.TableName)) {
        throw RzvException::Format(30115, "Field '%s' not found", item.TableName + ".*");
      }
      // "*" expands to every table field in table order. Repeated names are renamed. Example:
      // "SELECT a, *" yields a, then a_1 for the second copy of a.
      for (int32_t i = 0; i < fields.Count(); ++i) add_plain(i, fields.Item(i).Name());
      continue;
    }
    if (!item.Computed) {
      const int32_t no = row.QualifiedFieldNumber(item.TableName, item.FieldName);
      if (no < 0) throw RzvException::Format(30115, "Field '%s' not found", item.FieldName);
      // Own fields become plain copies under the alias or the field name. A number at or above
      // OwnFieldCount came from the enclosing source.
      if (no < row.OwnFieldCount()) {
        add_plain(no, item.Alias.empty() ? fields.Item(no).Name() : item.Alias);
        continue;
      }
      // A column of the enclosing query: a value computed per row.
      item.Computed = true;
    }
    // Computed items bind against the row source, which also resolves the enclosing query's fields
    // through outer.
    item.Expression->Bind(bind);
    RzvFieldLink c;
    // Without an alias, a computed column gets a random Expr name; an alias is made unique with
    // FreeName.
    c.FieldName = item.Alias.empty() ? ExprName(columns) : FreeName(item.Alias, columns);
    c.Def = ComputedDef(c.FieldName, *item.Expression);
    c.Computed = true;
    c.Expression = item.Expression.get();
    columns.push_back(std::move(c));
  }
  expr_->SetDistinct(distinct_);
  // top_first_ stays -1 when only "TOP n" was given.
  if (top_count_ >= 0) expr_->SetTopRowCount(top_first_, top_count_);
  // Runs after all visible columns exist, because sort positions count them.
  ResolveOrderBy();
}

// Maps each sort item to a result column and adds hidden columns for table fields that are not
// selected. It then decides whether the result can be live and how the table is read: a stepped
// index for DISTINCT, an index that delivers the order, or an index over a field the WHERE names.
void RzvSQLSelect::ResolveOrderBy() {
  std::vector<RzvFieldLink>& columns = expr_->Columns();
  RzvSqlRowSource& row = table_->Row();
  const RzvFieldDefs& fields = table_->Cursor().TableFields();
  const int32_t visible = expr_->VisibleCount();
  std::vector<RzvAOTableExpr::OrderColumn> order;
  std::vector<std::string> base_names;
  std::vector<bool> descending;
  bool all_plain = true;
  for (const RzvSortSpecification& sort : order_) {
    int32_t column = -1;
    if (sort.Position != 0) {
      // Positions outside the select list name no column.
      if (sort.Position >= 1 && sort.Position <= visible) column = sort.Position - 1;
    } else if (sort.TableName.empty() || row.NamesTable(sort.TableName)) {
      // Result column names (aliases included) are matched first, then the source field names of
      // plain columns. Example: "SELECT a AS x ... ORDER BY a" finds column x through its source
      // field a.
      for (size_t i = 0; i < columns.size() && column < 0; ++i) {
        if (SameName(columns[i].FieldName, sort.ColumnName)) column = static_cast<int32_t>(i);
      }
      for (size_t i = 0; i < columns.size() && column < 0; ++i) {
        const RzvFieldLink& c = columns[i];
        if (!c.Computed && SameName(fields.Item(c.SourceField).Name(), sort.ColumnName)) {
          column = static_cast<int32_t>(i);
        }
      }
      if (column < 0) {
        // A field of the table that is not selected: a hidden column.
        const int32_t no = row.FieldNumber(sort.ColumnName);
        if (no >= 0) {
          RzvFieldLink c;
          c.FieldName = FreeName(fields.Item(no).Name(), columns);
          c.Def = PlainDef(c.FieldName, fields.Item(no));
          c.SourceField = no;
          c.Hidden = true;
          columns.push_back(std::move(c));
          column = static_cast<int32_t>(columns.size() - 1);
        }
      }
    }
    if (column < 0) {
      throw RzvException::Format(30195, "Column '%s' from ORDER BY clause not found",
                                 sort.ColumnName);
    }
    order.push_back({column, sort.Descending});
    const RzvFieldLink& c = columns[static_cast<size_t>(column)];
    // Computed sort columns stay out of the name lists and clear all_plain, so no index is chosen
    // for the order.
    if (c.Computed) {
      all_plain = false;
    } else {
      base_names.push_back(fields.Item(c.SourceField).Name());
      descending.push_back(sort.Descending);
    }
  }
  // The live decision needs the columns; it is made here once.
  bool plain_list = true;
  for (const RzvFieldLink& c : columns) {
    // A live result needs every visible column to be a plain field under its own name; hidden
    // columns are exempt. Example: "SELECT a AS x" rules out a live result.
    if (c.Computed || (!c.Hidden && !SameName(c.FieldName, fields.Item(c.SourceField).Name()))) {
      plain_list = false;
    }
  }
  live_result_ = live_wanted_ && outer_ == nullptr && !distinct_ && top_count_ < 0 &&
                 !into_.Given && plain_list;
  RzvLocalCursor& cursor = table_->Cursor();
  bool on_input = false;
  // DISTINCT over plain fields steps through a field-name order of the
  // table (the ORDER BY fields, then the other distinct fields): each step
  // goes to the next distinct combination, so every value is read once and
  // arrives in order.
  bool stepping = distinct_ && all_plain && !live_result_;
  // Stepping also needs every column to be a plain, visible field.
  for (const RzvFieldLink& c : columns) stepping = stepping && !c.Computed && !c.Hidden;
  if (stepping) {
    std::vector<std::string> names = base_names;
    std::vector<bool> desc = descending;
    // Fields that are not sorted are appended in ascending order after the sort fields, so the
    // index covers every distinct column.
    for (const RzvFieldLink& c : columns) {
      const std::string& name = fields.Item(c.SourceField).Name();
      bool listed = false;
      for (const std::string& n : names) listed = listed || SameName(n, name);
      if (!listed) {
        names.push_back(name);
        desc.push_back(false);
      }
    }
    cursor.SetIndexFieldNames(names, desc);
    // true tells the expression that its input already arrives in order.
    expr_->SetOrderBy(std::move(order), true);
    return;
  }
  if (!order.empty() && all_plain) {
    // An existing index serves the order when nothing narrows the scan
    // through another column (walking one index while another narrows would
    // search anew at every step); with TOP (or a live result) a temporary
    // index on the table does, so the first rows read are the first in
    // order. Otherwise the smaller result is ordered.
    bool narrowed_elsewhere = false;
    // Example: "WHERE b = 1 ORDER BY a" counts as narrowed elsewhere; "WHERE a > 1 ORDER BY a"
    // does not.
    if (!where_fields_.empty()) {
      narrowed_elsewhere = true;
      for (const std::string& f : where_fields_) {
        if (SameName(f, base_names[0])) narrowed_elsewhere = false;
      }
    }
    // A live result or TOP takes the index even when none exists yet; AddIndexByFields returns the
    // name that is then selected.
    if (live_result_ || top_count_ >= 0 ||
        (!narrowed_elsewhere && cursor.IndexExistsForFields(base_names, descending))) {
      cursor.SetIndexName(cursor.AddIndexByFields(base_names, descending));
      on_input = true;
    }
  }
  if (!on_input) {
    // The table is read in the order of an index over a field the WHERE
    // names, so the condition's range on it narrows one walk; in table
    // order each step would search that range anew.
    for (const std::string& f : where_fields_) {
      // Names that are not this table's own fields, such as references to the enclosing query, are
      // skipped.
      if (row.FieldNumber(f) < 0) continue;
      // Only an existing index is used, and the first WHERE field that has one wins.
      if (cursor.IndexExistsForFields({f})) {
        cursor.SetIndexName(cursor.AddIndexByFields({f}));
        break;
      }
    }
  }
  // When on_input is false, the expression orders the rows it produced itself.
  expr_->SetOrderBy(std::move(order), on_input);
}

// ---- Running ---------------------------------------------------------------------------

void RzvSQLSelect::Execute(bool want_result, bool live) {
  static_cast<void>(want_result);
  // The flag must be set before Prepare, because the single Build reads it. Later calls with a
  // different flag do not change the choice.
  live_wanted_ = live;
  Prepare();
  if (live_result_) {
    RzvLocalCursor& cursor = table_->Cursor();
    // Unless the list is a lone *, the cursor's fields are narrowed to the visible column names,
    // which here equal the table field names.
    if (!all_fields_) {
      std::vector<std::string> names;
      for (const RzvFieldLink& c : expr_->Columns()) {
        if (!c.Hidden) names.push_back(c.FieldName);
      }
      cursor.InitFieldDefs(&names);
    }
    cursor.First();
    return;
  }
  // The read lock spans only the materialisation. On failure, an error while unlocking is
  // swallowed so the original exception propagates.
  table_->LockForRead();
  try {
    expr_->Materialize();
  } catch (...) {
    try {
      table_->UnlockRead();
    } catch (...) {
    }
    throw;
  }
  table_->UnlockRead();
  if (into_.Given) Into();
}

void RzvSQLSelect::Into() {
  // Copies the materialised rows into a named table. The target is a fresh MEMORY session when
  // MEMORY was given or the context is in memory, and the command's own session otherwise.
  RzvLocalCursor& result = expr_->Result();
  std::unique_ptr<RzvLocalSession> memory;
  RzvBaseSession* dest = &context_.Session;
  std::string database = context_.Session.DatabaseName();
  if (into_.Memory || context_.InMemory) {
    memory = std::make_unique<RzvLocalSession>("MEMORY");
    memory->SetConnected(true);
    dest = memory.get();
    database = "MEMORY";
  }
  try {
    RzvCopyTableRecords(result, *dest, database, into_.TableName, false, true);
  } catch (const std::exception& e) {
    // Any copy failure becomes 10403 carrying the cause's text.
    throw RzvException::Format(
        10403, "Error importing table. Cannot copy data due to error: %s\r\n", e.what());
  }
  // The result cursor is put back on its first row after the copy has read it.
  result.First();
}

RzvLocalCursor* RzvSQLSelect::ResultCursor() {
  // Returns null before Prepare has built the operators.
  if (live_result_) return table_ ? &table_->Cursor() : nullptr;
  return expr_ ? &expr_->Result() : nullptr;
}

void RzvSQLSelect::ForEachFirstValue(const std::function<bool(const RzvVariant&)>& sink) {
  Prepare();
  // Each run first loads the enclosing row's current values into the outer constants, so a
  // correlated subquery sees the row its caller is on.
  for (RzvExprNodeOuterValue* v : outer_values_) v->Refresh();
  expr_->ForEachRow([&](const std::vector<RzvVariant>& values) { return sink(values[0]); });
}

// ---- The command -----------------------------------------------------------------------

RzvSQLUnion::RzvSQLUnion(RzvSqlContext& context, const RzvTokenList& tokens)
    : RzvSQLCursorCommand(context, tokens),
      select_(std::make_unique<RzvSQLSelect>(context, tokens)) {}

void RzvSQLUnion::Parse() {
  // Without a leading "(", the select parses the whole command. With one, a single parenthesised
  // SELECT must fill the command up to the ")".
  if (tokens_.empty() || tokens_[0].kind != RzvTokenKind::kOpen) {
    select_->Parse();
    return;
  }
  // "(" SELECT ... ")": one parenthesised SELECT.
  pos_ = 1;
  if (AtEnd() || !IsWord(tokens_[pos_], "SELECT")) ThrowExpected(30194, "SELECT");
  select_->ParseNested(pos_);
  ExpectKind(RzvTokenKind::kClose, ")", 20260);
  if (!AtEnd()) {
    const RzvExprToken& t = tokens_[pos_];
    throw RzvException::Format(20260,
                               "End of SQL command expected, but '%s' found at line %d, column %d",
                               TokenText(t), t.line, t.column);
  }
}

void RzvSQLUnion::Execute(bool want_result, bool live) {
  select_->Execute(want_result, live);
  // The count is copied from the inner select after it runs.
  rows_affected_ = select_->RowsAffected();
}

void RzvRegisterSelectCommands() {
  auto make = [](RzvSqlContext& context, const RzvTokenList& tokens) {
    return std::unique_ptr<RzvSQLCommand>(std::make_unique<RzvSQLUnion>(context, tokens));
  };
  // Both leading tokens map to the same factory, so a parenthesised SELECT reaches
  // RzvSQLUnion::Parse.
  RzvSqlCommandRegistry::Register("SELECT", make);
  RzvSqlCommandRegistry::Register("(", make);
}

}  // namespace rzv
