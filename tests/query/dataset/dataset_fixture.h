// Test helpers for the dataset layer: a scratch encrypted database file
// behind a database object with a unique name, a log-like table (text,
// integers, a memo, an autoincrement id and two indexes), and a small SQL
// processor that answers "SELECT * FROM <table>" with a copy of the table
// in the memory database, as a non-live result does.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/query/database/database.h"
#include "engine/query/database/table_copy.h"
#include "engine/query/dataset/query.h"
#include "engine/query/dataset/sql_processor_seam.h"
#include "engine/query/dataset/table.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"

namespace rzv::testing {

inline std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + std::to_string(++counter);
}

// NAME STRING(20), N INTEGER, S SMALLINT, NOTE MEMO, ID AUTOINC; unique
// index ByName on NAME, index RECNumR on ID, index ByN on N.
inline void DefineLogTable(RzvTable& t, bool with_memo = true) {
  using D = RzvDeclaredType;
  auto field = [](const char* name, D type, int32_t size = 0) {
    RzvFieldDefItem f;
    f.Name = name;
    f.DataType = type;
    f.Size = size;
    return f;
  };
  auto index = [](const char* name, const char* fields, uint32_t options = 0) {
    RzvIndexDefItem i;
    i.Name = name;
    i.Fields = fields;
    i.Options = options;
    return i;
  };
  t.FieldDefs() = {field("NAME", D::kString, 20), field("N", D::kInteger),
                   field("S", D::kSmallint)};
  if (with_memo) t.FieldDefs().push_back(field("NOTE", D::kMemo));
  t.FieldDefs().push_back(field("ID", D::kAutoinc));
  t.IndexDefs() = {index("ByName", "NAME", ixUnique), index("RECNumR", "ID"), index("ByN", "N")};
}

class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = MakeDatabase(path_, "secret");
    db_->CreateDatabase();
    db_->Open();
  }
  void TearDown() override {
    tables_.clear();
    db_.reset();
  }

  std::unique_ptr<RzvDatabase> MakeDatabase(const std::string& path, const std::string& password) {
    auto db = std::make_unique<RzvDatabase>();
    db->SetDatabaseName(UniqueName("DB"));
    db->SetDatabaseFileName(path);
    db->SetPassword(password);
    db->SetCryptoAlgorithm(1);
    db->SetSilentMode(true);
    return db;
  }

  RzvTable& Table(const std::string& name = "GND", RzvDatabase* db = nullptr) {
    auto t = std::make_unique<RzvTable>();
    t->SetDatabaseName((db ? db : db_.get())->DatabaseName());
    t->SetTableName(name);
    tables_.push_back(std::move(t));
    return *tables_.back();
  }

  // Creates and opens the log table holding names with N = ns[i] (1 when
  // ns is shorter).
  RzvTable& LogTable(const std::vector<std::string>& names, const std::vector<int>& ns = {},
                     bool with_memo = true) {
    RzvTable& t = Table();
    DefineLogTable(t, with_memo);
    t.CreateTable();
    t.Open();
    for (size_t i = 0; i < names.size(); ++i) {
      t.Append();
      t.FieldByName("NAME").SetAsString(names[i]);
      t.FieldByName("N").SetAsInteger(i < ns.size() ? ns[i] : 1);
      t.Post();
    }
    t.First();
    return t;
  }

  static std::vector<std::string> Names(RzvDataSet& d) {
    std::vector<std::string> out;
    d.First();
    while (!d.Eof()) {
      out.push_back(d.FieldByName("NAME").AsString());
      d.Next();
    }
    return out;
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("data.rzv");
  std::unique_ptr<RzvDatabase> db_;
  std::vector<std::unique_ptr<RzvTable>> tables_;
};

// "SELECT * FROM T": the rows of T copied into a memory table.
class CopySelectProcessor : public RzvSqlProcessor {
 public:
  CopySelectProcessor(RzvLocalSession& session, std::string table)
      : session_(session), table_(std::move(table)), result_name_(UniqueName("RESULT")) {}
  ~CopySelectProcessor() override { Close(); }

  RzvLocalCursor& Open(const std::vector<RzvSqlParam>&) override {
    memory_ = std::make_unique<RzvLocalSession>("MEMORY");
    memory_->SetConnected(true);
    {
      RzvLocalCursor source(session_, table_);
      source.OpenCursor();
      RzvCopyTableRecords(source, *memory_, "MEMORY", result_name_, false, true);
    }
    result_ = std::make_unique<RzvLocalCursor>(*memory_, result_name_);
    result_->OpenCursor();
    return *result_;
  }
  bool ResultIsLive() const override { return false; }
  void Close() override {
    if (result_) {
      result_->CloseCursor();
      result_->DeleteTable();
      result_.reset();
    }
    memory_.reset();
  }
  void ExecSQL(const std::vector<RzvSqlParam>&) override { ++rows_; }
  int64_t RowsAffected() const override { return rows_; }

 private:
  RzvLocalSession& session_;
  std::string table_;
  std::string result_name_;
  std::unique_ptr<RzvLocalSession> memory_;
  std::unique_ptr<RzvLocalCursor> result_;
  int64_t rows_ = 0;
};

// Installs CopySelectProcessor for the scope.
class CopySelectScope {
 public:
  CopySelectScope() {
    previous_ = RzvSetSqlProcessorFactory(
        [](RzvLocalSession& session,
           const RzvSqlProcessorSettings& settings) -> std::unique_ptr<RzvSqlProcessor> {
          const std::string prefix = "SELECT * FROM ";
          if (settings.Text.rfind(prefix, 0) != 0) {
            throw RzvException(30999, "Only SELECT * FROM <table> in this test");
          }
          return std::make_unique<CopySelectProcessor>(session,
                                                       settings.Text.substr(prefix.size()));
        });
  }
  ~CopySelectScope() { RzvSetSqlProcessorFactory(previous_); }

 private:
  RzvSqlProcessorFactory previous_;
};

}  // namespace rzv::testing
