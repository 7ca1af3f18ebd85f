// A table keeps every committed record through a commit cut short. One
// transaction of deletes (index merges), key updates and inserts (splits) is
// committed in a child process that dies at the k-th pwrite, ftruncate or
// fdatasync of that commit: killed outright, killed with the write half done
// (a torn page), or killed after every write no flush covered was put back
// (a power cut). The reopened file passes the integrity check, holds every
// record committed before the transaction unchanged, and holds the
// transaction wholly or not at all.
//
// The commit makes a few hundred file operations. Every k would take minutes
// under the sanitizers, so k is sampled: every one of the first and the last
// kDense operations (the journal, the first header write and the first pages;
// the last pages, the final header write, the flushes and the invalidation),
// and about kStrided more with an even stride in between. The dry run that
// counts the operations also checks that the commit is long enough for the
// sampling to matter.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/rollback_journal.h"
#include "engine/storage/pages/session_journal.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/database_checker.h"
#include "engine/table/table_data/disk_table_data.h"
#include "storage/db_test_files.h"
#include "storage/file_cut_hook.h"
#include "table/btree/btree_test_support.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int32_t kSession = 0;
constexpr int32_t kPageSize = 1024;
constexpr int kBaseRecords = 700;
constexpr int kDense = 12;
constexpr int kStrided = 16;

// One record as the test sees it: ID, NAME, N, NOTE.
struct Row {
  std::string name;
  int32_t n = 0;
  std::string note;
  bool operator==(const Row&) const = default;
};
using Rows = std::map<int32_t, Row>;

RzvFieldDefs Fields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("ID", D::kInteger));
  defs.Add(RzvFieldDef("NAME", D::kString, 60));
  defs.Add(RzvFieldDef("N", D::kInteger));
  defs.Add(RzvFieldDef("NOTE", D::kString, 80));
  return defs;
}

RzvIndexDefs Indexes() {
  RzvIndexDefs defs;
  RzvIndexDef by_id;
  by_id.SetName("ById");
  by_id.SetUnique(true);
  by_id.AddColumn("ID");
  defs.Add(by_id);
  RzvIndexDef by_name;
  by_name.SetName("ByName");
  by_name.AddColumn("NAME", false, true);
  defs.Add(by_name);
  RzvIndexDef by_n;
  by_n.SetName("ByNDesc");
  by_n.AddColumn("N", true);
  by_n.AddColumn("NAME");
  defs.Add(by_n);
  return defs;
}

// Long, varied names make full index leaves on 1024-byte pages.
std::string NameOf(int id, int generation) {
  return "name " + std::to_string((id * 7919 + generation * 104729) % 100003) + " of entry " +
         std::to_string(id);
}

Row BaseRow(int id) {
  return {NameOf(id, 0), id % 13, "first note of " + std::to_string(id)};
}

// The database file with its system files, opened by one manager.
struct Db {
  explicit Db(const std::string& path, bool multi_user = false,
              RzvSynchronous sync = RzvSynchronous::kNormal) {
    manager.SetSynchronous(sync);
    bool needs_repair = false, read_only = false;
    manager.OpenDatabaseFile(path, RzvPassword{}, multi_user, false, needs_repair, read_only);
    repair = needs_repair;
    files = std::make_unique<RzvDatabaseSystemFiles>(manager);
    files->Open();
    table = std::make_unique<RzvDiskTableData>(manager, files->TableList(), "Log");
    table->Open(kSession);
  }
  ~Db() {
    table.reset();
    files->Close();
    manager.CancelChanges(kSession);
    manager.CloseDatabaseFile();
  }
  RzvRecordID Insert(int id, const Row& row) {
    return table->InsertRecord(kSession, Build(id, row).data());
  }
  void Update(const RzvRecordID& rid, int id, const Row& row) {
    table->UpdateRecord(kSession, rid, Build(id, row).data());
  }
  std::vector<uint8_t> Build(int id, const Row& row) const {
    return RecordBuilder(table->Fields())
        .Int(0, id)
        .Text(1, row.name.c_str())
        .Int(2, row.n)
        .Text(3, row.note.c_str())
        .Build();
  }
  Rows Read() {
    Rows rows;
    const RzvFieldDefs& defs = table->Fields();
    table->ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* record) {
      int32_t id = 0, n = 0;
      char name[80] = {}, note[96] = {};
      ReadFieldValue(defs, 0, record, &id, sizeof id);
      ReadFieldValue(defs, 1, record, name, sizeof name);
      ReadFieldValue(defs, 2, record, &n, sizeof n);
      ReadFieldValue(defs, 3, record, note, sizeof note);
      EXPECT_TRUE(rows.emplace(id, Row{name, n, note}).second) << "ID " << id << " twice";
    });
    return rows;
  }
  std::vector<std::string> Check() {
    table.reset();
    return RzvCheckDatabase(manager, *files);
  }

  RzvDiskPageManager manager;
  bool repair = false;
  std::unique_ptr<RzvDatabaseSystemFiles> files;
  std::unique_ptr<RzvDiskTableData> table;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Runs the rzv tool; returns its exit code, output in *out.
