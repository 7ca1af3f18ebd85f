/*
 * Builds the main window's widgets and menus, binds the log grid to a table model over the
 * controller's log table, and passes window events to the controller. The window also answers the
 * controller's password prompts, questions and messages. Each handler runs through Guarded, so an
 * exception from the controller becomes an error box instead of leaving the slot. The grid
 * selection and the dataset cursor follow each other, and the following_ flag stops each side from
 * echoing the other's change. Start must run once after construction, before the window relies on
 * the controller's state.
 */
#include "app/gui/orvanel_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/gui/about_box.h"
#include "app/gui/add_password_form.h"
#include "app/gui/ansi_text.h"
#include "app/gui/dataset_table_model.h"
#include "app/gui/field_text.h"

namespace orv {
namespace {

// The log grid's columns: title and field.
struct LogColumn {
  const char* title;
  // Name of the log table field shown in this column; the constructor looks it up with FieldObject
  // once per column.
  const char* field;
  int width;  // characters
};
// The entry order is the grid's column order. Entry 7 ("Subject Area") is the column
// BuildChronologyTab stretches, so that index must change if entries move.
constexpr LogColumn kLogColumns[] = {
    {"#", "TAG1", 3},          {"Day", "DAYNAME", 10},
    {"Date", "DAYDATE", 10},   {"From", "TIMEFROM", 8},
    {"To", "TIMETO", 8},       {"Group", "GROUP", 14},
    {"Category", "CAT", 14},   {"Subject Area", "NOTEDDAY", 40},
    {"Hr.Mn", "WEEKHOURS", 6}, {"Lib", "LibraryOut", 5},
};

// Edit, Sorting Order: caption and order code.
struct SortItem {
  const char* caption;
  int code;
};
// Each code goes unchanged to controller_.SetSortOrder. The View menu's Week View uses code 6
// directly, which is "Date Time DSC" here.
constexpr SortItem kSortItems[] = {
    {"Date Time ASC", 1},     {"Category", 2},      {"Group", 3},
    {"Week Day", 4},          {"Natural Order", 5}, {"Date Time DSC", 6},
    {"Natural Order DSC", 7}, {"By Week", 10},
};

// Turns the controller's ANSI text into a QString; every controller string the window shows passes
// through here.
QString Q(std::string_view text) {
  return FromAnsi(text);
}

}  // namespace

// The window is passed to the controller twice, once as its prompt and once as its message sink,
// through the two private bases. caps_lock_ is declared before controller_, so it is initialized
// first.
TOrvanelFORM::TOrvanelFORM(TDM1& dm, std::string program_folder, OrvCapsLockProbe caps_lock)
    : caps_lock_(std::move(caps_lock)), controller_(dm, *this, *this, std::move(program_folder)) {
  setObjectName(QStringLiteral("OrvanelFORM"));
  setWindowTitle(QStringLiteral("Orvanel"));

  std::vector<OrvGridColumn> columns;
  OrvTable& log = controller_.LogTable();
  for (const LogColumn& c : kLogColumns) {
    // The lookup happens once per column. The lambda keeps the pointer, so formatting a cell does
    // not search the table again.
    const OrvFieldObject* object = log.FieldObject(c.field);
    columns.push_back({QString::fromLatin1(c.title), c.field,
                       [object](const rzv::RzvField& f) { return FieldText(f, object); }});
  }
  // The model must exist before BuildChronologyTab runs, because that method hands
  // log_model_.get() to the grid.
  log_model_ = std::make_unique<OrvDataSetTableModel>(log, std::move(columns));

  page_control_ = new QTabWidget(this);
  page_control_->setObjectName(QStringLiteral("PageControl1"));
  page_control_->addTab(BuildChronologyTab(), QStringLiteral("Chronology"));
  page_control_->addTab(BuildLibraryTab(), QStringLiteral("Library"));
  page_control_->addTab(BuildAdminTab(), QStringLiteral("Admin"));
  page_control_->addTab(BuildOrganizationTab(), QStringLiteral("Organization"));
  setCentralWidget(page_control_);
  connect(page_control_, &QTabWidget::currentChanged, this,
          [this](int index) { PageControl1Change(index); });
  BuildMenus();
  resize(1100, 680);
}

// The grid is a child widget, and the QMainWindow base destructor deletes it after log_model_ is
// already destroyed. Detaching here means the view never holds a dead model.
TOrvanelFORM::~TOrvanelFORM() {
  // The view lets go of the model before the model stops following the
  // log table.
  if (log_grid_) log_grid_->setModel(nullptr);
}

// An empty handler gives a disabled item. Otherwise each trigger runs the copied handler through
// Guarded.
QAction* TOrvanelFORM::AddItem(QMenu* menu, const QString& caption, std::function<void()> handler) {
  QAction* action = menu->addAction(caption);
  if (handler) {
    connect(action, &QAction::triggered, this, [this, handler] { Guarded(handler); });
  } else {
    action->setEnabled(false);
  }
  return action;
}

// Same rule as AddItem: without a handler the button is created disabled. The parent takes
// ownership of the button.
QPushButton* TOrvanelFORM::AddButton(QWidget* parent, const QString& caption,
                                     std::function<void()> handler) {
  auto* button = new QPushButton(caption, parent);
  if (handler) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded(handler); });
  } else {
    button->setEnabled(false);
  }
  return button;
}

