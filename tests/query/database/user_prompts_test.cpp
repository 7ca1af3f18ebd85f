// The prompts a GUI would show: used only where no event handler answers
// and SilentMode is off; without them every question is answered no.
#include "engine/query/database/user_prompts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/query/database/database.h"
#include "engine/table/table_data/disk_database_data.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

class RecordingPrompts : public RzvUserPrompts {
 public:
  bool AskPassword(std::string_view database_name, std::string& password) override {
    calls.push_back("password " + std::string(database_name));
    password = answer_password;
    return !answer_password.empty();
  }
  bool AskYesNo(std::string_view question) override {
    calls.push_back("ask " + std::string(question));
    return answer_yes;
  }
  void ShowWarning(std::string_view text) override { calls.push_back("warn " + std::string(text)); }
  void BeginWait(std::string_view caption, std::string_view message) override {
    calls.push_back("begin " + std::string(caption) + " " + std::string(message));
  }
  bool WaitProgress(int percent) override {
    ++progress_calls;
    return percent < abort_at;
  }
  void EndWait() override { calls.push_back("end"); }

  std::vector<std::string> calls;
  std::string answer_password;
  bool answer_yes = false;
  int abort_at = 1000;
  int progress_calls = 0;
};

class PromptsTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    LogTable({"A", "B"});
    tables_.clear();
    db_->Close();
    previous_ = RzvSetUserPrompts(&prompts_);
  }
  void TearDown() override {
    RzvSetUserPrompts(previous_);
    DatasetTest::TearDown();
  }
  RecordingPrompts prompts_;
  RzvUserPrompts* previous_ = nullptr;
};

TEST_F(PromptsTest, PasswordDialogOnlyWithoutHandlerAndOutsideSilentMode) {
  auto db = MakeDatabase(path_, "wrong");
  // SilentMode (as the application sets it): no dialog.
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  EXPECT_TRUE(prompts_.calls.empty());
  db->SetSilentMode(false);
  prompts_.answer_password = "secret";
  db->Open();
  EXPECT_EQ(prompts_.calls, (std::vector<std::string>{"password " + db->DatabaseName()}));
  EXPECT_EQ(db->Password(), "secret");
  db->Close();
  // A dialog that keeps giving a wrong password is asked a bounded number
  // of times; Cancel ends at once.
  db->SetPassword("wrong");
  prompts_.answer_password = "still wrong";
  prompts_.calls.clear();
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  EXPECT_EQ(prompts_.calls.size(), static_cast<size_t>(RzvDatabase::kMaxPasswordRetries));
  prompts_.answer_password.clear();
  prompts_.calls.clear();
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  EXPECT_EQ(prompts_.calls.size(), 1u);
  // An OnPassword handler answers instead.
  prompts_.calls.clear();
  db->OnPassword = [](RzvDatabase&, bool& retry) { retry = false; };
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(PromptsTest, RebuildWaitWindowWithAbort) {
  db_->SetSilentMode(false);
  std::string log;
  ASSERT_TRUE(db_->ChangePassword("n3w", log)) << log;
  ASSERT_EQ(prompts_.calls.size(), 2u);
  EXPECT_EQ(prompts_.calls[0], "begin Please Wait... Changing Database Password...");
  EXPECT_EQ(prompts_.calls[1], "end");
  EXPECT_GT(prompts_.progress_calls, 0);
  EXPECT_FALSE(db_->BeforeChangePassword);  // the stand-ins are gone
  // Abort: false, the file unchanged.
  prompts_.calls.clear();
  prompts_.abort_at = 0;
  EXPECT_FALSE(db_->RepairDatabase(log));
  EXPECT_EQ(prompts_.calls.front(), "begin Please Wait... Repairing Database...");
  db_->Open();
  RzvTable& t = Table();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();
  db_->Close();
  // Handlers of the application and SilentMode keep the window away.
  prompts_.calls.clear();
  int befores = 0;
  db_->BeforeRepair = [&](RzvDatabase&) { ++befores; };
  prompts_.abort_at = 1000;
  EXPECT_TRUE(db_->RepairDatabase(log)) << log;
  EXPECT_EQ(befores, 1);
  EXPECT_EQ(prompts_.calls, (std::vector<std::string>{"end"}));
  prompts_.calls.clear();
  db_->SetSilentMode(true);
  EXPECT_TRUE(db_->RepairDatabase(log)) << log;
  EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(PromptsTest, RepairQuestionForAFileNotClosedCorrectly) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dies inside a commit, with the file marked as being written.
    db_->Open();
    static_cast<RzvDiskDatabaseData&>(db_->Engine().Data())
        .DiskPageManager()
        .SetCommitHookForTest([] { _exit(0); });
    RzvTable& t = Table();
    t.Open();
    t.Append();
    t.FieldByName("NAME").SetAsString("C");
    t.Post();
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Without its journal the half-written file cannot be rolled back: only
  // a repair can make it consistent.
  std::filesystem::remove(RzvDiskPageManager::JournalPathFor(path_));
  db_->SetSilentMode(false);
  prompts_.answer_yes = true;
  db_->Open();
  ASSERT_FALSE(prompts_.calls.empty());
  EXPECT_EQ(prompts_.calls[0],
            "ask Database file was not correctly closed last time. Do you want to repair it?");
  // The repair ran silently: no wait window.
  for (const std::string& call : prompts_.calls)
    EXPECT_EQ(call.rfind("begin", 0), std::string::npos);
  RzvTable& t = Table();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
}

}  // namespace
}  // namespace rzv::testing