int RunTool(const std::string& args, std::string* out) {
  const std::string cmd = std::string(RZV_TOOL_PATH) + " " + args + " 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  out->clear();
  while (std::fgets(buffer, sizeof buffer, pipe)) *out += buffer;
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TableCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      RzvDiskPageManager creator;
      creator.CreateDatabaseFile(path_, RzvPassword{}, 8, kPageSize);
      RzvDatabaseSystemFiles files(creator);
      files.Create(4);
      RzvDiskTableData::CreateTable(creator, files.TableList(), "Log", Fields(), Indexes(), 4);
      files.Close();
      creator.CloseDatabaseFile();
    }
    Db db(path_, false, RzvSynchronous::kOff);
    db.table->StartTransaction();
    for (int id = 0; id < kBaseRecords; ++id) {
      before_[id] = BaseRow(id);
      ids_[id] = db.Insert(id, before_[id]);
    }
    db.table->CommitTransaction(kSession);
    after_ = before_;
    // The transaction under test, on the model: a block of deletes empties
    // whole leaves of every index, the updates move keys of two indexes,
    // the inserts with longer names split leaves.
    for (int id = 150; id < 400; ++id) after_.erase(id);
    for (int id = 400; id < 700; id += 3) {
      after_[id].name = NameOf(id, 1);
      after_[id].n = (id * 5) % 17;
    }
    for (int id = 1000; id < 1200; ++id) {
      after_[id] = {NameOf(id, 2) + " with a longer tail", id % 11,
                    "second note " + std::to_string(id)};
    }
    for (int32_t no = 0; no < db.manager.GetTotalPageCount(); ++no) {
      if (db.manager.FreeSpace()->IsPageUsed(no)) base_used_.insert(no);
    }
    base_bytes_ = ReadAll(path_);
  }

  // The transaction, in a child, with the hook counting every file operation
  // from its start (so a power cut also loses the unflushed writes of the
  // page allocations before the commit) and cutting at the target-th one.
  // Returns the operations made before the commit and in all.
  std::pair<int64_t, int64_t> RunTransaction(Db& db, int64_t target, Cut cut) {
    g_hook = HookState{0, target, cut, {}};
    RzvSetFileOpHookForTest(&CuttingHook);
    db.table->StartTransaction();
    for (int id = 150; id < 400; ++id) db.table->DeleteRecord(kSession, ids_[id]);
    for (int id = 400; id < 700; id += 3) db.Update(ids_[id], id, after_[id]);
    for (int id = 1000; id < 1200; ++id) db.Insert(id, after_[id]);
    const int64_t before_commit = g_hook.count;
    db.table->CommitTransaction(kSession);
    RzvSetFileOpHookForTest(nullptr);
    return {before_commit, g_hook.count};
  }

  void ResetFiles() {
    WriteAll(path_, base_bytes_);
    std::filesystem::remove(RzvDiskPageManager::JournalPathFor(path_));
    for (const std::string& p : RzvSessionJournal::ExistingPaths(path_)) std::filesystem::remove(p);
  }

  // Counts the file operations in a child that runs the transaction through:
  // those before the commit, and the commit's own.
  std::pair<int64_t, int64_t> CountOperations(RzvSynchronous sync) {
    ResetFiles();
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      std::pair<int64_t, int64_t> counts{-1, -1};
      try {
        Db db(path_, false, sync);
        counts = RunTransaction(db, 0, Cut::kKill);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        _exit(5);
      }
      if (::write(fds[1], &counts, sizeof counts) != sizeof counts) _exit(4);
      _exit(0);
    }
    ::close(fds[1]);
    std::pair<int64_t, int64_t> counts{-1, -1};
    EXPECT_EQ(::read(fds[0], &counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return {counts.first, counts.second - counts.first};
  }

  // k values: the first and last kDense operations and a stride between,
  // ending with one past the last (the commit runs through).
  static std::vector<int64_t> SampledCuts(int64_t operations) {
    std::vector<int64_t> ks;
    const int64_t middle_begin = kDense + 1, middle_end = operations - kDense;
    const int64_t stride = std::max<int64_t>(1, (middle_end - middle_begin) / kStrided);
    for (int64_t k = 1; k <= operations + 1; ++k) {
      if (k < middle_begin || k > middle_end || (k - middle_begin) % stride == 0) ks.push_back(k);
    }
    return ks;
  }

  // The transaction in a child cut at its commit's k-th operation (the
  // target-th of the transaction); true when the commit ran through.
  bool RunCut(int64_t target, Cut cut, RzvSynchronous sync) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        Db db(path_, false, sync);
        RunTransaction(db, target, cut);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        _exit(5);
      }
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "target " << target;
      return true;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "target " << target;
    return false;
  }

  // The real tool on a copy of the file the child left (journals included):
  // it must recover the copy before it checks it, and find nothing.
  void ExpectToolCheckPasses(const std::string& what) {
    const std::string copy = dir_.File("copy.rzv");
    const std::string journal = RzvDiskPageManager::JournalPathFor(path_);
    const bool hot = RzvDiskPageManager::HasHotJournal(path_);
    std::filesystem::copy_file(path_, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(RzvDiskPageManager::JournalPathFor(copy));
    for (const std::string& p : RzvSessionJournal::ExistingPaths(copy)) std::filesystem::remove(p);
    if (std::filesystem::exists(journal)) {
      std::filesystem::copy_file(journal, RzvDiskPageManager::JournalPathFor(copy));
    }
    const std::vector<std::string> sessions = RzvSessionJournal::ExistingPaths(path_);
    for (size_t i = 0; i < sessions.size(); ++i) {
      std::filesystem::copy_file(sessions[i],
                                 RzvSessionJournal::PathFor(copy, static_cast<int32_t>(i + 1)));
    }
    std::string out;
    EXPECT_EQ(RunTool("check " + copy, &out), 0) << what << "\n" << out;
    std::string expected = hot ? "Rolled back an interrupted commit before the check\n" : "";
    // The pages the dead session took are freed by the open, and said so.
    const size_t freed = out.find("Freed ");
    if (freed != std::string::npos) {
      const size_t end = out.find('\n', freed);
      EXPECT_NE(out.find(" pages of a session that died before the check", freed),
                std::string::npos)
          << what << "\n"
          << out;
      expected += out.substr(freed, end + 1 - freed);
    }
    EXPECT_EQ(out, expected + "ok\n") << what;
    EXPECT_EQ(RunTool("info " + copy, &out), 0) << what << "\n" << out;
    EXPECT_NE(out.find("NeedsRepair: no"), std::string::npos) << what << "\n" << out;
    EXPECT_NE(out.find("Journal: none"), std::string::npos) << what << "\n" << out;
    EXPECT_NE(out.find("Session journals: none unfinished"), std::string::npos) << what << "\n"
                                                                                << out;
  }

  // After the cut: the file opens consistent (the open rolls back what the
  // child left), passes the check and holds the rows before or after the
  // transaction. Returns whether the transaction is there.
  bool ExpectWholeOrNothing(const std::string& what) {
    Db db(path_);
    EXPECT_FALSE(db.repair) << what << ": needs repair";
    EXPECT_FALSE(RzvDiskPageManager::HasHotJournal(path_)) << what;
    const Rows rows = db.Read();
    const bool applied = rows == after_;
    if (!applied && rows != before_) {
      int lost = 0, changed = 0;
      for (const auto& [id, row] : before_) {
        auto it = rows.find(id);
        lost += it == rows.end() ? 1 : 0;
        changed += it != rows.end() && it->second != row &&
                   !(after_.count(id) && after_.at(id) == it->second);
      }
      ADD_FAILURE() << what << ": neither before nor after the transaction; " << rows.size()
                    << " records, " << lost << " committed ones missing, " << changed << " changed";
    }
    ExpectTableConsistent(*db.table, kSession);
    if (!applied) {
      // Back at the last commit: exactly its pages are in use.
      std::set<int32_t> used;
      for (int32_t no = 0; no < db.manager.GetTotalPageCount(); ++no) {
        if (db.manager.FreeSpace()->IsPageUsed(no)) used.insert(no);
      }
      EXPECT_EQ(used, base_used_) << what;
    }
    // No page is left in use that belongs to nothing, wherever the cut
    // fell: the session journal frees what the dead transaction had taken.
    const std::vector<std::string> findings = db.Check();
    EXPECT_TRUE(findings.empty()) << what << "\n" << Joined(findings);
    return applied;
  }

  void CutAtSampledOperations(Cut cut, RzvSynchronous sync, const char* name) {
    const auto [before_commit, operations] = CountOperations(sync);
    ASSERT_GT(operations, 2 * kDense + kStrided) << name << ": the commit is too short";
    const std::vector<int64_t> ks = SampledCuts(operations);
    bool saw_before = false, saw_after = false;
    for (size_t i = 0; i < ks.size(); ++i) {
      const int64_t k = ks[i];
      const std::string what =
          std::string(name) + " k=" + std::to_string(k) + " of " + std::to_string(operations);
      ResetFiles();
      const bool finished = RunCut(before_commit + k, cut, sync);
      EXPECT_EQ(finished, k > operations) << what;
      if (i == kDense / 2 || i == ks.size() / 2 || i + 2 == ks.size()) {
        ExpectToolCheckPasses(what);
      }
      const bool applied = ExpectWholeOrNothing(what);
      (applied ? saw_after : saw_before) = true;
      if (finished) {
        EXPECT_TRUE(applied) << what;
      }
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(saw_before) << name;
    EXPECT_TRUE(saw_after) << name;
  }

  // Cuts before the commit, while the transaction takes pages from the maps
  // (record pages, index splits): the transaction is absent afterwards, and
  // so are the pages it had taken.
  void CutInsideTheTransaction(Cut cut, RzvSynchronous sync, const char* name) {
    const int64_t before_commit = CountOperations(sync).first;
    ASSERT_GT(before_commit, 2 * kDense) << name << ": the transaction writes too little";
    std::vector<int64_t> ks;
    const int64_t stride = std::max<int64_t>(1, before_commit / (kDense + kStrided));
    for (int64_t k = 1; k <= before_commit; k += (k <= kDense ? 1 : stride)) ks.push_back(k);
    ks.push_back(before_commit);
    for (const int64_t k : ks) {
      const std::string what =
          std::string(name) + " k=" + std::to_string(k) + " of " + std::to_string(before_commit);
      ResetFiles();
      EXPECT_FALSE(RunCut(k, cut, sync)) << what;
      if (k == ks[ks.size() / 2]) ExpectToolCheckPasses(what);
      EXPECT_FALSE(ExpectWholeOrNothing(what)) << what;
      if (::testing::Test::HasFailure()) break;
    }
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("log.rzv");
  std::map<int, RzvRecordID> ids_;
  Rows before_;
  Rows after_;
  std::vector<uint8_t> base_bytes_;
  std::set<int32_t> base_used_;
};

// One mode per test, so that they run side by side.
TEST_F(TableCrashTest, KilledCommitLeavesTheWholeTransactionOrNone) {
  CutAtSampledOperations(Cut::kKill, RzvSynchronous::kOff, "killed, synchronous off");
}

TEST_F(TableCrashTest, KilledCommitAtNormalLeavesTheWholeTransactionOrNone) {
  CutAtSampledOperations(Cut::kKill, RzvSynchronous::kNormal, "killed, synchronous normal");
}

TEST_F(TableCrashTest, KilledInsideTheTransactionLeavesNoPageItTook) {
  CutInsideTheTransaction(Cut::kKill, RzvSynchronous::kNormal, "killed before the commit");
}

TEST_F(TableCrashTest, TornPageWriteLeavesTheWholeTransactionOrNone) {
  CutAtSampledOperations(Cut::kTorn, RzvSynchronous::kNormal, "torn");
}

TEST_F(TableCrashTest, PowerCutAtNormalLosesNoCommittedRecord) {
  CutAtSampledOperations(Cut::kPowerLoss, RzvSynchronous::kNormal, "power cut, normal");
}

TEST_F(TableCrashTest, PowerCutAtFullLosesNoCommittedRecord) {
  CutAtSampledOperations(Cut::kPowerLoss, RzvSynchronous::kFull, "power cut, full");
}

// Stops the process at the target-th file operation, to be killed there.
bool StoppingHook(RzvFileOp, int, const void*, int64_t, int64_t) {
  if (++g_hook.count == g_hook.target) {
    ::kill(::getpid(), SIGSTOP);
    for (;;) ::pause();
  }
  return false;
}

// Process A dies half-way through its commit while process B, which opened
// the file before, waits for the header lock that A holds. B then rolls A's
// commit back, finds every record committed before it, and goes on
// inserting.
TEST_F(TableCrashTest, SecondProcessRecoversTheDeadCommitAndGoesOnInserting) {
  const int64_t operations = CountOperations(RzvSynchronous::kNormal).second;
  ResetFiles();
  const pid_t a = ::fork();
  if (a == 0) {
    try {
      Db db(path_, true);
      db.table->StartTransaction();
      for (int id = 150; id < 400; ++id) db.table->DeleteRecord(kSession, ids_[id]);
      for (int id = 400; id < 700; id += 3) db.Update(ids_[id], id, after_[id]);
      for (int id = 1000; id < 1200; ++id) db.Insert(id, after_[id]);
      g_hook = HookState{0, operations / 2, Cut::kKill, {}};
      RzvSetFileOpHookForTest(&StoppingHook);
      db.table->CommitTransaction(kSession);
    } catch (...) {
      _exit(5);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(a, &status, WUNTRACED), a);
  ASSERT_TRUE(WIFSTOPPED(status)) << "A finished its commit";

  const pid_t b = ::fork();
  if (b == 0) {
    try {
      Db db(path_, true);
      if (db.repair || db.Read() != before_) _exit(6);
      for (int id = 2000; id < 2050; ++id) db.Insert(id, BaseRow(id));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "B: %s\n", e.what());
      _exit(5);
    }
    _exit(0);
  }
  // B is held at the header lock while A, stopped mid-commit, keeps it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(::waitpid(b, &status, WNOHANG), 0) << "B did not wait for A's header lock";
  ::kill(a, SIGKILL);
  ASSERT_EQ(::waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(::waitpid(b, &status, 0), b);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "6: B found other records than the committed ones";

  Rows expected = before_;
  for (int id = 2000; id < 2050; ++id) expected[id] = BaseRow(id);
  Db db(path_);
  EXPECT_FALSE(db.repair);
  EXPECT_EQ(db.Read(), expected);
  ExpectTableConsistent(*db.table, kSession);
  const std::vector<std::string> findings = db.Check();
  EXPECT_TRUE(findings.empty()) << Joined(findings);
}

}  // namespace
}  // namespace rzv::testing
