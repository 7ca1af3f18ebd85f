// TOrvanelFORM: Orvanel's main window (caption "Orvanel"). Thin widgets over
// OrvanelController: the page control with the tabs "Chronology",
// "Library", "Admin" and "Organization", the menus File, Edit, Reports,
// View and Help, the log grid (a QTableView over OrvDataSetTableModel on the
// log table), the information panel and the work-file box. Every decision
// is the controller's; the window forwards its events (creation,
// activation, tab change, close) and shows the controller's state.
//
// The window is the controller's prompt (TAddPassWordForm) and message sink
// (modal message boxes). Buttons and menu items whose handlers belong to
// features not built yet are present with their captions and disabled.
//
// Lifetime: the data module outlives the window. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/gui/caps_lock.h"
#include "app/startup/message_sink.h"
#include "app/startup/orvanel_controller.h"
#include "app/startup/prompt.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableView;
class QWidget;

namespace orv {

class OrvDataSetTableModel;
class TAddPassWordForm;

class TOrvanelFORM : public QMainWindow, private OrvPrompt, private OrvMessageSink {
  Q_OBJECT

 public:
  TOrvanelFORM(TDM1& dm, std::string program_folder,
               OrvCapsLockProbe caps_lock = CapsLockFromWindowingSystem);
  ~TOrvanelFORM() override;

  // The start-up (FormCreate). False when the program must end.
  bool Start();

  OrvanelController& Controller() { return controller_; }
  QTabWidget* PageControl1() const { return page_control_; }
  QTableView* LogGrid() const { return log_grid_; }
  OrvDataSetTableModel* LogModel() const { return log_model_.get(); }
  QLineEdit* WorkFileBox() const { return work_file_; }
  QWidget* InformationPanel() const { return info_panel_; }
  QLabel* WorkStationLabel() const { return work_station_; }
  QLabel* UserLabel() const { return user_name_; }

  // Automation of scripted runs (screenshots, the start check) and tests: a
  // source of passwords that answers each prompt instead of the user (the
  // prompt is still shown, filled and confirmed), a hook that sees every
  // prompt as it is shown, and a hook that takes messages, errors and
  // questions ("message", "error", "question"; questions are answered no)
  // instead of modal boxes.
  void SetScriptedPasswords(std::function<std::optional<std::string>()> source) {
    scripted_passwords_ = std::move(source);
  }
  void SetPromptShownHook(std::function<void(TAddPassWordForm&)> hook) {
    prompt_shown_ = std::move(hook);
  }
  using MessageHook = std::function<void(std::string_view kind, std::string_view text)>;
  void SetMessageHook(MessageHook hook) { message_hook_ = std::move(hook); }

  // Menu View: 1 line per grid row (day view) or 8 (week view).
  void SetGridLines(int lines);
  // Shows the controller's state: information panel, work file, tabs.
  void ShowState();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // OrvPrompt
  OrvPromptAnswer AskPassword(std::string_view caption) override;
  bool AskQuestion(std::string_view question) override;
  // OrvMessageSink
  void ShowMessage(std::string_view text) override;
  void ShowError(std::string_view text) override;

  QWidget* BuildChronologyTab();
  QWidget* BuildLibraryTab();
  QWidget* BuildAdminTab();
  QWidget* BuildOrganizationTab();
  void BuildMenus();
  QAction* AddItem(QMenu* menu, const QString& caption, std::function<void()> handler = {});
  QPushButton* AddButton(QWidget* parent, const QString& caption,
                         std::function<void()> handler = {});
  // Runs a handler, showing what it raises in the error box.
  void Guarded(const std::function<void()>& handler);
  void PageControl1Change(int index);
  void ExitClick();
  void PictureClick();
  void FollowCurrentRow(int row);
  void EndProgram();

  OrvCapsLockProbe caps_lock_;
  OrvanelController controller_;
  std::function<std::optional<std::string>()> scripted_passwords_;
  std::function<void(TAddPassWordForm&)> prompt_shown_;
  MessageHook message_hook_;
  bool ending_ = false;
  bool following_ = false;

  QTabWidget* page_control_ = nullptr;
  QTableView* log_grid_ = nullptr;
  std::unique_ptr<OrvDataSetTableModel> log_model_;
  QLineEdit* filter_line_ = nullptr;
  QLineEdit* work_file_ = nullptr;
  QWidget* info_panel_ = nullptr;
  QLabel* work_station_ = nullptr;
  QLabel* user_name_ = nullptr;
  QLabel* active_library_ = nullptr;
  QCheckBox* save_desktop_ = nullptr;
  QWidget* admin_controls_ = nullptr;
  QLabel* admin_missing_ = nullptr;
  QPushButton* create_location_ = nullptr;
  std::vector<QPushButton*> library_operations_;
  int grid_lines_ = 1;
};

}  // namespace orv
