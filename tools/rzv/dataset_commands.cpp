/*
 * Implements the rzv commands that go through the database and table objects rather than the page
 * manager. Each command gets its file through OpenDatabase, which configures a uniquely named
 * database object; the table commands then find it by that name. Re-key and repair open and close
 * the database once before their long rebuild, then report progress on stderr. Dump formats every
 * record through TabEscaped or CsvField.
 */
#include "tools/rzv/dataset_commands.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "engine/query/database/database.h"
#include "engine/query/dataset/table.h"

namespace rzv::tool {

namespace {

std::unique_ptr<RzvDatabase> OpenDatabase(const std::string& file, const std::string& password) {
  // The counter makes each database name unique within the process, e.g. RZV_TOOL_1 for the first
  // call and RZV_TOOL_2 for the next.
  static int counter = 0;
  auto db = std::make_unique<RzvDatabase>();
  db->SetDatabaseName("RZV_TOOL_" + std::to_string(++counter));
  db->SetDatabaseFileName(file);
  db->SetPassword(password);
  db->SetSilentMode(true);
  return db;
}

// "\rlabel: NN%" on a terminal, nothing otherwise.
RzvDatabaseProgressEvent Progress(const char* label) {
  // An empty event when stderr is not a terminal keeps carriage-return progress out of logs and
  // pipes.
  if (!isatty(STDERR_FILENO)) return {};
  return [label](RzvDatabase&, int percent, bool&) {
    std::fprintf(stderr, "\r%s: %3d%%", label, percent);
    // At 100 percent the line is ended so later output starts on a fresh line.
    if (percent >= 100) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

std::string TabEscaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // Escaping the backslash itself keeps the escapes unambiguous: a real tab becomes \t while a
      // backslash followed by t becomes \\t.
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string CsvField(const std::string& value) {
  // Fields without a comma, quote or line break pass unquoted; otherwise say "hi" becomes "say
  // ""hi""" with each quote doubled.
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int Rekey(const std::string& file, const std::string& password, const std::string& new_password,
          std::optional<uint8_t> cipher) {
  auto db = OpenDatabase(file, password);
  // Opening first checks the password and reads the cipher in use.
  db->Open();
  db->Close();
  db->OnChangePasswordProgress = Progress("Re-keying");
  std::string log;
  // Without --cipher, the algorithm read at the preceding open is kept.
  const bool ok = db->ChangePassword(new_password, cipher.value_or(db->CryptoAlgorithm()), log);
  if (!ok) {
    std::fprintf(stderr, "%s\n", log.c_str());
    return 1;
  }
  std::printf("re-keyed %s (cipher %u)\n", file.c_str(), unsigned{db->CryptoAlgorithm()});
  return 0;
}

int Repair(const std::string& file, const std::string& password) {
  auto db = OpenDatabase(file, password);
  db->Open();
  db->Close();
  db->OnRepairProgress = Progress("Repairing");
  std::string log;
  const bool ok = db->RepairDatabase(log);
  if (!ok) {
    std::fprintf(stderr, "%s\n", log.c_str());
    return 1;
  }
  std::printf("repaired %s\n", file.c_str());
  return 0;
}

int CopyTable(const std::string& source, const std::string& table, const std::string& dest,
              const std::string& password, const std::string& dest_password) {
  auto db = OpenDatabase(source, password);
  RzvTable t;
  t.SetDatabaseName(db->DatabaseName());
  t.SetTableName(table);
  t.Open();
  if (isatty(STDERR_FILENO)) {
    t.OnCopyProgress = [](RzvDataSet&, int percent, bool&) {
      std::fprintf(stderr, "\rCopying: %3d%%", percent);
      if (percent >= 100) std::fputc('\n', stderr);
      std::fflush(stderr);
    };
  }
  // Counted before the copy, so the message reports the records of the source.
  const int64_t count = t.RecordCount();
  t.CopyTable(table, dest, dest_password);
  std::printf("copied %lld records of %s into %s\n", static_cast<long long>(count), table.c_str(),
              dest.c_str());
  return 0;
}

int Dump(const std::string& file, const std::string& table, const std::string& password, bool csv) {
  auto db = OpenDatabase(file, password);
  RzvTable t;
  t.SetDatabaseName(db->DatabaseName());
  t.SetTableName(table);
  t.SetReadOnly(true);
  t.Open();
  const char* separator = csv ? "," : "\t";
  const char* line_end = csv ? "\r\n" : "\n";
  auto emit = [&](const std::vector<std::string>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += separator;
      line += csv ? CsvField(values[i]) : TabEscaped(values[i]);
    }
    line += line_end;
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  std::vector<std::string> values;
  // The header line holds the field names in field order, escaped like the values.
  for (int i = 0; i < t.FieldCount(); ++i) values.push_back(t.Fields(i).FieldName());
  emit(values);
  for (t.First(); !t.Eof(); t.Next()) {
    values.clear();
    for (int i = 0; i < t.FieldCount(); ++i) values.push_back(t.Fields(i).AsString());
    emit(values);
  }
  return 0;
}

}  // namespace rzv::tool