void TOrvanelFORM::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  AddItem(file, QStringLiteral("Automated Tasks"));
  AddItem(file, QStringLiteral("Compact Data"));
  file->addSeparator();
  AddItem(file, QStringLiteral("Exit"), [this] { ExitClick(); });

  QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
  QMenu* sorting = edit->addMenu(QStringLiteral("Sorting Order"));
  for (const SortItem& item : kSortItems) {
    // Each menu item captures its own code by value.
    const int code = item.code;
    AddItem(sorting, QString::fromLatin1(item.caption),
            [this, code] { controller_.SetSortOrder(code); });
  }
  QMenu* filter = edit->addMenu(QStringLiteral("Filter View"));
  // These items, "Clear Fitlers" and the Reports items get no handler, so they appear disabled.
  for (const char* caption : {"Date", "Group", "Category", "This Week", "Bi-Weekly", "Month"}) {
    AddItem(filter, QString::fromLatin1(caption));
  }
  AddItem(edit, QStringLiteral("Clear Fitlers"));

  QMenu* reports = menuBar()->addMenu(QStringLiteral("Reports"));
  for (const char* caption : {"Week Listing", "Selected Day", "Week Detail"}) {
    AddItem(reports, QString::fromLatin1(caption));
  }

  QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
  // Day View only changes the row height; it leaves the sort order as it is.
  AddItem(view, QStringLiteral("Day View"), [this] { SetGridLines(1); });
  AddItem(view, QStringLiteral("Week View"), [this] {
    SetGridLines(8);
    controller_.SetSortOrder(6);
    // After switching to descending date order, the cursor moves to the first record in that
    // order, but only while the log table is open.
    if (controller_.LogTable().Active()) controller_.LogTable().First();
  });

  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  AddItem(help, QStringLiteral("About"), [this] {
    // Modal About box; exec blocks until the user closes it.
    TAboutBox about(this);
    about.exec();
  });
}

