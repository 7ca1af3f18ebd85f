// SQL texts through the processor, on a scratch copy of a small fixed
// database: every input runs (table, index and transaction statements,
// INSERT, UPDATE, DELETE and SELECT alike) against a fresh copy of the same
// file, so no input sees another's changes. Each input ends in success or
// in one of the engine's errors; the copy is opened again afterwards and
// must read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/query/database/database_error.h"
#include "engine/query/sql/sql_processor.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

namespace {

using namespace rzv;

constexpr size_t kMaxInput = 2048;

std::string Dir() {
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
}

void Run(RzvLocalSession& session, const std::string& text) {
  RzvSQLProcessor p(session, {text, false, false});
  p.ExecSQL({});
}

// Removes a database file and the journals the engine keeps beside it.
void RemoveWithJournals(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(path + "-journal", ec);
  for (int n = 0; n < 16; ++n) std::filesystem::remove(path + "-journal-" + std::to_string(n), ec);
}

// The path lives on the heap and is never freed: the exit handler that
// removes the file runs after the destructors of statics made before it.
const std::string& BaseFile() {
  static const std::string* path = new std::string([] {
    RzvInstallSqlProcessor();
    const std::string p = Dir() + "sql_statements_fuzz_base_" + std::to_string(getpid()) + ".rzv";
    std::filesystem::remove(p);
    RzvLocalSession session("SQL_FUZZ_BASE", p, RzvPassword{});
    session.CreateDatabase();
    session.SetConnected(true);
    Run(session,
        "CREATE TABLE T (A INTEGER, B STRING(20), M MEMO, ID AUTOINC, "
        "UNIQUE INDEX ByA (A), INDEX ByB (B DESC NOCASE));"
        "CREATE TABLE S (X INTEGER NOT NULL, Y FLOAT DEFAULT 1.5, PRIMARY KEY (X));"
        "INSERT INTO T (A, B, M) VALUES (1, 'one', 'memo'), (2, 'O''Brien', NULL), (3, NULL, 'x');"
        "INSERT INTO S (X) VALUES (1), (2), (5)");
    session.SetConnected(false);
    std::atexit([] {
      RemoveWithJournals(BaseFile());
      RemoveWithJournals(Dir() + "sql_statements_fuzz_" + std::to_string(getpid()) + ".rzv");
    });
    return p;
  }());
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string& base = BaseFile();
  static const std::string scratch =
      Dir() + "sql_statements_fuzz_" + std::to_string(getpid()) + ".rzv";
  std::filesystem::copy_file(base, scratch, std::filesystem::copy_options::overwrite_existing);
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    RzvLocalSession session("SQL_FUZZ", scratch, RzvPassword{});
    session.SetConnected(true);
    try {
      Run(session, text);
    } catch (const RzvException&) {
    } catch (const RzvEngineError&) {
    } catch (const RzvDatabaseError&) {
    }
    if (session.InTransaction()) session.Rollback();
    session.SetConnected(false);
  }
  {
    // Whatever ran, the file reads back.
    RzvLocalSession session("SQL_FUZZ", scratch, RzvPassword{});
    session.SetConnected(true);
    for (const std::string& name : session.GetTableNames()) {
      RzvLocalCursor c(session, name);
      c.OpenCursor();
      c.First();
      while (c.GetRecord(grmNext, nullptr) == grOK) {
      }
      c.CloseCursor();
    }
    session.SetConnected(false);
  }
  std::filesystem::remove(scratch);
  return 0;
}
