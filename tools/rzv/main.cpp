// rzv: a command-line tool for people who keep Ruzuzuve database files.
//
//   rzv create FILE [--password P] [--cipher ID] [--page-size N] [--max-connections N]
//              [--synchronous off|normal|full]
//   rzv info FILE [--password P]
//   rzv pages FILE [--password P]
//   rzv recover FILE [--password P] [--synchronous off|normal|full]
//   rzv tables FILE [--password P]
//   rzv check FILE [--password P]
//   rzv rekey FILE --password OLD --new-password NEW [--cipher ID]
//   rzv repair FILE [--password P]
//   rzv copy-table SRC TABLE DEST [--password P] [--dest-password P]
//   rzv dump FILE TABLE [--password P] [--csv]
//   rzv sql FILE [--password P] [--csv] [--keep-going] [STATEMENT]
//
// Engine errors print the engine's full message on stderr and exit 1; usage
// errors print the usage on stderr and exit 2. Each command is one function
// taking the parsed arguments; new commands go into kCommands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/storage/compression/compression.h"
#include "engine/storage/crypto/crypto_algorithm.h"
#include "engine/storage/file/page_header.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/table_data/database_checker.h"
#include "engine/table/table_data/disk_table_data.h"
#include "engine/table/types/field_types.h"
#include "tools/rzv/dataset_commands.h"
#include "tools/rzv/sessions_info.h"
#include "tools/rzv/sql_command.h"

namespace {

constexpr const char* kUsage =
    "usage: rzv create FILE [--password P] [--cipher ID] [--page-size N] [--max-connections N]\n"
    "                  [--synchronous off|normal|full]\n"
    "       rzv info FILE [--password P]\n"
    "       rzv pages FILE [--password P]\n"
    "       rzv recover FILE [--password P] [--synchronous off|normal|full]\n"
    "       rzv tables FILE [--password P]\n"
    "       rzv check FILE [--password P]\n"
    "       rzv rekey FILE --password OLD --new-password NEW [--cipher ID]\n"
    "       rzv repair FILE [--password P]\n"
    "       rzv copy-table SRC TABLE DEST [--password P] [--dest-password P]\n"
    "       rzv dump FILE TABLE [--password P] [--csv]\n"
    "       rzv sql FILE [--password P] [--csv] [--keep-going] [STATEMENT]\n"
    "                  (statements from stdin without one; a script stops at its first\n"
    "                  error unless --keep-going)\n";

struct UsageError {
  std::string text;
};

struct Args {
  std::string file;
  // Positional arguments after FILE.
  std::vector<std::string> more;
  std::map<std::string, std::string> options;

  std::optional<std::string> Get(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }

  int64_t GetInt(const std::string& name, int64_t fallback, int64_t lo, int64_t hi) const {
    auto v = Get(name);
    if (!v) return fallback;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(v->c_str(), &end, 10);
    if (v->empty() || *end != '\0' || errno != 0 || n < lo || n > hi)
      throw UsageError{"--" + name + " needs a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi) + ", not '" + *v + "'"};
    return n;
  }
};

// FILE (and positionals - 1 more arguments) with "--name value" options
// from the allowed set and "--name" switches from the flags set (stored
// with the value "1").
Args Parse(const std::vector<std::string>& argv, const std::set<std::string>& allowed,
           size_t positionals = 1, const std::set<std::string>& flags = {}) {
  Args args;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      if (flags.count(name)) {
        args.options[name] = "1";
        continue;
      }
      if (!allowed.count(name)) throw UsageError{"unknown option " + a};
      if (i + 1 >= argv.size()) throw UsageError{"option " + a + " needs a value"};
      args.options[name] = argv[++i];
    } else if (args.file.empty()) {
      args.file = a;
    } else if (args.more.size() + 1 < positionals) {
      args.more.push_back(a);
    } else {
      throw UsageError{"unexpected argument " + a};
    }
  }
  if (args.file.empty()) throw UsageError{"FILE is missing"};
  if (args.more.size() + 1 < positionals) throw UsageError{"arguments are missing"};
  return args;
}

rzv::RzvSynchronous SynchronousOf(const Args& args) {
  const std::string value = args.Get("synchronous").value_or("normal");
  if (value == "off") return rzv::RzvSynchronous::kOff;
  if (value == "normal") return rzv::RzvSynchronous::kNormal;
  if (value == "full") return rzv::RzvSynchronous::kFull;
  throw UsageError{"--synchronous must be off, normal or full"};
}

