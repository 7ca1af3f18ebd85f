// The table statements: CREATE TABLE, DROP TABLE, TRUNCATE [TABLE], ALTER
// TABLE and RENAME [TABLE]. RzvDDLTableManipulation reads the column
// definitions and table constraints that CREATE TABLE and ALTER TABLE
// share:
//   column      [IF NOT EXISTS] name type [(size [, n])] [AUTOINC options]
//               {NOT NULL | NULL | DEFAULT value | PRIMARY [KEY] | UNIQUE
//                | MINVALUE n | NOMINVALUE | MAXVALUE n | NOMAXVALUE
//                | BLOBBLOCKSIZE n | BLOBCOMPRESSIONMODE n
//                | BLOBCOMPRESSIONALGORITHM name}
//   constraint  PRIMARY [KEY] [name] (columns) | [UNIQUE] INDEX [name] (columns)
//               | UNIQUE [name] (columns)
//   columns     name {ASC | DESC | CASE | NOCASE} {, ...}
// Unnamed indexes are called "C_PK", "C_Unique" or "i" followed by "$" and
// each column name.
//
// ALTER TABLE ADD, DROP and MODIFY rebuild the table: every existing index
// whose columns all remain is kept, indexes on dropped columns are dropped,
// and the indexes of the statement's constraints are added.
#pragma once

#include <string>
#include <vector>

#include "engine/query/sql/sql_statement_base.h"
#include "engine/query/sql/sql_table_definition.h"

namespace rzv {

struct RzvSqlColumnDefinition {
  RzvSqlColumn column;
  bool if_not_exists = false;
  int32_t line = 1;
  int32_t column_no = 1;
};

class RzvDDLTableManipulation : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;

 protected:
  // One element of a definition list: a column or a constraint.
  void ParseElement();
  // "(" element {"," element} ")"; missing "(": the token-expected message
  // with open_code.
  void ParseElementList(int32_t open_code);
  RzvSqlColumnDefinition ParseColumn();
  void ParseConstraint();
  // "(" name {ASC | DESC | CASE | NOCASE} {"," ...} ")" into def.
  void ParseIndexColumns(RzvIndexDef& def, int32_t open_code, std::string* password = nullptr);
  // Raises "End of SQL command expected, ..." when tokens are left.
  void ExpectEnd();

  std::vector<RzvSqlColumnDefinition> columns_;
  std::vector<RzvIndexDef> constraints_;

 private:
  void ParseTypeSize(RzvDeclaredType type, int32_t& size);
  void ParseAutoincOptions(RzvDeclaredType& type, RzvFieldDef& settings);
  RzvVariant ParseDefault();
  RzvVariant ParseLimit(int32_t code);
};

class RzvDDLCreateTable : public RzvDDLTableManipulation {
 public:
  using RzvDDLTableManipulation::RzvDDLTableManipulation;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  RzvSqlTableName name_;
  bool if_not_exists_ = false;
};

class RzvDDLDropTable : public RzvDDLTableManipulation {
 public:
  using RzvDDLTableManipulation::RzvDDLTableManipulation;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  RzvSqlTableName name_;
};

class RzvDDLTruncateTable : public RzvDDLTableManipulation {
 public:
  using RzvDDLTableManipulation::RzvDDLTableManipulation;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  RzvSqlTableName name_;
};

class RzvDDLAlterTable : public RzvDDLTableManipulation {
 public:
  using RzvDDLTableManipulation::RzvDDLTableManipulation;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 protected:
  enum class Action { kAdd, kDrop, kModify, kRenameColumn, kRenameTable };
  RzvSqlTableName name_;
  Action action_ = Action::kAdd;
  std::vector<std::string> dropped_;
  std::string old_name_;
  std::string new_name_;
};

// RENAME [TABLE] table TO new-name.
class RzvDDLRenameTable : public RzvDDLAlterTable {
 public:
  using RzvDDLAlterTable::RzvDDLAlterTable;
  void Parse() override;
  void Execute(bool want_result, bool live) override;
};

}  // namespace rzv