// Lays out the find row, the log grid, the picture, the information panel, the work-file box, the
// button row and the active-library label. Of the buttons, only Exit has a handler.
QWidget* TOrvanelFORM::BuildChronologyTab() {
  auto* tab = new QWidget;
  tab->setObjectName(QStringLiteral("Chronology"));

  auto* top = new QHBoxLayout;
  filter_line_ = new QLineEdit(tab);
  filter_line_->setObjectName(QStringLiteral("FilterLine"));
  filter_line_->setReadOnly(true);
  top->addWidget(filter_line_, 2);
  top->addWidget(AddButton(tab, QStringLiteral("Toggle")));
  auto* find = new QLineEdit(tab);
  find->setObjectName(QStringLiteral("FindBox"));
  find->setPlaceholderText(QStringLiteral("Find"));
  top->addWidget(find, 1);
  for (const char* caption : {"Go", "Next", "Filter"}) {
    top->addWidget(AddButton(tab, QString::fromLatin1(caption)));
  }

  log_grid_ = new QTableView(tab);
  log_grid_->setObjectName(QStringLiteral("LogGrid"));
  log_grid_->setModel(log_model_.get());
  log_grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  log_grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  log_grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  log_grid_->setAlternatingRowColors(true);
  // Width per column is the pixel width of that many 'n' characters plus 16. For "#" with width 3,
  // that is the width of "nnn" plus 16.
  const QFontMetrics metrics(log_grid_->font());
  for (int i = 0; i < static_cast<int>(std::size(kLogColumns)); ++i) {
    const QString sample(kLogColumns[i].width, QLatin1Char('n'));
    log_grid_->setColumnWidth(i, metrics.horizontalAdvance(sample) + 16);
  }
  // Column 7 ("Subject Area") takes whatever width the other columns leave.
  log_grid_->horizontalHeader()->setSectionResizeMode(7, QHeaderView::Stretch);
  // A selection made by the user moves the dataset's cursor. While FollowCurrentRow is setting the
  // index itself, following_ is true and this slot returns, so no move is sent back to the model.
  connect(log_grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (following_ || !current.isValid()) return;
            Guarded([&] { log_model_->MoveSourceTo(current.row()); });
          });
  // When the model reports that the cursor moved, the grid selects that row.
  connect(log_model_.get(), &OrvDataSetTableModel::CurrentRowChanged, this,
          [this](int row) { FollowCurrentRow(row); });
  // A reset clears the selection, so the grid selects the model's current row again.
  connect(log_model_.get(), &QAbstractItemModel::modelReset, this,
          [this] { FollowCurrentRow(log_model_->CurrentRow()); });

  // The picture toggles the information panel and the work-file box.
  auto* picture = new QToolButton(tab);
  picture->setObjectName(QStringLiteral("Picture"));
  picture->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  picture->setAutoRaise(true);
  connect(picture, &QToolButton::clicked, this, [this] { PictureClick(); });

  info_panel_ = new QWidget(tab);
  info_panel_->setObjectName(QStringLiteral("InformationPanel"));
  auto* info = new QHBoxLayout(info_panel_);
  info->setContentsMargins(0, 0, 0, 0);
  info->addWidget(new QLabel(QStringLiteral("Work Station:"), info_panel_));
  work_station_ = new QLabel(info_panel_);
  work_station_->setObjectName(QStringLiteral("WorkStation"));
  info->addWidget(work_station_);
  info->addSpacing(12);
  user_name_ = new QLabel(info_panel_);
  user_name_->setObjectName(QStringLiteral("UserName"));
  info->addWidget(user_name_);

  work_file_ = new QLineEdit(tab);
  work_file_->setObjectName(QStringLiteral("WorkFile"));
  work_file_->setReadOnly(true);

  auto* middle = new QHBoxLayout;
  middle->addWidget(picture);
  middle->addWidget(info_panel_);
  middle->addWidget(work_file_, 1);

  auto* buttons = new QHBoxLayout;
  for (const char* caption : {"New Day", "Save", "Delete", "Split Day", "Edit Subject"}) {
    buttons->addWidget(AddButton(tab, QString::fromLatin1(caption)));
  }
  buttons->addWidget(AddButton(tab, QStringLiteral("Exit"), [this] { ExitClick(); }));
  // Each toggle is passed to the controller. Start sets the stored value with signals blocked, so
  // loading the setting does not write it back.
  save_desktop_ = new QCheckBox(QStringLiteral("Save Desktop"), tab);
  save_desktop_->setObjectName(QStringLiteral("GetSettings"));
  connect(save_desktop_, &QCheckBox::toggled, this,
          [this](bool on) { controller_.SetSaveDesktop(on); });
  buttons->addWidget(save_desktop_);
  buttons->addStretch();
  for (const char* caption : {"Show All", "Auto Task", "Quick Source"}) {
    buttons->addWidget(AddButton(tab, QString::fromLatin1(caption)));
  }
  // ShowState sets its text and hides it while the text is empty.
  active_library_ = new QLabel(tab);
  active_library_->setObjectName(QStringLiteral("ActiveLibrary"));

  auto* layout = new QVBoxLayout(tab);
  layout->addLayout(top);
  layout->addWidget(log_grid_, 1);
  layout->addLayout(middle);
  layout->addLayout(buttons);
  layout->addWidget(active_library_);
  return tab;
}

// The operation buttons are kept in library_operations_ so ShowState can set their enabled state
// together from the controller's view.
QWidget* TOrvanelFORM::BuildLibraryTab() {
  auto* tab = new QWidget;
  tab->setObjectName(QStringLiteral("Library"));
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(new QLabel(QStringLiteral("Current Library"), tab));
  auto* operations = new QGroupBox(QStringLiteral("LIBRARY OPERATIONS"), tab);
  auto* buttons = new QVBoxLayout(operations);
  for (const char* caption : {"Export To Library", "Import From Library", "Create New Library",
                              "Change Library Password"}) {
    QPushButton* b = AddButton(operations, QString::fromLatin1(caption));
    library_operations_.push_back(b);
    buttons->addWidget(b);
  }
  layout->addWidget(operations);
  layout->addStretch();
  return tab;
}