// Opens an existing database read-only, as every inspecting command does.
void OpenReadOnly(rzv::RzvDiskPageManager& manager, const Args& args, uint8_t algorithm = 0) {
  rzv::RzvPassword password{args.Get("password").value_or(""), algorithm};
  bool multi_user = false, needs_repair = false, read_only = true;
  manager.OpenDatabaseFile(args.file, password, multi_user, false, needs_repair, read_only);
}

int CreateCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password", "cipher", "page-size", "max-connections", "synchronous"});
  rzv::RzvPassword password;
  password.password = args.Get("password").value_or("");
  password.algorithm = static_cast<uint8_t>(args.GetInt("cipher", 0, 0, 255));
  const auto page_size = static_cast<int32_t>(args.GetInt("page-size", 4096, 0, INT32_MAX));
  const auto max_connections = static_cast<int32_t>(args.GetInt(
      "max-connections", rzv::RzvDatabaseSystemFiles::kDefaultMaxConnections, 0, INT32_MAX));
  // Checked first: creating replaces any file of that name.
  rzv::RzvDatabaseSystemFiles::CheckMaxConnections(max_connections);
  rzv::RzvDiskPageManager manager;
  manager.SetSynchronous(SynchronousOf(args));
  manager.CreateDatabaseFile(args.file, password, 8, page_size);
  try {
    rzv::RzvDatabaseSystemFiles system_files(manager);
    system_files.Create(max_connections);
  } catch (...) {
    // A file without its system structures is no database: do not leave it.
    manager.CloseDatabaseFile();
    std::remove(args.file.c_str());
    throw;
  }
  manager.CloseDatabaseFile();
  std::printf("Created %s\n", args.file.c_str());
  return 0;
}

int InfoCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password"});
  const auto found = rzv::RzvDiskPageManager::InspectDatabaseFile(args.file);
  // Read before the open, which (read-only) cannot roll a journal back.
  const bool hot_journal = rzv::RzvDiskPageManager::HasHotJournal(args.file);
  const bool dead_session = rzv::RzvDiskPageManager::HasDeadSessionJournal(args.file);
  const rzv::RzvFileHeader& h = found.header;
  const rzv::RzvEncryptionHeader& e = found.encryption_header;

  const char* password_state = "not needed";
  rzv::RzvDiskPageManager manager;
  // A damaged header still gets shown; the open's error follows it.
  std::optional<rzv::RzvException> open_error;
  try {
    OpenReadOnly(manager, args, e.crypto_algorithm);
    if (h.IsEncrypted()) password_state = "fits";
  } catch (const rzv::RzvException& ex) {
    if (ex.NativeError() == 30445) {
      password_state = "does not fit";
    } else {
      open_error = ex;
      password_state = "unknown";
    }
  }

  std::printf("File: %s\n", args.file.c_str());
  std::printf("BaseOffset: %lld\n", static_cast<long long>(found.base_offset));
  std::printf("Signature: %s\n", h.SignatureText().c_str());
  std::printf("HeaderSize: %u\n", h.header_size);
  std::printf("Version: %g\n", h.version);
  std::printf("PageSize: %u\n", h.page_size);
  std::printf("ExtentPageCount: %u\n", h.extent_page_count);
  std::printf("TotalPageCount: %d\n", h.total_page_count);
  std::printf("LastUsedPageNo: %d\n", h.last_used_page_no);
  std::printf("ChangeCounter: %d\n", h.change_counter);
  std::printf("FileState: %u (%s)\n", h.file_state,
              h.file_state == rzv::kRzvFileStateConsistent ? "consistent"
              : h.file_state == rzv::kRzvFileStateInCommit ? "in commit"
                                                           : "unknown");
  std::printf("Encrypted: %u (%s)\n", h.encrypted, h.IsEncrypted() ? "yes" : "no");
  std::printf("EncryptionHeaderSize: %u\n", e.size);
  if (h.IsEncrypted()) {
    std::printf("CryptoAlgorithm: %u (%s)\n", e.crypto_algorithm,
                rzv::RzvCryptoAlgorithmName(e.crypto_algorithm));
  }
  std::printf("Password: %s\n", password_state);
  std::printf("NeedsRepair: %s\n", h.NeedsRepair() ? "yes" : "no");
  std::printf("Journal: %s\n",
              hot_journal ? "hot (an interrupted commit; rzv recover rolls it back)" : "none");
  std::printf("Session journals: %s\n",
              dead_session ? "unfinished (pages of a session that died; rzv recover frees them)"
                           : "none unfinished");
  std::fflush(stdout);
  if (open_error) throw *open_error;
  if (!manager.IsOpen()) return 0;

  // The rest lives in pages, readable only with the password.
  std::printf("PageCount: %d\n", manager.GetTotalPageCount());
  try {
    rzv::RzvDatabaseSystemFiles system_files(manager);
    system_files.Open();
    std::printf("MaxConnections: %d\n", system_files.MaxConnections());
    const auto& tables = system_files.TableList().Entries();
    std::printf("Tables: %zu\n", tables.size());
    for (const auto& t : tables) {
      std::printf("Table: %s id=%d metadata=%d most-updated=%d locks=%d\n", t.name.c_str(),
                  t.table_id, t.metadata_page_no, t.most_updated_page_no, t.lock_file_page_no);
    }
    rzv::tool::PrintSessionsInfo(stdout, manager, system_files.SessionsFile().StartPageNo());
  } catch (const rzv::RzvException& ex) {
    std::printf("SystemFiles: unreadable: %s\n", ex.what());
  }
  return 0;
}

