// Commits that survive a crash: a child process runs one multi-page commit
// (pages rewritten, freed and added) and dies at its k-th write, size change
// or flush, for every k; the reopened file must hold either the whole commit
// or none of it. Also torn page writes, lost unflushed writes (power cut),
// journals that must not be applied, and a second process recovering.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/rollback_journal.h"
#include "engine/storage/pages/session_journal.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"
#include "storage/file_cut_hook.h"

namespace rzv {
namespace {

using ::rzv::testing::Cut;
using ::rzv::testing::ReadAll;
using ::rzv::testing::RunCutAt;
using ::rzv::testing::ScratchDir;
using ::rzv::testing::WriteAll;

constexpr int32_t kPage = 1024;
constexpr int32_t kData = kPage - 40;
constexpr int32_t kSession = 0;
constexpr uint8_t kRecord = static_cast<uint8_t>(RzvPageType::kTableRecord);
constexpr int32_t kBasePages = 40;
constexpr int32_t kRewritten = 30;  // pages [0, 30) of the base are rewritten
constexpr int32_t kAdded = 30;      // the rest are freed, and 30 pages added

uint8_t Fill(int32_t page_no, int generation) {
  return static_cast<uint8_t>(page_no * 7 + generation * 101 + 1);
}

// ---- Fixture ----

struct Db {
  explicit Db(const std::string& file) : path(file) {}
  bool Open(bool multi_user = false) {
    bool needs_repair = false, read_only = false;
    m.OpenDatabaseFile(path, {"pw", 0}, multi_user, false, needs_repair, read_only);
    return needs_repair;
  }
  int32_t Add(uint8_t fill) {
    RzvPage* p = m.AddPage(kSession, RzvPageType::kTableRecord);
    std::memset(p->Data(), fill, kData);
    const int32_t no = p->PageNo();
    m.PutPage(p);
    return no;
  }
  void Rewrite(int32_t no, uint8_t fill) {
    RzvPage* p = m.GetPage(kSession, no, true, kRecord);
    std::memset(p->Data(), fill, kData);
    p->SetDirty(true);
    m.PutPage(p);
  }
  bool Holds(int32_t no, uint8_t fill) {
    RzvPage* p = m.GetPage(kSession, no, true, kRecord);
    bool same = true;
    for (int32_t i = 0; i < kData; ++i) same = same && p->Data()[i] == fill;
    m.PutPage(p);
    return same;
  }
  std::string path;
  RzvDiskPageManager m{20};
};

class RzvRollbackJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db db(path_);
    db.m.CreateDatabaseFile(path_, {"pw", 0}, 8, kPage);
    for (int32_t i = 0; i < kBasePages; ++i) base_.push_back(db.Add(0));
    for (int32_t i = 0; i < kBasePages; ++i) db.Rewrite(base_[i], Fill(base_[i], 1));
    db.m.ApplyChanges(kSession);
    db.m.CloseDatabaseFile();
    base_bytes_ = ReadAll(path_);
  }

  void ResetFiles() {
    WriteAll(path_, base_bytes_);
    std::filesystem::remove(RzvDiskPageManager::JournalPathFor(path_));
    for (const std::string& p : RzvSessionJournal::ExistingPaths(path_)) std::filesystem::remove(p);
  }