// The "missing" label and the admin controls are shown alternately by ShowState. Both the controls
// and the create button start hidden until ShowState runs.
QWidget* TOrvanelFORM::BuildAdminTab() {
  auto* tab = new QWidget;
  tab->setObjectName(QStringLiteral("Admin"));
  auto* layout = new QVBoxLayout(tab);
  admin_missing_ = new QLabel(QStringLiteral("Can Not Locate Configuration Files"), tab);
  layout->addWidget(admin_missing_);
  admin_controls_ = new QWidget(tab);
  admin_controls_->setObjectName(QStringLiteral("AdminControls"));
  auto* admin = new QHBoxLayout(admin_controls_);
  for (const char* caption : {"Compact/Repair", "Save", "Change Password", "Auto Backup"}) {
    admin->addWidget(AddButton(admin_controls_, QString::fromLatin1(caption)));
  }
  admin->addStretch();
  admin_controls_->setVisible(false);
  layout->addWidget(admin_controls_);
  // After creating the data store, ShowState runs so the admin and library widgets reflect the new
  // state.
  create_location_ = AddButton(tab, QStringLiteral("Create Location For me"), [this] {
    controller_.CreateDataStore();
    ShowState();
  });
  create_location_->setObjectName(QStringLiteral("CreateLocation"));
  create_location_->setVisible(false);
  layout->addWidget(create_location_, 0, Qt::AlignLeft);
  layout->addStretch();
  return tab;
}

// Every button on this tab has no handler, so all of them are disabled.
QWidget* TOrvanelFORM::BuildOrganizationTab() {
  auto* tab = new QWidget;
  tab->setObjectName(QStringLiteral("Organization"));
  auto* layout = new QVBoxLayout(tab);
  auto* reorganization = new QGroupBox(QStringLiteral("Re-Organization Filtering"), tab);
  auto* r = new QHBoxLayout(reorganization);
  for (const char* caption : {"Preview", "Make Change", "Clear Conditions"}) {
    r->addWidget(AddButton(reorganization, QString::fromLatin1(caption)));
  }
  auto* exports = new QGroupBox(QStringLiteral("Exports and Imports"), tab);
  auto* e = new QHBoxLayout(exports);
  for (const char* caption : {"Exported", "Imported"}) {
    e->addWidget(AddButton(exports, QString::fromLatin1(caption)));
  }
  layout->addWidget(reorganization);
  layout->addWidget(exports);
  layout->addStretch();
  return tab;
}

// Returns false, without touching any widget, when FormCreate fails or the controller has
// terminated; the caller must then end the program. The controller's state is read only after
// FormCreate has run.
bool TOrvanelFORM::Start() {
  const bool running = controller_.FormCreate();
  if (!running || controller_.Terminated()) return false;
  {
    // The blocker lasts only for this block, so setChecked does not emit toggled and call
    // SetSaveDesktop.
    const QSignalBlocker block(save_desktop_);
    save_desktop_->setChecked(controller_.State().SaveDesktop);
  }
  SetGridLines(controller_.State().GridLines);
  controller_.FormActivate();
  ShowState();
  return true;
}

// The work-file box shows WorkFileText, or DataStorePath when WorkFileText is empty. The admin
// controls and the "missing" label are never visible together.
void TOrvanelFORM::ShowState() {
  const OrvProgramState& state = controller_.State();
  work_station_->setText(Q(state.WorkStation));
  user_name_->setText(Q(state.UserName));
  const OrvTabView& view = controller_.TabView();
  work_file_->setText(Q(view.WorkFileText.empty() ? state.DataStorePath : view.WorkFileText));
  const bool admin = view.AdminControlsShown;
  admin_controls_->setVisible(admin);
  admin_missing_->setVisible(!admin);
  create_location_->setVisible(view.CreateLocationShown);
  for (QPushButton* b : library_operations_) b->setEnabled(view.LibraryOperationsEnabled);
  active_library_->setText(Q(view.ActiveLibraryLabel));
  active_library_->setVisible(!view.ActiveLibraryLabel.empty());
}

// Any value other than 8 becomes 1, so SetGridLines(3) gives the day view. Row height is lines
// times the font's line spacing plus 6. With a line spacing of 16, the week view's rows are 8 * 16
// + 6 = 134 pixels.
void TOrvanelFORM::SetGridLines(int lines) {
  grid_lines_ = lines == 8 ? 8 : 1;
  controller_.SetGridLines(grid_lines_);
  // One line per row cuts a long note at the column's edge; the week view
  // wraps it over its lines.
  log_grid_->setWordWrap(grid_lines_ > 1);
  const int line = QFontMetrics(log_grid_->font()).lineSpacing();
  log_grid_->verticalHeader()->setDefaultSectionSize(grid_lines_ * line + 6);
}