std::string PageTypeText(uint16_t type) {
  if (type > rzv::kMaxPageType) return "Unknown(" + std::to_string(type) + ")";
  return std::string(rzv::RzvPageTypeName(type));
}

// Whole pages the file holds from page 0 on; trailing bytes short of a page
// do not count.
int64_t PagesInFile(rzv::RzvDiskPageManager& manager) {
  const int64_t bytes = manager.File().GetSize() - manager.PageOffset(0);
  return bytes > 0 ? bytes / manager.PageSize() : 0;
}

// Every page marked in use by the free-space maps, from its plain header,
// and whether its content reads back (decrypts and matches its DataCrc).
// The walk ends at the file's end even where the header claims more pages:
// a shrink cuts the file before it rewrites the header, so a count past the
// end is left by a crash as well as by damage, and a damaged count of two
// billion pages must not keep the walk busy.
int PagesCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password"});
  rzv::RzvDiskPageManager manager;
  OpenReadOnly(manager, args);
  const int32_t total = manager.GetTotalPageCount();
  const int64_t in_file = PagesInFile(manager);
  const auto walked = static_cast<int32_t>(std::min<int64_t>(total, in_file));
  std::printf("PageNo\tType\tNextPageNo\tOwnerTableId\tPageVersion\tStorage\tCheck\n");
  int32_t used = 0;
  for (int32_t no = 0; no < walked; ++no) {
    if (!manager.FreeSpace()->IsPageUsed(no)) continue;
    ++used;
    uint8_t head[rzv::kPageHeaderSize];
    manager.ReadPageRegion(head, no, sizeof head, 0);
    rzv::RzvPageHeader h(head);
    const bool system = manager.IsSystemPage(no);
    std::string check = "ok";
    if (!h.HasSignature()) {
      check = "no page signature";
    } else if (system) {
      const auto pfs = static_cast<uint16_t>(rzv::RzvPageType::kPfs);
      const auto eam = static_cast<uint16_t>(rzv::RzvPageType::kEam);
      if (h.PageType() != pfs && h.PageType() != eam) check = "not a free-space map page";
    } else {
      try {
        rzv::RzvPage* page = manager.GetPage(rzv::kSystemSessionId, no, false, rzv::kAnyPageType);
        manager.PutPage(page);
      } catch (const rzv::RzvException& ex) {
        check = ex.what();
      }
    }
    std::printf("%d\t%s\t%d\t%d\t%d\t%s\t%s\n", no, PageTypeText(h.PageType()).c_str(),
                h.NextPageNo(), h.OwnerTableId(), h.PageVersion(),
                system                                        ? "system"
                : manager.IsStoredEncrypted(no, h.PageType()) ? "encrypted"
                                                              : "plain",
                check.c_str());
  }
  std::printf("Pages: %d, in use: %d\n", total, used);
  if (walked < total) {
    std::printf(
        "TotalPageCount %d exceeds the %lld pages the file holds; pages from %d on are "
        "not listed\n",
        total, static_cast<long long>(in_file), walked);
  }
  return 0;
}

