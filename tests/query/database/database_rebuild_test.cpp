// RepairDatabase and ChangePassword: the swap by renames, a failure at
// every step that can fail, a process killed between the renames, a work
// file left by an earlier run, a damaged table, progress and abort.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "engine/query/database/database.h"
#include "engine/query/database/database_error.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

namespace fs = std::filesystem;

class RebuildTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    Fill("A", 30, true);
    Fill("B", 300, false);
    db_->Close();
  }
  void TearDown() override {
    RzvDatabase::SetRebuildStepHook({});
    DatasetTest::TearDown();
  }

  void Fill(const std::string& name, int count, bool memo) {
    RzvTable& t = Table(name);
    DefineLogTable(t, memo);
    t.CreateTable();
    t.Open();
    db_->StartTransaction();
    for (int i = 0; i < count; ++i) {
      t.Append();
      t.FieldByName("NAME").SetAsString(name + std::to_string(i));
      t.FieldByName("N").SetAsInteger(i);
      if (memo) t.FieldByName("NOTE").SetAsString(std::string(static_cast<size_t>(i) * 97, 'x'));
      t.Post();
    }
    db_->Commit();
    t.Close();
  }

  // Record counts per table of the file opened with password; empty when it
  // does not open.
  std::map<std::string, int64_t> Counts(const std::string& path, const std::string& password) {
    std::map<std::string, int64_t> counts;
    auto db = MakeDatabase(path, password);
    db->Open();
    std::vector<std::string> names;
    db->GetTableNames(names);
    for (const std::string& n : names) {
      RzvTable t;
      t.SetDatabaseName(db->DatabaseName());
      t.SetTableName(n);
      t.Open();
      counts[n] = t.RecordCount();
      if (n == "A") {
        t.Last();
        EXPECT_EQ(t.FieldByName("NOTE").AsString().size(), 29u * 97u);
      }
    }
    return counts;
  }
  const std::map<std::string, int64_t> kAll{{"A", 30}, {"B", 300}};
};

