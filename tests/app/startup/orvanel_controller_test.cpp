/*
 * Tests the start-up controller end to end on real files in a scratch program folder. Each test
 * delivers the program files and scripts the password answers. It then runs FormCreate and one
 * activation, as a new program run does, before it drives tab changes, store creation and exit.
 * The checks look at the recorded prompts, messages and errors and at the files. Several tests
 * restart the controller on the same folder, so that the next run reads what one run wrote.
 */
#include "app/startup/orvanel_controller.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "app/data_module/field_dates.h"
#include "app/logic/message_texts.h"
#include "app/startup/startup_messages.h"
#include "controller_fixture.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Gives a data set's record count, used to compare the log before and after it is reopened.
int64_t CountRecords(rzv::RzvDataSet& t) {
  return t.RecordCount();
}

TEST_F(ControllerTest, FirstStartReportsBadConfigurationOnceThenCreateDataStoreAndRestartOpenIt) {
  Deliver(false);
  // Deliver(false) makes no store, so the start stays on the administration database and reports
  // the bad configuration in its only message.
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  OrvanelController& c = *controller_;
  EXPECT_EQ(prompt_.captions, std::vector<std::string>{ProgramPasswordCaption(folder_)});
  EXPECT_EQ(sink_.messages, std::vector<std::string>{std::string(kMsgBadConfiguration)});
  EXPECT_TRUE(sink_.errors.empty());
  EXPECT_FALSE(c.State().StartupDone);
  EXPECT_EQ(c.State().DataStorePath, Admin());
  EXPECT_EQ(c.State().PromptCaption, " ADMINISTRATIVE DATA");
  EXPECT_TRUE(dm_->OVN.Active());
  // Activations after dialogs report nothing again.
  for (int i = 0; i < 3; ++i) c.FormActivate();
  // The message belongs to the first activation only; later activations, as after a dialog closes,
  // add nothing.
  EXPECT_EQ(sink_.messages.size(), 1u);
  EXPECT_TRUE(sink_.errors.empty());

  // The Admin tab asks for the program password again. With the scripted answer it shows the admin
  // controls and the control for creating a store's location.
  prompt_.passwords = {"any text"};
  c.PageControl1Change(OrvanelController::kAdminTab);
  EXPECT_TRUE(c.TabView().AdminControlsShown);
  EXPECT_TRUE(c.TabView().CreateLocationShown);
  // CreateDataStore copies the store and the library into ORVDataStore and makes the new store the
  // working path.
  c.CreateDataStore();
  EXPECT_EQ(sink_.messages.back(), kMsgDataStoreCreated);
  EXPECT_TRUE(fs::is_regular_file(Store()));
  EXPECT_TRUE(fs::is_regular_file(folder_ + "/ORVDataStore/ovnLibrary.rzv"));
  EXPECT_EQ(c.State().DataStorePath, Store());
  c.ExitClick();
  EXPECT_TRUE(c.Terminated());
  EXPECT_TRUE(sink_.errors.empty());

  ResetRecorders();
  // The second run finds the store through the administration record: no messages, a single prompt
  // and every data set open on the store.
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_TRUE(sink_.errors.empty());
  EXPECT_EQ(prompt_.captions.size(), 1u);
  EXPECT_TRUE(controller_->State().StartupDone);
  EXPECT_EQ(controller_->State().DataStorePath, Store());
  EXPECT_EQ(controller_->State().DataFolder, folder_ + "/ORVDataStore/");
  EXPECT_EQ(dm_->OVDatabase.DatabaseFileName(), Store());
  for (rzv::RzvDataSet* d : std::vector<rzv::RzvDataSet*>{&dm_->OVN, &dm_->lcAdminD, &dm_->Stats,
                                                          &dm_->mSUBJ, &dm_->AutoOVN}) {
    EXPECT_TRUE(d->Active());
  }
  // The store carries the program folder's administration record.
  EXPECT_EQ(dm_->lcAdminD.FieldByName("EDBLocation").AsString(), Store());
  // DayDateR is the index of the default sort order 6, as the desktop settings test also shows.
  EXPECT_EQ(dm_->OVN.IndexName(), "DayDateR");
}