// Rolls back the journal of an interrupted commit: opening the file for
// writing does it, once the password has been checked.
int RecoverCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password", "synchronous"});
  const rzv::RzvSynchronous sync = SynchronousOf(args);
  const bool hot = rzv::RzvDiskPageManager::HasHotJournal(args.file);
  const bool dead_session = rzv::RzvDiskPageManager::HasDeadSessionJournal(args.file);
  rzv::RzvDiskPageManager manager;
  manager.SetSynchronous(sync);
  rzv::RzvPassword password{args.Get("password").value_or(""), 0};
  bool multi_user = false, needs_repair = false, read_only = false;
  manager.OpenDatabaseFile(args.file, password, multi_user, false, needs_repair, read_only);
  const int32_t released = manager.PagesReleasedAtOpen();
  manager.CloseDatabaseFile();
  if (read_only && (hot || dead_session))
    throw rzv::RzvException::Format(
        30452, "Cannot roll back the journal of '%s': the file is read-only", args.file);
  std::printf("%s\n",
              hot ? "Rolled back an interrupted commit" : "No interrupted commit to roll back");
  if (released > 0) std::printf("Freed %d pages of a session that died\n", released);
  std::printf("NeedsRepair: %s\n", needs_repair ? "yes" : "no");
  return 0;
}

// Every table with its fields (a BLOB field with its compression and block
// size), indexes, constraints and record count.
int TablesCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password"});
  rzv::RzvDiskPageManager manager;
  OpenReadOnly(manager, args);
  rzv::RzvDatabaseSystemFiles files(manager);
  files.Open();
  const std::vector<rzv::RzvTableListEntry> entries = files.TableList().Entries();
  for (const rzv::RzvTableListEntry& entry : entries) {
    rzv::RzvDiskTableData table(manager, files.TableList(), entry.name);
    table.Open(rzv::kSystemSessionId);
    std::printf("Table %s (id %d): %lld records\n", entry.name.c_str(), entry.table_id,
                static_cast<long long>(table.RecordCount()));
    const rzv::RzvFieldDefs& fields = table.Fields();
    for (int i = 0; i < fields.Count(); ++i) {
      const rzv::RzvFieldDef& f = fields.Item(i);
      std::string blob;
      if (rzv::IsBlobStorageType(f.StorageType())) {
        blob = " compression " + std::string(rzv::RzvCompressionName(f.BlobCompressionAlgorithm()));
        if (f.BlobCompressionAlgorithm() != 0) {
          blob += " level " + std::to_string(f.BlobCompressionMode());
        }
        blob += " block " + std::to_string(f.BlobBlockSize());
      }
      std::printf("  field %s %s %d%s\n", f.Name().c_str(),
                  std::string(rzv::DeclaredTypeName(f.DataType())).c_str(), f.Size(), blob.c_str());
    }
    for (int i = 0; i < table.IndexCount(); ++i) {
      const rzv::RzvIndexDef& d = table.Index(i).Def();
      std::string columns;
      for (const rzv::RzvIndexColumn& c : d.Columns()) {
        if (!columns.empty()) columns += ", ";
        columns += c.FieldName;
        if (c.Descending) columns += " DESC";
        if (c.CaseInsensitive) columns += " NOCASE";
      }
      std::printf("  index %s (%s)%s%s\n", d.Name().c_str(), columns.c_str(),
                  d.Unique() ? " unique" : "", d.Primary() ? " primary" : "");
    }
    std::printf("  constraints: none\n");
  }
  std::printf("Tables: %zu\n", entries.size());
  return 0;
}