// Returns without effect before the grid exists. A row below 0 clears the selection instead of
// picking a row.
void TOrvanelFORM::FollowCurrentRow(int row) {
  if (!log_grid_ || !log_grid_->selectionModel()) return;
  // following_ stays true while the index is set, so the grid's currentRowChanged slot ignores
  // this change.
  following_ = true;
  if (row >= 0) {
    const QModelIndex index = log_model_->index(row, 0);
    log_grid_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    log_grid_->scrollTo(index);
  } else {
    log_grid_->selectionModel()->clearSelection();
  }
  following_ = false;
}

// The controller may terminate during a tab change, for example when a prompt is aborted. In that
// case the program ends and the widgets are not refreshed.
void TOrvanelFORM::PageControl1Change(int index) {
  Guarded([&] { controller_.PageControl1Change(index); });
  if (controller_.Terminated()) {
    EndProgram();
    return;
  }
  ShowState();
}

// The work-file box takes the panel's new visibility.
void TOrvanelFORM::PictureClick() {
  const bool shown = !info_panel_->isVisible();
  info_panel_->setVisible(shown);
  work_file_->setVisible(shown);
}

// The controller handles Exit first, then the window closes.
void TOrvanelFORM::ExitClick() {
  controller_.ExitClick();
  EndProgram();
}

// ending_ makes any later call return at once. close() leads to closeEvent, which runs FormClose.
void TOrvanelFORM::EndProgram() {
  if (ending_) return;
  ending_ = true;
  close();
  // The event loop may not run yet (a prompt aborted during a tab change
  // before exec); quit once it does.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// Acts only when the window becomes active, and only while the program is neither ending nor
// terminated. ShowState still runs when FormActivate raises, because Guarded has already shown the
// error.
void TOrvanelFORM::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !ending_ &&
      !controller_.Terminated()) {
    Guarded([this] { controller_.FormActivate(); });
    ShowState();
  }
}

// The close is accepted even when FormClose raises. Setting ending_ stops later activation events
// from calling FormActivate.
void TOrvanelFORM::closeEvent(QCloseEvent* event) {
  // The frame's close button runs Exit, so a pending edit is saved.
  Guarded([this] { controller_.FormClose(); });
  ending_ = true;
  event->accept();
}

// Only std::exception and types derived from it are caught; anything else propagates. Errors go
// through ShowError, so a message hook sees them too.
void TOrvanelFORM::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

// The prompt has a parent only once the window is visible. When the scripted source has no answer,
// the prompt aborts without being shown.
OrvPromptAnswer TOrvanelFORM::AskPassword(std::string_view caption) {
  TAddPassWordForm form(isVisible() ? this : nullptr, caps_lock_);
  form.SetPromptCaption(Q(caption));
  std::optional<std::string> scripted;
  if (scripted_passwords_) {
    scripted = scripted_passwords_();
    if (!scripted) return {kPromptAbort, {}};
  }
  if (scripted || prompt_shown_) {
    // The zero-delay timer fires inside exec's event loop, with the form already shown. It fills
    // the password first, then calls the hook, so the hook sees the filled prompt. After that a
    // scripted answer is confirmed. Capturing by reference holds because exec blocks in this scope
    // and the timer belongs to the form.
    QTimer::singleShot(0, &form, [&] {
      if (scripted) form.PasswordBox()->setText(FromAnsi(*scripted));
      if (prompt_shown_) prompt_shown_(form);
      if (scripted) form.done(TAddPassWordForm::kOkResult);
    });
  }
  const int result = form.exec();
  if (result != TAddPassWordForm::kOkResult) return {kPromptAbort, {}};
  // The entered text is converted to ANSI before it goes back to the controller.
  return {kPromptOk, ToAnsi(form.EnteredPassword())};
}

// With a message hook set, every question is answered no and no box appears.
bool TOrvanelFORM::AskQuestion(std::string_view question) {
  if (message_hook_) {
    message_hook_("question", question);
    return false;
  }
  return QMessageBox::question(isVisible() ? this : nullptr, QStringLiteral("Orvanel"),
                               Q(question)) == QMessageBox::Yes;
}

void TOrvanelFORM::ShowMessage(std::string_view text) {
  if (message_hook_) {
    message_hook_("message", text);
    return;
  }
  QMessageBox::information(isVisible() ? this : nullptr, QStringLiteral("Orvanel"), Q(text));
}

void TOrvanelFORM::ShowError(std::string_view text) {
  if (message_hook_) {
    message_hook_("error", text);
    return;
  }
  QMessageBox::critical(isVisible() ? this : nullptr, QStringLiteral("Orvanel"), Q(text));
}

}  // namespace orv