TEST_F(ControllerTest, MissingAdministrationDatabaseIsReportedOnceAndNothingIsRetried) {
  // Only an empty folder exists, so there is no administration database to open.
  fs::create_directories(folder_);
  // FormCreate returns false. The later activations and the tab change must not prompt, retry or
  // add a second error.
  EXPECT_FALSE(Run({kInitialPassword}));
  OrvanelController& c = *controller_;
  for (int i = 0; i < 3; ++i) c.FormActivate();
  c.PageControl1Change(OrvanelController::kChronologyTab);
  EXPECT_TRUE(c.Terminated());
  EXPECT_TRUE(c.Failed());
  EXPECT_TRUE(prompt_.captions.empty());
  EXPECT_EQ(sink_.errors, std::vector<std::string>{AdminDatabaseMissingMessage(folder_)});
  // The error names the folder that was searched.
  EXPECT_NE(sink_.errors[0].find(folder_), std::string::npos);
  EXPECT_FALSE(dm_->OVDatabase.Connected());
}

TEST_F(ControllerTest, WrongPasswordsGiveOneMessageEachAndAtMostThreePrompts) {
  Deliver(true);
  struct Case {
    std::deque<std::string> answers;
    size_t prompts;
    size_t errors;
    bool running;
    bool failed;
  };
  // Once the script is empty, the prompt answers Abort/Exit. {"wrong"} gives one error and a
  // second prompt that aborts: 2 prompts, 1 error, not failed. Three wrong answers use up the
  // attempts: 3 prompts, 3 errors and Failed.
  const Case cases[] = {
      {{"wrong"}, 2, 1, false, false},                   // wrong, then Abort/Exit
      {{"wrong", "worse", "worst"}, 3, 3, false, true},  // attempts used up
      {{"wrong", kInitialPassword}, 2, 1, true, false},  // second try fits
      {{}, 1, 0, false, false},                          // Abort/Exit at once
  };
  for (const Case& k : cases) {
    ResetRecorders();
    const bool running = Run(k.answers);
    // Three more activations after the start must not add prompts or errors to the counts
    // expected.
    for (int i = 0; i < 3; ++i) controller_->FormActivate();
    SCOPED_TRACE(k.answers.size());
    EXPECT_EQ(running, k.running);
    EXPECT_EQ(prompt_.captions.size(), k.prompts);
    EXPECT_EQ(sink_.errors.size(), k.errors);
    EXPECT_EQ(controller_->Failed(), k.failed);
    // Terminated is true exactly when FormCreate reported that the program is not running.
    EXPECT_EQ(controller_->Terminated(), !k.running);
    if (k.errors > 0) {
      // The last-attempt flag is set on the first message only when that message is also the only
      // one of a failure. In these cases every failure follows three messages, so the first comes
      // without the flag.
      EXPECT_EQ(sink_.errors[0], PasswordDoesNotFitMessage(Admin(), k.failed && k.errors == 1));
    }
    if (k.failed) {
      EXPECT_EQ(sink_.errors.back(), PasswordDoesNotFitMessage(Admin(), true));
    }
    if (!k.running) {
      // A program that stops leaves its database disconnected.
      EXPECT_FALSE(dm_->OVDatabase.Connected());
    }
  }
}

