// Test helpers for the start-up controller: a scratch program folder filled
// by the delivered-files code, a prompt that answers from a script and
// records every caption, a message sink that records every message and
// error, and direct access to the files through database objects of their
// own.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/data_module/data_module.h"
#include "app/delivered/delivered_files.h"
#include "app/startup/orvanel_controller.h"
#include "engine/query/database/database.h"

namespace orv::testing {

class ScriptedPrompt : public OrvPrompt {
 public:
  std::deque<std::string> passwords;  // answered with "Ok"; empty: "Abort/Exit"
  std::vector<std::string> captions;
  bool answer_questions = true;

  OrvPromptAnswer AskPassword(std::string_view caption) override {
    captions.emplace_back(caption);
    if (passwords.empty()) return {kPromptAbort, ""};
    OrvPromptAnswer answer{kPromptOk, passwords.front()};
    passwords.pop_front();
    return answer;
  }
  bool AskQuestion(std::string_view) override { return answer_questions; }
};

class RecordingSink : public OrvMessageSink {
 public:
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  void ShowError(std::string_view text) override { errors.emplace_back(text); }
};

// A database object of its own on one file, for looking into and changing
// files behind the controller's back.
class FileAccess {
 public:
  FileAccess(const std::string& path, const std::string& password) {
    static std::atomic<int> counter{0};
    name_ = "TestFile" + std::to_string(++counter);
    db_.SetDatabaseName(name_);
    db_.SetDatabaseFileName(path);
    db_.SetPassword(password);
    db_.SetSilentMode(true);
    db_.Open();
  }
  rzv::RzvDatabase& Database() { return db_; }
  std::unique_ptr<OrvTable> Table(const std::string& name) {
    auto t = std::make_unique<OrvTable>();
    t->SetDatabaseName(name_);
    t->SetTableName(name);
    return t;
  }
  std::unique_ptr<OrvTable> Open(const std::string& name) {
    auto t = Table(name);
    t->Open();
    return t;
  }
  // Edits the first record of table (appends one when empty) and posts.
  void EditFirst(const std::string& table, const std::function<void(OrvTable&)>& change) {
    auto t = Open(table);
    t->First();
    if (t->IsEmpty()) {
      t->Append();
    } else {
      t->Edit();
    }
    change(*t);
    t->Post();
  }
  std::string FirstText(const std::string& table, const std::string& field) {
    auto t = Open(table);
    t->First();
    return t->FieldByName(field).AsString();
  }

 private:
  std::string name_;
  rzv::RzvDatabase db_;
};

class ControllerTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::year_month_day kDemoUntil{
      std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{13}};

  void SetUp() override {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = (std::filesystem::temp_directory_path() /
               ("orv_" + std::string(info->name()) + "_" + std::to_string(getpid()) + "_" +
                std::to_string(++counter)))
                  .string();
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override {
    controller_.reset();
    dm_.reset();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  // The delivered files, with the demo data store when demo.
  void Deliver(bool demo) {
    OrvSetupOptions options;
    options.Demo = demo;
    options.DemoUntil = kDemoUntil;
    options.DemoWeeks = 2;
    CreateProgramFolder(folder_, options);
  }

  // A new data module and controller, as a new run of the program has.
  OrvanelController& Start() {
    controller_.reset();
    dm_.reset();
    dm_ = std::make_unique<TDM1>();
    controller_ = std::make_unique<OrvanelController>(*dm_, prompt_, sink_, folder_);
    return *controller_;
  }
  // Start with the given passwords scripted; FormCreate and one activation.
  bool Run(std::deque<std::string> passwords) {
    prompt_.passwords = std::move(passwords);
    OrvanelController& c = Start();
    const bool running = c.FormCreate();
    c.FormActivate();
    return running;
  }
  // Every error so far, for failure messages.
  std::string Errors() const {
    std::string all;
    for (const std::string& e : sink_.errors) all += e + "\n";
    return all;
  }
  void ResetRecorders() {
    prompt_.captions.clear();
    sink_.messages.clear();
    sink_.errors.clear();
  }

  std::string Admin() const { return folder_ + "/OVN.RZV"; }
  std::string Store() const { return folder_ + "/ORVDataStore/ovn.rzv"; }

  std::string folder_;
  ScriptedPrompt prompt_;
  RecordingSink sink_;
  std::unique_ptr<TDM1> dm_;
  std::unique_ptr<OrvanelController> controller_;
};

}  // namespace orv::testing
