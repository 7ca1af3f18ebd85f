// The main window's frame: caption, tabs, menus with their items, the log
// grid's columns, the picture that toggles the information panel.
#include "app/gui/orvanel_form.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "app/delivered/delivered_files.h"
#include "app/gui/dataset_table_model.h"
#include "storage/db_test_files.h"

namespace orv {
namespace {

using QStrings = std::vector<QString>;

// Returns the captions in menu order, skipping separators, which have no caption of their own.
QStrings ItemsOf(const QMenu* menu) {
  QStrings out;
  for (const QAction* a : menu->actions()) {
    if (!a->isSeparator()) out.push_back(a->text());
  }
  return out;
}

// Looks for the first action with the caption. Returns nullptr when no action matches, or the
// matching action's menu() when it has no submenu.
const QMenu* SubMenu(const QMenu* menu, const QString& caption) {
  for (const QAction* a : menu->actions()) {
    if (a->text() == caption) return a->menu();
  }
  return nullptr;
}

// Each window takes the data module by reference. The fixture member is built before the test
// body's window and outlives it.
class OrvanelFormTest : public ::testing::Test {
 protected:
  TDM1 dm_;
};

// The window is only constructed here; Start is never called.
TEST_F(OrvanelFormTest, CaptionTabsAndGridColumns) {
  TOrvanelFORM form(dm_, "/nowhere", [] { return std::nullopt; });
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Orvanel"));
  QTabWidget* tabs = form.PageControl1();
  ASSERT_EQ(tabs->count(), 4);
  QStrings captions;
  for (int i = 0; i < tabs->count(); ++i) captions.push_back(tabs->tabText(i));
  EXPECT_EQ(captions, (QStrings{"Chronology", "Library", "Admin", "Organization"}));
  EXPECT_EQ(tabs->currentIndex(), 0);

  // The grid's columns come from its model's horizontal headers.
  QAbstractItemModel* model = form.LogGrid()->model();
  QStrings titles;
  for (int c = 0; c < model->columnCount(); ++c) {
    titles.push_back(model->headerData(c, Qt::Horizontal).toString());
  }
  EXPECT_EQ(titles, (QStrings{"#", "Day", "Date", "From", "To", "Group", "Category", "Subject Area",
                              "Hr.Mn", "Lib"}));
  EXPECT_EQ(model->rowCount(), 0);  // nothing connected before the start-up
  EXPECT_TRUE(form.WorkFileBox()->isReadOnly());
}

TEST_F(OrvanelFormTest, MenusCarryTheirItems) {
  TOrvanelFORM form(dm_, "/nowhere", [] { return std::nullopt; });
  // Menus are keyed by caption so the checks below can look them up by name.
  std::map<QString, const QMenu*> menus;
  QStrings bar;
  for (const QAction* a : form.menuBar()->actions()) {
    bar.push_back(a->text());
    menus[a->text()] = a->menu();
  }
  EXPECT_EQ(bar, (QStrings{"File", "Edit", "Reports", "View", "Help"}));
  EXPECT_EQ(ItemsOf(menus["File"]), (QStrings{"Automated Tasks", "Compact Data", "Exit"}));
  EXPECT_EQ(ItemsOf(menus["Edit"]), (QStrings{"Sorting Order", "Filter View", "Clear Fitlers"}));
  EXPECT_EQ(ItemsOf(SubMenu(menus["Edit"], "Sorting Order")),
            (QStrings{"Date Time ASC", "Category", "Group", "Week Day", "Natural Order",
                      "Date Time DSC", "Natural Order DSC", "By Week"}));
  EXPECT_EQ(ItemsOf(SubMenu(menus["Edit"], "Filter View")),
            (QStrings{"Date", "Group", "Category", "This Week", "Bi-Weekly", "Month"}));
  EXPECT_EQ(ItemsOf(menus["Reports"]), (QStrings{"Week Listing", "Selected Day", "Week Detail"}));
  EXPECT_EQ(ItemsOf(menus["View"]), (QStrings{"Day View", "Week View"}));
  EXPECT_EQ(ItemsOf(menus["Help"]), (QStrings{"About"}));
}

// The window must be shown, because isVisible is false for any widget whose window is hidden. The
// button is found by its object name "Picture".
TEST_F(OrvanelFormTest, PictureTogglesInformationPanelAndWorkFileTogether) {
  TOrvanelFORM form(dm_, "/nowhere", [] { return std::nullopt; });
  form.show();
  auto* picture = form.findChild<QToolButton*>(QStringLiteral("Picture"));
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(form.InformationPanel()->isVisible());
  EXPECT_TRUE(form.WorkFileBox()->isVisible());
  QTest::mouseClick(picture, Qt::LeftButton);
  EXPECT_FALSE(form.InformationPanel()->isVisible());
  EXPECT_FALSE(form.WorkFileBox()->isVisible());
  QTest::mouseClick(picture, Qt::LeftButton);
  EXPECT_TRUE(form.InformationPanel()->isVisible());
  EXPECT_TRUE(form.WorkFileBox()->isVisible());
}

// A program folder with the delivered files and the demo log, and a window
// whose prompts are answered from a list (an empty list aborts).
class StartedFormTest : public OrvanelFormTest {
 protected:
  // A demo program folder is written with a fixed last day. Every message is recorded as "kind:
  // text". Every password prompt increments prompts_ and takes the next answer. An empty queue
  // returns no value, which aborts the prompt.
  void SetUp() override {
    OrvSetupOptions options;
    options.Demo = true;
    options.DemoUntil = kUntil;
    CreateProgramFolder(folder_, options);
    form_ = std::make_unique<TOrvanelFORM>(dm_, folder_, [] { return std::nullopt; });
    form_->SetMessageHook([this](std::string_view kind, std::string_view text) {
      messages_.push_back(std::string(kind) + ": " + std::string(text));
    });
    form_->SetScriptedPasswords([this]() -> std::optional<std::string> {
      ++prompts_;
      if (answers_.empty()) return std::nullopt;
      std::string next = answers_.front();
      answers_.pop_front();
      return next;
    });
  }