// A data store with its own key: the second prompt, and the Admin tab and
// the return to the log each open their file with that file's key.
TEST_F(ControllerTest, SeparateDataAccessPasswordAsksTwiceAndEachFileKeepsItsKey) {
  Deliver(true);
  {
    // Re-keys the delivered store to a key of its own; ChangePassword runs on the closed database
    // and fills log when it fails.
    FileAccess store(Store(), kInitialPassword);
    store.Database().Close();
    std::string log;
    ASSERT_TRUE(store.Database().ChangePassword("data key", log)) << log;
  }
  // The administration record's PW1 is set to the same text as the store's new key.
  FileAccess(Admin(), kInitialPassword).EditFirst("adminlc", [](OrvTable& t) {
    t.FieldByName("PW1").SetAsString("data key");
  });
  // Two answers for two prompts: the program password first, then the store's key.
  ASSERT_TRUE(Run({kInitialPassword, "data key"})) << Errors();
  OrvanelController& c = *controller_;
  EXPECT_EQ(prompt_.captions, (std::vector<std::string>{ProgramPasswordCaption(folder_),
                                                        " Data access for: " + Store()}));
  EXPECT_TRUE(sink_.errors.empty());
  EXPECT_TRUE(c.State().StartupDone);
  const int64_t entries = CountRecords(dm_->OVN);
  EXPECT_GT(entries, 0);

  // On the Admin tab, the database switches to the administration file. The location control stays
  // hidden here, unlike on the unconfigured start.
  prompt_.passwords = {"whatever"};
  c.PageControl1Change(OrvanelController::kAdminTab);
  EXPECT_EQ(dm_->OVDatabase.DatabaseFileName(), Admin());
  EXPECT_TRUE(dm_->lcAdminD.Active());
  EXPECT_FALSE(c.TabView().CreateLocationShown);
  // Back on the log, the store is opened again with its own key and shows the same number of
  // records.
  c.PageControl1Change(OrvanelController::kChronologyTab);
  EXPECT_EQ(dm_->OVDatabase.DatabaseFileName(), Store());
  EXPECT_EQ(CountRecords(dm_->OVN), entries);
  c.FormActivate();
  EXPECT_TRUE(sink_.errors.empty()) << sink_.errors.front();

  // A wrong data access password is reported once per try, no loop.
  ResetRecorders();
  // A wrong store key gives one error that names the store without the last-attempt flag. The
  // third prompt finds the script empty and answers Abort/Exit.
  EXPECT_FALSE(Run({kInitialPassword, "not it"}));
  EXPECT_EQ(sink_.errors, std::vector<std::string>{PasswordDoesNotFitMessage(Store(), false)});
  EXPECT_EQ(prompt_.captions.size(), 3u);
}

TEST_F(ControllerTest, SavedDesktopSettingsSurviveARestartAndDialogsKeepTheOrder) {
  Deliver(true);
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  // Sort order 6 is the default, and it selects index DayDateR.
  EXPECT_EQ(controller_->State().SortOrder, 6);
  EXPECT_EQ(dm_->OVN.IndexName(), "DayDateR");
  // With SaveDesktop on, these settings are written at ExitClick into the administration record,
  // whose RestoreSet then reads "YES".
  controller_->SetSaveDesktop(true);
  controller_->SetSortOrder(3);
  controller_->SetGridLines(8);
  controller_->SetFilterMode(2);
  controller_->ExitClick();
  EXPECT_EQ(FileAccess(Admin(), kInitialPassword).FirstText("adminlc", "RestoreSet"), "YES");

  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  OrvanelController& c = *controller_;
  EXPECT_TRUE(c.State().SaveDesktop);
  EXPECT_EQ(c.State().SortOrder, 3);
  EXPECT_EQ(c.State().GridLines, 8);
  EXPECT_EQ(c.State().FilterMode, 2);
  // The restored sort order 3 selects index Group.
  EXPECT_EQ(dm_->OVN.IndexName(), "Group");
  c.SetSortOrder(9);
  c.FormActivate();  // a dialog was closed
  // Sort order 9 selects WeekHours; the new order is applied by the activation that follows a
  // dialog.
  EXPECT_EQ(dm_->OVN.IndexName(), "WeekHours");

  // Unticked at exit: the next start has the defaults again.
  c.SetSaveDesktop(false);
  // FormClose with SaveDesktop off: the next run is back to sort order 6 and one grid line.
  c.FormClose();
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  EXPECT_FALSE(controller_->State().SaveDesktop);
  EXPECT_EQ(controller_->State().SortOrder, 6);
  EXPECT_EQ(controller_->State().GridLines, 1);
  EXPECT_TRUE(sink_.errors.empty());
}