  // The commit under test, run in a child cut at its k-th file operation.
  // Returns true when the commit finished before reaching k; added_ holds the
  // pages the commit added.
  bool RunCutCommit(int64_t k, Cut cut, RzvSynchronous sync) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      ::close(fds[0]);
      try {
        Db db(path_);
        db.m.SetSynchronous(sync);
        db.Open(child_multi_user_);
        for (int32_t i = 0; i < kRewritten; ++i) db.Rewrite(base_[i], Fill(base_[i], 2));
        for (int32_t i = kRewritten; i < kBasePages; ++i) db.m.DeletePage(kSession, base_[i]);
        std::vector<int32_t> added;
        for (int32_t i = 0; i < kAdded; ++i) added.push_back(db.Add(0));
        for (int32_t no : added) db.Rewrite(no, Fill(no, 2));
        const auto bytes = static_cast<ssize_t>(added.size() * sizeof(int32_t));
        if (::write(fds[1], added.data(), static_cast<size_t>(bytes)) != bytes) _exit(4);
        ::close(fds[1]);
        RunCutAt(k, cut, [&] { db.m.ApplyChanges(kSession); });
        db.m.CloseDatabaseFile();
      } catch (...) {
        _exit(5);
      }
      _exit(0);
    }
    ::close(fds[1]);
    added_.assign(kAdded, -1);
    const auto want = static_cast<ssize_t>(added_.size() * sizeof(int32_t));
    EXPECT_EQ(::read(fds[0], added_.data(), static_cast<size_t>(want)), want);
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return true;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return false;
  }

  // After the cut: the file opens consistent and holds exactly the state
  // before the commit or exactly the state after it. Returns which one.
  bool ExpectWholeOrNothing(const std::string& what) {
    const bool journaled =
        RzvRollbackJournal::Load(RzvDiskPageManager::JournalPathFor(path_)).has_value();
    Db db(path_);
    // The open rolls back whatever the child left.
    EXPECT_FALSE(db.Open()) << what << ": needs repair";
    EXPECT_EQ(db.m.Header().file_state, kRzvFileStateConsistent) << what;
    EXPECT_FALSE(RzvDiskPageManager::HasHotJournal(path_)) << what;
    const bool applied = db.Holds(base_[0], Fill(base_[0], 2));
    const int gen = applied ? 2 : 1;
    for (int32_t i = 0; i < kRewritten; ++i) {
      EXPECT_TRUE(db.Holds(base_[i], Fill(base_[i], gen))) << what << " page " << base_[i];
    }
    for (int32_t i = kRewritten; i < kBasePages; ++i) {
      EXPECT_EQ(db.m.FreeSpace()->IsPageUsed(base_[i]), !applied) << what << " freed page";
      if (!applied) {
        EXPECT_TRUE(db.Holds(base_[i], Fill(base_[i], 1))) << what;
      }
    }
    if (applied) {
      for (int32_t no : added_) EXPECT_TRUE(db.Holds(no, Fill(no, 2))) << what << " new page";
    } else if (journaled) {
      // The rollback gives back the pages the dead session allocated.
      for (int32_t no : added_) {
        EXPECT_FALSE(db.m.FreeSpace()->IsPageUsed(no)) << what << " allocated page " << no;
      }
    }
    // The file goes on taking commits.
    const int32_t after = db.Add(0x5a);
    db.m.ApplyChanges(kSession);
    db.m.CloseDatabaseFile();
    Db again(path_);
    EXPECT_FALSE(again.Open()) << what;
    EXPECT_TRUE(again.Holds(after, 0x5a)) << what;
    return applied;
  }

  // Cuts the commit at every operation in turn until it runs through.
  void CutAtEveryOperation(Cut cut, RzvSynchronous sync, const char* name) {
    bool saw_absent = false, saw_present = false;
    int64_t k = 1;
    for (;; ++k) {
      ResetFiles();
      const bool finished = RunCutCommit(k, cut, sync);
      const std::string what = std::string(name) + " k=" + std::to_string(k);
      const bool applied = ExpectWholeOrNothing(what);
      if (finished) {
        EXPECT_TRUE(applied) << what;
        break;
      }
      (applied ? saw_present : saw_absent) = true;
      if (::testing::Test::HasFailure()) break;
      ASSERT_LT(k, 2000) << "the commit never finished";
    }
    EXPECT_TRUE(saw_absent) << name;
    EXPECT_GT(k, kRewritten + kAdded) << name << ": every page write was counted";
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("j.rzv");
  bool child_multi_user_ = false;
  std::vector<int32_t> base_;
  std::vector<int32_t> added_;
  std::vector<uint8_t> base_bytes_;
};

TEST_F(RzvRollbackJournalTest, ProcessKilledAtAnyWriteLeavesTheWholeCommitOrNone) {
  CutAtEveryOperation(Cut::kKill, RzvSynchronous::kOff, "off");
  CutAtEveryOperation(Cut::kKill, RzvSynchronous::kNormal, "normal");
}

TEST_F(RzvRollbackJournalTest, TornWriteLeavesTheWholeCommitOrNone) {
  CutAtEveryOperation(Cut::kTorn, RzvSynchronous::kNormal, "torn");
}

TEST_F(RzvRollbackJournalTest, PowerCutLosingUnflushedWritesLosesNoCommit) {
  CutAtEveryOperation(Cut::kPowerLoss, RzvSynchronous::kNormal, "normal");
  CutAtEveryOperation(Cut::kPowerLoss, RzvSynchronous::kFull, "full");
}

TEST_F(RzvRollbackJournalTest, JournalsThatAreTornOrStaleAreNeverApplied) {
  const std::string journal = RzvDiskPageManager::JournalPathFor(path_);
  ResetFiles();
  ASSERT_FALSE(RunCutCommit(40, Cut::kKill, RzvSynchronous::kOff));
  ASSERT_TRUE(RzvDiskPageManager::HasHotJournal(path_));
  const std::vector<uint8_t> hot = ReadAll(journal);
  const std::vector<uint8_t> cut_file = ReadAll(path_);

  // One flipped byte in an entry: the journal is left for inspection and the
  // file keeps its repair mark.
  std::vector<uint8_t> torn = hot;
  torn[RzvRollbackJournal::kHeaderSize + RzvRollbackJournal::kEntryHeaderSize + 100] ^= 1;
  WriteAll(journal, torn);
  {
    Db db(path_);
    EXPECT_TRUE(db.Open()) << "needs repair";
    EXPECT_EQ(ReadAll(journal), torn);
    EXPECT_EQ(ReadAll(path_), cut_file);
  }

  // The intact journal rolls back; a later commit moves the counter on, and
  // the same journal put back no longer matches the file.
  WriteAll(journal, hot);
  int32_t later = 0;
  {
    Db db(path_);
    EXPECT_FALSE(db.Open());
    later = db.Add(0x77);
    db.m.ApplyChanges(kSession);
  }
  WriteAll(journal, hot);
  const std::vector<uint8_t> committed = ReadAll(path_);
  Db db(path_);
  EXPECT_FALSE(db.Open());
  EXPECT_FALSE(RzvDiskPageManager::HasHotJournal(path_));
  EXPECT_TRUE(db.Holds(later, 0x77));
  EXPECT_EQ(ReadAll(path_), committed);
  EXPECT_EQ(ReadAll(journal), hot);
}