TEST_F(RebuildTest, ChangePasswordThenOnlyTheNewPasswordOpens) {
  std::string log;
  std::vector<int> percents;
  db_->OnChangePasswordProgress = [&](RzvDatabase&, int percent, bool&) {
    percents.push_back(percent);
  };
  ASSERT_TRUE(db_->ChangePassword("n3w", 3, log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(db_->Password(), "n3w");
  EXPECT_EQ(db_->CryptoAlgorithm(), 3);
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  EXPECT_FALSE(fs::exists(path_ + ".orig"));
  EXPECT_FALSE(fs::exists(path_ + ".tmp-journal"));  // the work file's journal
  auto old = MakeDatabase(path_, "secret");
  EXPECT_EQ(CodeOf([&] { old->Open(); }), 30445);
  EXPECT_EQ(Counts(path_, "n3w"), kAll);
  db_->Open();  // the object itself took the new password
  EXPECT_EQ(db_->CryptoAlgorithm(), 3);
}

TEST_F(RebuildTest, AFailureAtAnyStepLeavesTheOriginalWhole) {
  for (const char* step : {"create work file", "copy table A", "copy table B", "rename original",
                           "rename work file"}) {
    SCOPED_TRACE(step);
    RzvDatabase::SetRebuildStepHook([step](std::string_view at) {
      if (at == step) throw std::runtime_error("injected");
    });
    db_->SetExclusive(false);
    db_->SetSilentMode(false);
    std::string log;
    EXPECT_FALSE(db_->ChangePassword("n3w", log));
    EXPECT_NE(log.find("injected"), std::string::npos) << log;
    EXPECT_EQ(db_->Password(), "secret");
    EXPECT_FALSE(db_->Exclusive());
    EXPECT_FALSE(db_->SilentMode());
    EXPECT_FALSE(db_->Connected());
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
    EXPECT_FALSE(fs::exists(path_ + ".orig"));
    EXPECT_EQ(Counts(path_, "secret"), kAll);
  }
}

TEST_F(RebuildTest, AProcessKilledBetweenTheRenamesLeavesBothCopies) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RzvDatabase::SetRebuildStepHook([](std::string_view at) {
      if (at == "between renames") _exit(0);
    });
    std::string log;
    db_->ChangePassword("n3w", log);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(Counts(path_ + ".orig", "secret"), kAll);
  EXPECT_EQ(Counts(path_ + ".tmp", "n3w"), kAll);
  // The next run will not touch a work file that may be the only copy.
  const auto before = ReadAll(path_ + ".tmp");
  std::string log;
  fs::copy_file(path_ + ".orig", path_);
  EXPECT_EQ(CodeOf([&] { db_->RepairDatabase(log); }), 30883);
  EXPECT_EQ(ReadAll(path_ + ".tmp"), before);
}

TEST_F(RebuildTest, RepairKeepsTheOriginalOfADamagedTableAndLogsIt) {
  // B was filled last: the second half of the file is B's pages.
  const auto size = static_cast<int64_t>(fs::file_size(path_));
  {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    for (int64_t at = size * 2 / 3; at + 4096 < size; at += 4096) {
      f.seekp(at + 200);
      f.write("DAMAGED!DAMAGED!", 16);
    }
  }
  std::string log;
  bool after = false;
  db_->AfterRepair = [&](RzvDatabase&) { after = true; };
  EXPECT_FALSE(db_->RepairDatabase(log));
  EXPECT_TRUE(after);
  EXPECT_NE(log.find("Table 'B'"), std::string::npos) << log;
  EXPECT_EQ(log.find("Table 'A'"), std::string::npos) << log;
  ASSERT_FALSE(db_->OriginalKeptAs().empty());
  EXPECT_TRUE(fs::exists(db_->OriginalKeptAs()));
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  EXPECT_EQ(Counts(path_, "secret")["A"], 30);
  // A clean repair replaces the file and keeps nothing beside it.
  fs::remove(db_->OriginalKeptAs());
  auto clean_path = dir_.File("clean.rzv");
  fs::remove(path_);
  auto clean = MakeDatabase(clean_path, "secret");
  clean->CreateDatabase();
  EXPECT_TRUE(clean->RepairDatabase(log)) << log;
  EXPECT_TRUE(clean->OriginalKeptAs().empty());
}

// The file header's FileState byte (offset 42): 1 = cut short in a commit.
void MarkNotClosedCorrectly(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(42);
  f.put(1);
}

TEST_F(RebuildTest, OnNeedRepairRepairsOnceThenOpens) {
  MarkNotClosedCorrectly(path_);
  db_->SetSilentMode(false);
  int asked = 0;
  db_->OnNeedRepair = [&](RzvDatabase&, bool& do_repair) {
    ++asked;
    do_repair = true;
  };
  // A repair that cannot even start leaves the file as it was: asked once,
  // then the file opens as it is instead of asking forever.
  RzvDatabase::SetRebuildStepHook([](std::string_view at) {
    if (at == "create work file") throw std::runtime_error("injected");
  });
  db_->Open();
  EXPECT_EQ(asked, 1);
  db_->Close();
  RzvDatabase::SetRebuildStepHook({});
  asked = 0;
  MarkNotClosedCorrectly(path_);
  db_->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(db_->SilentMode());
  db_->Close();
  asked = 0;
  db_->Open();  // repaired: nothing to ask
  EXPECT_EQ(asked, 0);
  db_->Close();
  EXPECT_EQ(Counts(path_, "secret"), kAll);
}

TEST_F(RebuildTest, AbortFromTheProgressEventLeavesTheFileUnchanged) {
  const auto before = ReadAll(path_);
  db_->OnRepairProgress = [](RzvDatabase&, int, bool& go_on) { go_on = false; };
  std::string log;
  EXPECT_FALSE(db_->RepairDatabase(log));
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

}  // namespace
}  // namespace rzv::testing