TEST_F(ControllerTest, OlderFileWithoutWeekNumberXIsUpgradedInNaturalOrder) {
  Deliver(false);
  fs::create_directories(folder_ + "/ORVDataStore");
  // Builds a store from the schema alone and then removes its WeekNumberX index, so the start must
  // build the index again.
  CreateSchemaFile(Store(), kInitialPassword, {std::begin(kStoreTables), std::end(kStoreTables)});
  const std::chrono::year_month_day dates[] = {
      year{2007} / month{12} / day{31}, year{2008} / month{1} / day{7},
      year{2005} / month{1} / day{1}, year{2026} / month{3} / day{9}};
  {
    FileAccess store(Store(), kInitialPassword);
    auto gnd = store.Table("GND");
    gnd->Open();
    gnd->DeleteIndex(kWeekNumberXName);
    // Many records share their stale keys, so an index walk that moved
    // edited records would skip or revisit some.
    for (int i = 0; i < 40; ++i) {
      // Every fifth record (i % 5 == 4) gets no date, the others take the four dates in turn by i
      // % 4, and all records carry the same stale week values.
      gnd->Append();
      if (i % 5 != 4) gnd->FieldByName("DAYDATE").SetAsDateTime(DateToDays(dates[i % 4]));
      gnd->FieldByName("WEEKNUMBER").SetAsCurrency(99.99);
      gnd->FieldByName("MO").SetAsInteger(99);
      gnd->FieldByName("YR").SetAsInteger(1999);
      gnd->Post();
    }
  }
  // Points the administration record at this store, so that the start opens and upgrades it.
  FileAccess(Admin(), kInitialPassword).EditFirst("adminlc", [&](OrvTable& t) {
    t.FieldByName("EDBLocation").SetAsString(Store());
  });
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  ASSERT_TRUE(sink_.errors.empty()) << sink_.errors.front();
  controller_->ExitClick();

  FileAccess store(Store(), kInitialPassword);
  auto gnd = store.Open("GND");
  // Selecting the index must work, so the start created it; the empty name then returns to natural
  // order, the order of appending.
  gnd->SetIndexName("WeekNumberx");  // the index exists now
  gnd->SetIndexName("");
  struct Expect {
    double weeknumber;
    int mo, yr;
  };
  // These are the ISO keys of the four dates in order, which differ from their calendar years: the
  // third is week 53 of 2004, and the first is week 1 of 2008.
  const Expect expect[] = {{1.08, 1, 2008}, {2.08, 2, 2008}, {53.04, 53, 2004}, {11.26, 11, 2026}};
  int i = 0;
  for (gnd->First(); !gnd->Eof(); gnd->Next(), ++i) {
    SCOPED_TRACE(i);
    if (i % 5 == 4) {  // undated: left as it was
      EXPECT_DOUBLE_EQ(gnd->FieldByName("WEEKNUMBER").AsCurrency(), 99.99);
      EXPECT_EQ(gnd->FieldByName("MO").AsInteger(), 99);
      continue;
    }
    const Expect& e = expect[i % 4];
    EXPECT_DOUBLE_EQ(gnd->FieldByName("WEEKNUMBER").AsCurrency(), e.weeknumber);
    EXPECT_EQ(gnd->FieldByName("MO").AsInteger(), e.mo);
    EXPECT_EQ(gnd->FieldByName("YR").AsInteger(), e.yr);
  }
  // All 40 records were visited, each once.
  EXPECT_EQ(i, 40);
}

// The stored path is tested as it was typed: a folder in mixed case is
// found, and DataFolder is the store's real folder.
TEST_F(ControllerTest, StoredPathIsNotUpperCasedAndDataFolderIsTheStoresFolder) {
  Deliver(true);
  const std::string moved_folder = folder_ + "/My Data";
  fs::create_directories(moved_folder);
  // On disk the file is "Ovn.rzv", while the location says "OVN.rzv", so only a lookup that
  // ignores case finds it.
  fs::rename(Store(), moved_folder + "/Ovn.rzv");
  FileAccess(Admin(), kInitialPassword).EditFirst("adminlc", [&](OrvTable& t) {
    t.FieldByName("EDBLocation").SetAsString(moved_folder + "/OVN.rzv");  // case differs
  });
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_TRUE(controller_->State().StartupDone);
  // The path is the spelling on disk, and the data folder is the moved folder with a trailing
  // slash.
  EXPECT_EQ(controller_->State().DataStorePath, moved_folder + "/Ovn.rzv");
  EXPECT_EQ(controller_->State().DataFolder, moved_folder + "/");
}