// A commit that died after its journal, before it marked the file, wrote
// nothing into the file. While another open has the file, the next open must
// not put that journal's old header back: the other open has grown the file
// since (its counters moved, ChangeCounter did not), and rewinding them cut
// its pages off before its commit.
TEST_F(RzvRollbackJournalTest, JournalOfACommitThatNeverMarkedTheFileIsNotApplied) {
  Db b(path_);
  b.Open(true);
  const pid_t child = fork();
  if (child == 0) {
    Db a(path_);
    a.m.SetSynchronous(RzvSynchronous::kOff);
    a.Open(true);
    a.Rewrite(base_[0], 0x5A);
    // Killed at the header write that marks the file, the journal written.
    RzvSetFileOpHookForTest([](RzvFileOp op, int, const void*, int64_t count, int64_t offset) {
      if (op == RzvFileOp::kWrite && offset == 0 && count == RzvFileHeader::kSize)
        ::kill(::getpid(), SIGKILL);
      return false;
    });
    a.m.ApplyChanges(kSession);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(RzvDiskPageManager::HasHotJournal(path_));

  std::vector<int32_t> grown;
  for (int i = 0; i < 60; ++i) grown.push_back(b.Add(0x33));
  {
    Db c(path_);
    EXPECT_FALSE(c.Open(true));
  }
  EXPECT_FALSE(RzvDiskPageManager::HasHotJournal(path_));
  b.m.ApplyChanges(kSession);
  b.m.CloseDatabaseFile();
  Db d(path_);
  EXPECT_FALSE(d.Open());
  for (int32_t no : grown) EXPECT_TRUE(d.Holds(no, 0x33)) << no;
  EXPECT_TRUE(d.Holds(base_[0], Fill(base_[0], 1)));
}

// A journal left hot beside a file that is then created anew belongs to the
// file that was replaced: creating removes it. Left there, it matched the
// new file as soon as their ChangeCounters met (both start at 0) and the
// next open wrote the old file's pages and header into the new one.
TEST_F(RzvRollbackJournalTest, CreatingAFileRemovesTheJournalOfTheFileItReplaces) {
  const std::string journal = RzvDiskPageManager::JournalPathFor(path_);
  std::vector<uint8_t> first_commit_journal;
  {
    Db db(path_);
    db.m.CreateDatabaseFile(path_, {"pw", 0}, 8, kPage);
    db.m.SetCommitHookForTest([&] { first_commit_journal = ReadAll(journal); });
    db.Rewrite(db.Add(1), 0x11);
    db.m.ApplyChanges(kSession);
    db.m.CloseDatabaseFile();
  }
  ASSERT_FALSE(first_commit_journal.empty());
  WriteAll(journal, first_commit_journal);
  ASSERT_TRUE(RzvRollbackJournal::Load(journal).has_value());
  {
    Db db(path_);
    db.m.CreateDatabaseFile(path_, {"pw", 0}, 8, kPage);
    EXPECT_FALSE(std::filesystem::exists(journal));
    db.Add(0x42);
    db.m.CancelChanges(kSession);  // the allocation grew the file; nothing is committed
    db.m.CloseDatabaseFile();
  }
  const std::vector<uint8_t> created = ReadAll(path_);
  Db db(path_);
  EXPECT_FALSE(db.Open());
  EXPECT_EQ(ReadAll(path_), created);
}

TEST_F(RzvRollbackJournalTest, OpenProcessRollsBackTheCommitOfAProcessThatDied) {
  ResetFiles();
  child_multi_user_ = true;
  Db a(path_);
  a.Open(/*multi_user=*/true);
  EXPECT_TRUE(a.Holds(base_[0], Fill(base_[0], 1)));  // cached before the cut
  ASSERT_FALSE(RunCutCommit(40, Cut::kKill, RzvSynchronous::kNormal));
  EXPECT_EQ(ReadAll(path_)[42], kRzvFileStateInCommit);

  // Taking the header lock finds FileState 1 and the dead committer's journal.
  const int32_t mine = a.Add(0x33);
  a.m.ApplyChanges(kSession);
  EXPECT_EQ(a.m.Header().file_state, kRzvFileStateConsistent);
  for (int32_t i = 0; i < kBasePages; ++i) EXPECT_TRUE(a.Holds(base_[i], Fill(base_[i], 1)));
  EXPECT_TRUE(a.Holds(mine, 0x33));
  a.m.CloseDatabaseFile();

  Db b(path_);
  EXPECT_FALSE(b.Open());
  EXPECT_TRUE(b.Holds(mine, 0x33));
  EXPECT_TRUE(b.Holds(base_[0], Fill(base_[0], 1)));
}

}  // namespace
}  // namespace rzv
