// A record index over a disk database keeps every committed key through a
// commit cut short: a batch of inserts (splits) and deletes (merges) is
// committed in a child process that dies at its k-th file write, size change
// or flush, for every k, also with torn writes and with unflushed writes
// lost. The reopened index passes the integrity walk and holds exactly the
// keys before the batch or exactly the keys after it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/table/btree/btree_record_index.h"
#include "storage/db_test_files.h"
#include "storage/file_cut_hook.h"
#include "table/btree/index_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::Cut;
using ::rzv::testing::IndexFixture;
using ::rzv::testing::MakeFields;
using ::rzv::testing::MakeIndex;
using ::rzv::testing::ReadAll;
using ::rzv::testing::Rid;
using ::rzv::testing::RunCutAt;
using ::rzv::testing::WriteAll;
using D = RzvDeclaredType;

constexpr int kBaseKeys = 400;
constexpr int kDeleted = 250;  // of the base keys, enough to merge leaves
constexpr int kInserted = 250;

std::string Text(std::mt19937& rng) {
  std::string s;
  const int len = 8 + static_cast<int>(rng() % 17);
  for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 26);
  return s;
}

class BTreeCrashTest : public ::testing::Test {
 protected:
  BTreeCrashTest()
      : f_(MakeFields({{D::kString, 25}, {D::kInteger, 0}}), MakeIndex({{"F0"}, {"F1"}}), 1024) {
    std::mt19937 rng(20261211u);
    for (int n = 0; n < kBaseKeys + kInserted; ++n) {
      records_[Rid(n)] = f_.Record().Text(0, Text(rng).c_str()).Int(1, n % 7).Build();
    }
    for (int n = 0; n < kBaseKeys; ++n) f_.Insert(Rid(n), records_[Rid(n)]);
    f_.db.Commit();
    f_.Reopen();
    base_bytes_ = ReadAll(f_.db.Path());
    for (int n = 0; n < kBaseKeys; ++n) before_.push_back(Rid(n));
    for (int n = kDeleted; n < kBaseKeys + kInserted; ++n) after_.push_back(Rid(n));
  }

  // Every RecordID in the index, sorted, after the integrity walk.
  std::vector<RzvRecordID> Present() {
    f_.index->CheckIntegrity(IndexFixture::kS);
    std::vector<RzvRecordID> ids = f_.Forward();
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The batch, in a child cut at its k-th operation; true when the commit
  // ran through.
  bool RunCutBatch(int64_t k, Cut cut, RzvSynchronous sync) {
    pid_t child = fork();
    if (child == 0) {
      f_.db.Manager().SetSynchronous(sync);
      for (int n = 0; n < kDeleted; ++n) f_.Delete(Rid(n));
      for (int n = kBaseKeys; n < kBaseKeys + kInserted; ++n) f_.Insert(Rid(n), records_[Rid(n)]);
      RunCutAt(k, cut, [&] { f_.db.Commit(); });
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return true;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return false;
  }

  void CutAtEveryOperation(Cut cut, RzvSynchronous sync, const char* name) {
    bool saw_before = false;
    int64_t k = 1;
    for (;; ++k) {
      const std::string what = std::string(name) + " k=" + std::to_string(k);
      WriteAll(f_.db.Path(), base_bytes_);
      std::filesystem::remove(RzvDiskPageManager::JournalPathFor(f_.db.Path()));
      f_.Reopen();
      f_.source.records = records_;
      const bool finished = RunCutBatch(k, cut, sync);
      f_.Reopen();  // rolls back what the child left
      EXPECT_FALSE(f_.db.Manager().Header().NeedsRepair()) << what;
      std::vector<RzvRecordID> present;
      try {
        present = Present();
      } catch (const RzvException& e) {
        ADD_FAILURE() << what << ": " << e.what();
        break;
      }
      if (present == before_) {
        EXPECT_FALSE(finished) << what;
        saw_before = true;
      } else {
        EXPECT_EQ(present, after_) << what << ": neither before nor after the batch";
      }
      if (finished || ::testing::Test::HasFailure()) break;
      ASSERT_LT(k, 5000) << "the commit never finished";
    }
    EXPECT_TRUE(saw_before) << name;
    EXPECT_GT(k, 10) << name;
  }

  IndexFixture f_;
  std::map<RzvRecordID, std::vector<uint8_t>> records_;
  std::vector<uint8_t> base_bytes_;
  std::vector<RzvRecordID> before_;
  std::vector<RzvRecordID> after_;
};

TEST_F(BTreeCrashTest, KilledBatchCommitLeavesTheWholeBatchOrNone) {
  CutAtEveryOperation(Cut::kKill, RzvSynchronous::kOff, "killed");
  CutAtEveryOperation(Cut::kTorn, RzvSynchronous::kNormal, "torn");
}

TEST_F(BTreeCrashTest, PowerCutDuringABatchCommitLosesNoCommittedKey) {
  CutAtEveryOperation(Cut::kPowerLoss, RzvSynchronous::kNormal, "normal");
}

}  // namespace
}  // namespace rzv