TEST_F(ControllerTest, LocationNamingTheAdministrationDatabaseIsRefusedAndItsRecordKept) {
  Deliver(false);
  // Three spellings of the administration database: exact, with "./" and another case, and through
  // the parent folder.
  const std::string spellings[] = {
      Admin(), folder_ + "/./ovn.rzv",
      folder_ + "/../" + fs::path(folder_).filename().string() + "/OVN.RZV"};
  for (const std::string& location : spellings) {
    SCOPED_TRACE(location);
    FileAccess(Admin(), kInitialPassword).EditFirst("adminlc", [&](OrvTable& t) {
      t.FieldByName("EDBLocation").SetAsString(location);
      t.FieldByName("MyName").SetAsString("Kept");
    });
    ResetRecorders();
    ASSERT_TRUE(Run({kInitialPassword})) << Errors();
    // Each spelling gives one message that quotes the location as written, and the start stays
    // unfinished.
    EXPECT_EQ(sink_.messages, std::vector<std::string>{LocationIsAdminDatabaseMessage(location)});
    EXPECT_FALSE(controller_->State().StartupDone);
    controller_->ExitClick();
    FileAccess admin(Admin(), kInitialPassword);
    auto record = admin.Open("adminlc");
    // The record is not duplicated or cleared, and the program password stays as it was.
    EXPECT_EQ(record->RecordCount(), 1);
    EXPECT_EQ(record->FieldByName("MyName").AsString(), "Kept");
    EXPECT_EQ(record->FieldByName("adPassword").AsString(), kInitialPassword);
  }
}