  // The last demo day. The test below expects it shown as a Friday in the first grid row.
  static constexpr std::chrono::year_month_day kUntil{std::chrono::year{2024}, std::chrono::June,
                                                      std::chrono::day{14}};
  // dir_ must be declared before folder_, because folder_'s initializer calls dir_.File.
  rzv::testing::ScratchDir dir_;
  std::string folder_ = dir_.File("orv");
  // Declared after the base class's dm_, so the window is destroyed before the data module.
  std::unique_ptr<TOrvanelFORM> form_;
  // A single answer covers only the prompt that Start raises.
  std::deque<std::string> answers_{kInitialPassword};
  int prompts_ = 0;
  std::vector<std::string> messages_;
};

TEST_F(StartedFormTest, ShowsTheDemoLogNewestFirstAndTheWorkFile) {
  ASSERT_TRUE(form_->Start());
  form_->show();
  // The grid model applies dataset changes from the event loop, so events are processed before its
  // rows are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts_, 1);
  QAbstractItemModel* model = form_->LogGrid()->model();
  // The row count must equal the number of records DemoLog produces for the same last day.
  EXPECT_EQ(model->rowCount(), static_cast<int>(DemoLog(kUntil, 4).size()));
  // Date descending: the last demo day comes first; the grid's current row
  // is the log table's current record.
  EXPECT_EQ(model->data(model->index(0, 2)).toString(), QStringLiteral("6/14/2024"));
  EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("Friday"));
  EXPECT_EQ(form_->LogGrid()->currentIndex().row(), 0);
  EXPECT_TRUE(form_->WorkFileBox()->text().endsWith(QStringLiteral("ORVDataStore/ovn.rzv")));
  EXPECT_FALSE(form_->UserLabel()->text().isEmpty());
  EXPECT_TRUE(messages_.empty());

  // Choosing a row moves the log table there.
  form_->LogGrid()->setCurrentIndex(model->index(4, 0));
  // RecNo counts from 1, so grid row 4 is record 5.
  EXPECT_EQ(form_->Controller().LogTable().RecNo(), 5);

  form_->close();  // the frame's close button runs Exit
  EXPECT_TRUE(form_->Controller().Terminated());
}

// The Admin tab points the main database object at the administration
// database and back; the grid follows both reconnections.
TEST_F(StartedFormTest, TheGridFollowsTheAdminTabAndBack) {
  // The second answer is consumed when the Admin tab asks for a password.
  answers_.push_back(kInitialPassword);  // the Admin tab's prompt
  ASSERT_TRUE(form_->Start());
  form_->show();
  QCoreApplication::processEvents();
  const int rows = form_->LogGrid()->model()->rowCount();
  ASSERT_GT(rows, 0);
  // Index 2 is the Admin tab. Its prompt happens during the switch, which is why prompts_ already
  // reads 2 on the next line.
  form_->PageControl1()->setCurrentIndex(2);
  EXPECT_EQ(prompts_, 2);
  EXPECT_TRUE(form_->findChild<QWidget*>(QStringLiteral("AdminControls"))->isVisible());
  // Back on Chronology. Events are processed before the row count is read, so the model has
  // applied the reconnection.
  form_->PageControl1()->setCurrentIndex(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(form_->LogGrid()->model()->rowCount(), rows);
  EXPECT_FALSE(form_->Controller().Terminated());
}

// Without a data store: one "BAD CONFIGURATION" message, and the Admin tab
// offers "Create Location For me", which makes the store.
TEST_F(StartedFormTest, CreateLocationForMeFromTheAdminTab) {
  // Default options write the folder without the demo log. The test's own comment says this leaves
  // no data store.
  rzv::testing::ScratchDir bare_dir;
  const std::string bare = bare_dir.File("orv");
  CreateProgramFolder(bare, OrvSetupOptions{});
  // The fixture's window is destroyed first, so the new window is the only one on dm_.
  form_.reset();
  auto form = std::make_unique<TOrvanelFORM>(dm_, bare, [] { return std::nullopt; });
  form->SetMessageHook([this](std::string_view kind, std::string_view text) {
    messages_.push_back(std::string(kind) + ": " + std::string(text));
  });
  // Every prompt here gets the initial password, however many times it is asked.
  form->SetScriptedPasswords([] { return std::optional<std::string>(kInitialPassword); });
  ASSERT_TRUE(form->Start());
  form->show();
  ASSERT_EQ(messages_.size(), 1u);
  // rfind with position 0 returns 0 only when the message starts with the text, so this is a
  // prefix check.
  EXPECT_EQ(messages_[0].rfind("message: BAD CONFIGURATION:  Can not locate your data.", 0), 0u)
      << messages_[0];
  form->PageControl1()->setCurrentIndex(2);
  auto* create = form->findChild<QPushButton*>(QStringLiteral("CreateLocation"));
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(create->isVisible());
  QTest::mouseClick(create, Qt::LeftButton);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1],
            "message: A datastore has been created for you. NOTE THE FOLDER NAME. Please change "
            "your password and pass phrase");
  // The button must have created the store file under the bare folder.
  EXPECT_TRUE(std::filesystem::exists(bare + "/ORVDataStore/ovn.rzv"));
  form->close();
}