// The integrity check: one line per finding, exit code 1 when there is any.
// A file with a hot journal is rolled back first, as any open for writing
// would: the pages of the cut commit are not the database, and checking them
// would report damage that the next open repairs anyway. A read-only file
// with a hot journal is refused instead of checked.
int CheckCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password"});
  rzv::RzvDiskPageManager manager;
  const bool hot = rzv::RzvDiskPageManager::HasHotJournal(args.file);
  // Pages a dead session left marked in use are freed by any writing open;
  // checked without that, they would be reported as belonging to nothing.
  const bool dead_session = rzv::RzvDiskPageManager::HasDeadSessionJournal(args.file);
  if (hot || dead_session) {
    rzv::RzvPassword password{args.Get("password").value_or(""), 0};
    bool multi_user = false, needs_repair = false, read_only = false;
    manager.OpenDatabaseFile(args.file, password, multi_user, false, needs_repair, read_only);
    // Without a hot journal a read-only file is checked as it is (a dead
    // session's pages are then reported).
    if (read_only && hot)
      throw rzv::RzvException::Format(30453,
                                      "Cannot check '%s': it holds an interrupted commit that must "
                                      "be rolled back first, and the file is read-only",
                                      args.file);
    // A committer alive at the first look has finished by now; its journal
    // was inert and nothing was rolled back.
    if (hot && !rzv::RzvDiskPageManager::HasHotJournal(args.file))
      std::printf("Rolled back an interrupted commit before the check\n");
    if (manager.PagesReleasedAtOpen() > 0)
      std::printf("Freed %d pages of a session that died before the check\n",
                  manager.PagesReleasedAtOpen());
  } else {
    OpenReadOnly(manager, args);
  }
  rzv::RzvDatabaseSystemFiles files(manager);
  files.Open();
  const std::vector<std::string> findings = rzv::RzvCheckDatabase(manager, files);
  for (const std::string& f : findings) std::printf("%s\n", f.c_str());
  if (findings.empty()) std::printf("ok\n");
  return findings.empty() ? 0 : 1;
}

int RekeyCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password", "new-password", "cipher"});
  if (!args.Get("password") || !args.Get("new-password")) {
    throw UsageError{"rekey needs --password and --new-password"};
  }
  std::optional<uint8_t> cipher;
  if (args.Get("cipher")) cipher = static_cast<uint8_t>(args.GetInt("cipher", 0, 0, 7));
  return rzv::tool::Rekey(args.file, *args.Get("password"), *args.Get("new-password"), cipher);
}

int RepairCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password"});
  return rzv::tool::Repair(args.file, args.Get("password").value_or(""));
}

int CopyTableCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password", "dest-password"}, 3);
  const std::string password = args.Get("password").value_or("");
  return rzv::tool::CopyTable(args.file, args.more[0], args.more[1], password,
                              args.Get("dest-password").value_or(password));
}

int DumpCommand(const std::vector<std::string>& argv) {
  Args args = Parse(argv, {"password"}, 2, {"csv"});
  return rzv::tool::Dump(args.file, args.more[0], args.Get("password").value_or(""),
                         args.Get("csv").has_value());
}

int SqlCommand(const std::vector<std::string>& argv) {
  // FILE and an optional STATEMENT.
  size_t positionals = 0;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] == "--password") {
      ++i;
    } else if (argv[i].rfind("--", 0) != 0) {
      ++positionals;
    }
  }
  Args args = Parse(argv, {"password"}, positionals >= 2 ? 2 : 1, {"csv", "keep-going"});
  std::optional<std::string> statement;
  if (!args.more.empty()) statement = args.more[0];
  return rzv::tool::Sql(args.file, args.Get("password").value_or(""), args.Get("csv").has_value(),
                        statement, args.Get("keep-going").has_value());
}

struct Command {
  std::string_view name;
  int (*run)(const std::vector<std::string>& argv);
};

constexpr Command kCommands[] = {
    {"create", CreateCommand},   {"info", InfoCommand},     {"pages", PagesCommand},
    {"recover", RecoverCommand}, {"tables", TablesCommand}, {"check", CheckCommand},
    {"rekey", RekeyCommand},     {"repair", RepairCommand}, {"copy-table", CopyTableCommand},
    {"dump", DumpCommand},       {"sql", SqlCommand},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  const std::vector<std::string> rest(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    try {
      return command.run(rest);
    } catch (const UsageError& e) {
      std::fprintf(stderr, "rzv %s: %s\n%s", argv[1], e.text.c_str(), kUsage);
      return 2;
    } catch (const rzv::RzvException& e) {
      std::fprintf(stderr, "rzv %s: %s\n", argv[1], e.what());
      return 1;
    } catch (const std::exception& e) {
      // Misuse of the database objects and refused record operations.
      std::fprintf(stderr, "rzv %s: %s\n", argv[1], e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "rzv: unknown command '%s'\n%s", argv[1], kUsage);
  return 2;
}