// A location naming some other database (here the library) is refused
// before anything is written into it; the program stays usable on the
// administration database so the Admin tab can name the right file.
TEST_F(ControllerTest, ALocationThatIsNoDataStoreIsRefusedUntouched) {
  Deliver(true);
  // The library is a database, but it is not a store.
  const std::string library = folder_ + "/ORVDataStore/ovnLibrary.rzv";
  FileAccess(Admin(), kInitialPassword).EditFirst("adminlc", [&](OrvTable& t) {
    t.FieldByName("EDBLocation").SetAsString(library);
  });
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  EXPECT_EQ(sink_.messages, std::vector<std::string>{NotADataStoreMessage(library)});
  EXPECT_TRUE(sink_.errors.empty()) << Errors();
  EXPECT_FALSE(controller_->State().StartupDone);
  // The program carries on with the administration database as its working file, and the log is
  // open on it.
  EXPECT_EQ(controller_->State().DataStorePath, Admin());
  EXPECT_EQ(dm_->OVDatabase.DatabaseFileName(), Admin());
  EXPECT_TRUE(dm_->OVN.Active());
  prompt_.passwords = {"typed"};
  controller_->PageControl1Change(OrvanelController::kAdminTab);
  EXPECT_TRUE(controller_->TabView().AdminControlsShown);
  controller_->ExitClick();
  std::vector<std::string> tables;
  FileAccess(library, kInitialPassword).Database().GetTableNames(tables);
  // The library keeps only its own two tables, so nothing was created in it.
  EXPECT_EQ(tables, (std::vector<std::string>{"GND", "AutoTask"}));

  // An administration database that is no database at all: one error, the
  // end, no prompt again.
  ResetRecorders();
  // Any journal file is removed too, so only the text file is left under the administration
  // database's name.
  fs::remove(Admin());
  fs::remove(Admin() + "-journal");
  {
    std::FILE* f = std::fopen(Admin().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a database at all, just some text in the file", f);
    std::fclose(f);
  }
  // Two answers are scripted, but a single prompt is shown: the file cannot be opened with any
  // password, so the run fails with one error.
  EXPECT_FALSE(Run({kInitialPassword, kInitialPassword}));
  for (int i = 0; i < 3; ++i) controller_->FormActivate();
  EXPECT_EQ(sink_.errors.size(), 1u) << Errors();
  EXPECT_EQ(prompt_.captions.size(), 1u);
  EXPECT_TRUE(controller_->Failed());
}

TEST_F(ControllerTest, StartCarriesTheAdministrationRecordIntoTheStoreEveryTime) {
  Deliver(true);
  {
    // A store whose table list has no adminlc, and a work copy left over by
    // an interrupted start.
    FileAccess store(Store(), kInitialPassword);
    // The store has no adminlc table before the start.
    store.Table("adminlc")->DeleteTable();
  }
  FileAccess(Admin(), kInitialPassword).EditFirst("adminlc", [&](OrvTable& t) {
    t.FieldByName("MyName").SetAsString("Ada");
    // Misc1 "100-YES:" is read as IncludeOnPublications being on.
    t.FieldByName("Misc1").SetAsString("100-YES:");
  });
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  EXPECT_TRUE(sink_.errors.empty());
  EXPECT_TRUE(controller_->State().IncludeOnPublications);
  EXPECT_EQ(controller_->State().PersonalInfo.MyName, "Ada");
  controller_->ExitClick();
  FileAccess store(Store(), kInitialPassword);
  auto copy = store.Open("adminlc");
  // The start created adminlc again, with one record holding the administration record's values,
  // and left no adminlcNew work table.
  EXPECT_EQ(copy->RecordCount(), 1);
  EXPECT_EQ(copy->FieldByName("MyName").AsString(), "Ada");
  EXPECT_FALSE(store.Database().TableExists("adminlcNew"));
}

TEST_F(ControllerTest, ExitPostsOnlyAPendingEditAndTheFrameButtonRunsExit) {
  // Not configured: the administration database's log is empty.
  Deliver(false);
  // On the unconfigured start the log is the administration database's empty GND table, and exit
  // must not append to it.
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  EXPECT_TRUE(dm_->OVN.IsEmpty());
  controller_->ExitClick();
  EXPECT_TRUE(sink_.errors.empty());
  EXPECT_EQ(FileAccess(Admin(), kInitialPassword).Open("GND")->RecordCount(), 0);

  // A pending edit survives the close by the frame button.
  ResetRecorders();
  // A fresh folder with the demo store for the second part.
  fs::remove_all(folder_);
  Deliver(true);
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  const int64_t entries = dm_->OVN.RecordCount();
  dm_->OVN.First();
  const int32_t recnum = dm_->OVN.FieldByName("RECNUM").AsInteger();
  // The edit is left open, without Post.
  dm_->OVN.Edit();
  dm_->OVN.FieldByName("NOTEDDAY").SetAsString("edited, then the window was closed");
  controller_->FormClose();
  // The second FormClose must do nothing further: no error and no second write.
  controller_->FormClose();
  EXPECT_TRUE(controller_->Terminated());
  EXPECT_TRUE(sink_.errors.empty());
  FileAccess store(Store(), kInitialPassword);
  auto gnd = store.Open("GND");
  // The count is unchanged: the edit was posted onto its own record, not added as a new one.
  EXPECT_EQ(gnd->RecordCount(), entries);
  rzv::RzvVariant key;
  key.SetAsInteger(recnum);
  // RECNUM finds the edited record again in the reopened file.
  ASSERT_TRUE(gnd->Locate("RECNUM", {key}));
  EXPECT_EQ(gnd->FieldByName("NOTEDDAY").AsString(), "edited, then the window was closed");
}

// After the program access password was changed, a new store is re-keyed
// to the data access password, so the next start opens it.
TEST_F(ControllerTest, NewDataStoreTakesTheDataAccessKeyAndAnExistingStoreIsKept) {
  Deliver(false);
  {
    // The program password is changed both in adPassword and as the administration file's key, so
    // the two agree.
    FileAccess(Admin(), kInitialPassword).EditFirst("adminlc", [](OrvTable& t) {
      t.FieldByName("adPassword").SetAsString("changed key");
    });
    FileAccess admin(Admin(), kInitialPassword);
    admin.Database().Close();
    std::string log;
    ASSERT_TRUE(admin.Database().ChangePassword("changed key", log)) << log;
  }
  ASSERT_TRUE(Run({"changed key"})) << Errors();
  controller_->CreateDataStore();
  EXPECT_EQ(sink_.messages.back(), kMsgDataStoreCreated);
  EXPECT_TRUE(sink_.errors.empty());
  // The new store must open with the changed key.
  EXPECT_NO_THROW(FileAccess(Store(), "changed key"));
  {
    FileAccess store(Store(), "changed key");
    auto gnd = store.Open("GND");
    gnd->Append();
    gnd->FieldByName("NOTEDDAY").SetAsString("already there");
    gnd->Post();
  }
  // A second run keeps the store and says so.
  controller_->CreateDataStore();
  EXPECT_EQ(sink_.messages.back(), DataStoreKeptMessage(Store()));
  // The record written in between is still there, so the store was not replaced.
  EXPECT_EQ(FileAccess(Store(), "changed key").Open("GND")->RecordCount(), 1);
  controller_->ExitClick();

  ResetRecorders();
  // A single prompt: the store opens with the key given at the program prompt.
  ASSERT_TRUE(Run({"changed key"})) << Errors();
  EXPECT_TRUE(sink_.errors.empty());
  EXPECT_TRUE(controller_->State().StartupDone);
  EXPECT_EQ(prompt_.captions.size(), 1u);
  EXPECT_EQ(dm_->OVN.RecordCount(), 1);
}

TEST_F(ControllerTest, CreateDataStoreWithoutTemplateStopsWithItsMessage) {
  Deliver(false);
  // Without the template ovnA.rzv, CreateDataStore stops with its message and makes no store.
  fs::remove(folder_ + "/ovnA.rzv");
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  controller_->CreateDataStore();
  EXPECT_EQ(sink_.messages.back(), kMsgTemplateMissing);
  EXPECT_FALSE(fs::exists(Store()));
  // A template that opens with no known key is reported, not announced as
  // created, and no half-made store is left.
  CreateSchemaFile(folder_ + "/ovnA.rzv", "someone else's key",
                   {std::begin(kStoreTables), std::end(kStoreTables)});
  controller_->CreateDataStore();
  ASSERT_EQ(sink_.errors.size(), 1u);
  // rfind from position 0 matches only at the start, so this checks the message's prefix.
  EXPECT_EQ(sink_.errors[0].rfind("The datastore " + Store() + " could not be created", 0), 0u);
  EXPECT_NE(sink_.messages.back(), kMsgDataStoreCreated);
  EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(ControllerTest, TabChangesSwitchFilesAndControlsAndAbortInTheAdminPromptEnds) {
  Deliver(false);
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  OrvanelController& c = *controller_;
  // In this unconfigured start the library tab shows no admin controls, and its operations are
  // off.
  c.PageControl1Change(OrvanelController::kLibraryTab);
  EXPECT_FALSE(c.TabView().LibraryOperationsEnabled);
  EXPECT_FALSE(c.TabView().AdminControlsShown);
  c.SetLibraryPath("/some/where/teamLibrary.rzv");
  c.PageControl1Change(OrvanelController::kChronologyTab);
  // The chosen library path shows on the log tab, and the working file is still the administration
  // database.
  EXPECT_EQ(c.TabView().ActiveLibraryLabel, "Active Library: /some/where/teamLibrary.rzv");
  EXPECT_EQ(c.TabView().WorkFileText, Admin());

  // A store made on the Admin tab is the one the return to the log opens,
  // with its own key.
  prompt_.passwords = {"typed"};
  // The Admin tab's prompt takes the scripted answer and shows the program password caption.
  c.PageControl1Change(OrvanelController::kAdminTab);
  EXPECT_TRUE(c.State().AdminTabOpen);
  EXPECT_EQ(prompt_.captions.back(), ProgramPasswordCaption(folder_));
  c.CreateDataStore();
  // Leaving the Admin tab for any other tab opens the store made there, with its own key.
  c.PageControl1Change(OrvanelController::kOrganizationTab);
  EXPECT_FALSE(c.State().AdminTabOpen);
  EXPECT_EQ(dm_->OVDatabase.DatabaseFileName(), Store());
  EXPECT_TRUE(dm_->OVN.Active());
  EXPECT_EQ(c.TabView().WorkFileText, Store());
  EXPECT_TRUE(sink_.errors.empty()) << Errors();

  // "Abort/Exit" in the Admin tab's prompt ends the program.
  c.PageControl1Change(OrvanelController::kAdminTab);
  // The script is empty now, so the prompt answers Abort/Exit, and the program ends with its
  // database disconnected.
  EXPECT_TRUE(c.Terminated());
  EXPECT_FALSE(dm_->OVDatabase.Connected());
  const size_t prompts = prompt_.captions.size();
  // After the end, neither an activation nor the Admin tab shows another prompt.
  c.FormActivate();
  c.PageControl1Change(OrvanelController::kAdminTab);
  EXPECT_EQ(prompt_.captions.size(), prompts);
}

// The error box of a failed activation activates the window again when it
// closes: the next activations must not raise the same error.
TEST_F(ControllerTest, AFailedActivationIsReportedOnceNotAtEveryActivation) {
  Deliver(true);
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  // Closing every data set and moving the store away makes the next activation's reopening fail.
  dm_->CloseAll();
  fs::rename(Store(), Store() + ".away");
  // Four activations give a single error.
  for (int i = 0; i < 4; ++i) controller_->FormActivate();
  EXPECT_EQ(sink_.errors.size(), 1u) << Errors();
  fs::rename(Store() + ".away", Store());
  // Another handler lets the next activation try again.
  controller_->PageControl1Change(OrvanelController::kChronologyTab);
  // The earlier error is not raised again, and the log is open again now that the file is back.
  controller_->FormActivate();
  EXPECT_EQ(sink_.errors.size(), 1u) << Errors();
  EXPECT_TRUE(dm_->OVN.Active());
}

TEST_F(ControllerTest, StartRebuildsTheWeekStatisticsFromTheLog) {
  Deliver(true);
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  // The week statistics are filled at start from the demo log.
  rzv::RzvDataSet& stats = dm_->Stats;
  int64_t counted = 0;
  for (stats.First(); !stats.Eof(); stats.Next()) {
    counted += stats.FieldByName("TAG1").AsInteger();
    EXPECT_FALSE(stats.FieldByName("GROUP").AsString().empty());
    EXPECT_GT(stats.FieldByName("WeekHours").AsFloat(), 0.0);
  }
  // The TAG1 values of all rows add up to the number of log entries.
  EXPECT_EQ(counted, dm_->OVN.RecordCount());
  // At least one of the workstation and user name must be filled.
  EXPECT_FALSE(controller_->State().WorkStation.empty() && controller_->State().UserName.empty());
}

}  // namespace
}  // namespace orv::testing

namespace orv::testing {
namespace {

TEST_F(ControllerTest, PickListsHoldTheLogsCategoriesAndGroups) {
  Deliver(true);
  ASSERT_TRUE(Run({kInitialPassword})) << Errors();
  // The category query is active only when the engine can run SQL, and the test is skipped
  // otherwise.
  if (!dm_->CATQuery.Active()) GTEST_SKIP() << "the engine has no SQL processor yet";
  // std::set sorts and drops duplicates, so each list must come sorted, with every value once.
  std::set<std::string> cats, groups;
  for (const OrvDemoEntry& e : DemoLog(kDemoUntil, 2)) {
    cats.insert(e.Cat);
    groups.insert(e.Group);
  }
  EXPECT_EQ(controller_->CategoryList(), std::vector<std::string>(cats.begin(), cats.end()));
  EXPECT_EQ(controller_->GroupList(), std::vector<std::string>(groups.begin(), groups.end()));
}

}  // namespace
}  // namespace orv::testing
