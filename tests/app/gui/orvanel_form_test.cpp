// The main window's frame: caption, tabs, menus with their items, the log
// grid's columns, the picture that toggles the information panel.
#include "app/gui/orvanel_form.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/gui/dataset_table_model.h"

namespace orv {
namespace {

using QStrings = std::vector<QString>;

QStrings ItemsOf(const QMenu* menu) {
  QStrings out;
  for (const QAction* a : menu->actions()) {
    if (!a->isSeparator()) out.push_back(a->text());
  }
  return out;
}

const QMenu* SubMenu(const QMenu* menu, const QString& caption) {
  for (const QAction* a : menu->actions()) {
    if (a->text() == caption) return a->menu();
  }
  return nullptr;
}

class OrvanelFormTest : public ::testing::Test {
 protected:
  TDM1 dm_;
};

TEST_F(OrvanelFormTest, CaptionTabsAndGridColumns) {
  TOrvanelFORM form(dm_, "/nowhere", [] { return std::nullopt; });
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Orvanel"));
  QTabWidget* tabs = form.PageControl1();
  ASSERT_EQ(tabs->count(), 4);
  QStrings captions;
  for (int i = 0; i < tabs->count(); ++i) captions.push_back(tabs->tabText(i));
  EXPECT_EQ(captions, (QStrings{"Chronology", "Library", "Admin", "Organization"}));
  EXPECT_EQ(tabs->currentIndex(), 0);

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

}  // namespace
}  // namespace orv