// With no answers, the first prompt aborts. Start returns false and the controller is already
// terminated.
TEST_F(StartedFormTest, AnAbortedPromptEndsTheProgramBeforeTheWindowShows) {
  answers_.clear();
  EXPECT_FALSE(form_->Start());
  EXPECT_EQ(prompts_, 1);
  EXPECT_TRUE(form_->Controller().Terminated());
}

// Finds the top-level menu by caption and then the item inside it. Returns nullptr if either is
// missing. The result is non-const so callers can trigger it.
QAction* MenuItem(QMainWindow& window, const QString& menu, const QString& item) {
  for (QAction* m : window.menuBar()->actions()) {
    if (m->text() != menu) continue;
    for (QAction* a : m->menu()->actions()) {
      if (a->text() == item) return a;
    }
  }
  return nullptr;
}

// "Save Desktop" ticked with the week view chosen: the next start comes up
// ticked, in the week view. One data module at a time, so each run has its
// own.
TEST(OrvanelFormRestartTest, SavedDesktopComesBackAtTheNextStart) {
  rzv::testing::ScratchDir dir;
  const std::string folder = dir.File("orv");
  OrvSetupOptions options;
  options.Demo = true;
  options.DemoUntil =
      std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::June, std::chrono::day{14}};
  CreateProgramFolder(folder, options);
  // Each run gets a fresh data module and window over the same folder. Any message fails the test.
  // An ASSERT inside the lambda leaves only that run.
  auto run = [&](const std::function<void(TOrvanelFORM&)>& body) {
    TDM1 dm;
    TOrvanelFORM form(dm, folder, [] { return std::nullopt; });
    form.SetMessageHook([](std::string_view kind, std::string_view text) {
      ADD_FAILURE() << kind << ": " << text;
    });
    form.SetScriptedPasswords([] { return std::optional<std::string>(kInitialPassword); });
    ASSERT_TRUE(form.Start());
    form.show();
    body(form);
    form.close();
  };
  // The default row height from the first run, before the week view changes it.
  int one_line = 0;
  run([&](TOrvanelFORM& form) {
    auto* save = form.findChild<QCheckBox*>(QStringLiteral("GetSettings"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isChecked());
    one_line = form.LogGrid()->verticalHeader()->defaultSectionSize();
    // The first item of the Sorting Order submenu is Date Time ASC, which sets SortOrder to 1.
    MenuItem(form, "Edit", "Sorting Order")->menu()->actions()[0]->trigger();  // Date Time ASC
    EXPECT_EQ(form.Controller().State().SortOrder, 1);
    // Week View switches SortOrder to 6 and makes each grid row more than four first-run row
    // heights tall.
    MenuItem(form, "View", "Week View")->trigger();
    EXPECT_EQ(form.Controller().State().SortOrder, 6);
    EXPECT_GT(form.LogGrid()->verticalHeader()->defaultSectionSize(), 4 * one_line);
    // The box is ticked while the week view is active, then the window closes.
    save->setChecked(true);
  });
  // The second start must show the box ticked, GridLines at 8, and the tall week-view rows again.
  run([&](TOrvanelFORM& form) {
    EXPECT_TRUE(form.findChild<QCheckBox*>(QStringLiteral("GetSettings"))->isChecked());
    EXPECT_EQ(form.Controller().State().GridLines, 8);
    EXPECT_GT(form.LogGrid()->verticalHeader()->defaultSectionSize(), 4 * one_line);
  });
}

}  // namespace
}  // namespace orv
