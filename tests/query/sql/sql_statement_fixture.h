// Test helpers for the data and table statements: runs SQL texts through
// the processor on the fixture's database and reads tables back through
// cursors, as rows of text.
#pragma once

#include <string>
#include <vector>

#include "engine/query/database/database_error.h"
#include "engine/query/sql/sql_processor.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/records/record_buffer.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {

class SqlStatementTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    RzvInstallSqlProcessor();
  }

  int64_t Exec(const std::string& text) {
    RzvSQLProcessor p(db_->Engine(), {text, false, false});
    p.ExecSQL({});
    return p.RowsAffected();
  }
  // The engine error's message (without its code suffix) and code.
  // An engine error of a record operation gives its whole text and its
  // result code (-8 for a constraint, whose own code is in the text).
  std::string Error(const std::string& text, int32_t* code = nullptr) {
    std::string message;
    int32_t c = 0;
    try {
      c = CodeOf([&] { Exec(text); }, &message);
    } catch (const RzvEngineError& e) {
      c = e.ErrorCode();
      message = e.what();
    }
    if (code) *code = c;
    return message;
  }

  // Every row of table in physical order, fields as text joined by "|"
  // ("NULL" for a null), BLOB fields as their bytes.
  std::vector<std::string> Rows(const std::string& table, const std::string& order_index = {}) {
    RzvLocalCursor c(db_->Engine(), table);
    c.OpenCursor();
    if (!order_index.empty()) c.SetIndexName(order_index);
    std::vector<std::string> out;
    c.First();
    const RzvFieldDefs& f = c.TableFields();
    while (c.GetRecord(grmNext, nullptr) == grOK) {
      std::string row;
      for (int i = 0; i < f.Count(); ++i) {
        if (i) row += "|";
        const RzvFieldDef& d = f.Item(i);
        if (IsBlobStorageType(d.StorageType())) {
          const std::vector<uint8_t> bytes = c.ReadBlobValue(i);
          row += bytes.empty() ? "NULL" : std::string(bytes.begin(), bytes.end());
        } else if (IsNullBitSet(c.RecordBuffer(), i)) {
          row += "NULL";
        } else {
          RzvVariant v;
          v.SetData(d.StorageType(), c.RecordBuffer() + d.MemoryOffset(),
                    static_cast<size_t>(d.MemoryDataSize()));
          row += v.AsString();
        }
      }
      out.push_back(row);
    }
    c.CloseCursor();
    return out;
  }

  bool Exists(const std::string& table) { return db_->Engine().TableExists(table); }
};

}  // namespace rzv::testing
