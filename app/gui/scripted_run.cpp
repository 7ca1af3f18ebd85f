/*
 * Handles the command-line options for scripted runs. ParseScriptedRun fills an OrvScriptedRun.
 * PrepareScriptedRun then installs the window's hooks before start-up: messages go to standard
 * error, passwords come from standard input, and the first password prompt is pictured. After the
 * window is shown, ScheduleScriptedRun waits kSettleMs and then either prints a probe of the main
 * window or writes pictures of it, and closes it.
 */
#include "app/gui/scripted_run.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <iostream>
#include <memory>
#include <string>

#include "app/gui/add_password_form.h"
#include "app/gui/orvanel_form.h"

namespace orv {
namespace {

// Pause after the window is shown, so a real display has laid it out.
constexpr int kSettleMs = 300;

// The widget is grabbed into a PNG named name inside dir. A failed write is reported on standard
// error and does not stop the run.
void Save(QWidget& widget, const std::string& dir, const char* name) {
  const QString path = QDir(QString::fromStdString(dir)).filePath(QString::fromLatin1(name));
  if (!widget.grab().save(path, "PNG"))
    std::cerr << "could not write " << path.toStdString() << "\n";
}

}  // namespace

// Index 0, the program name, is skipped. --grab consumes the next argument, so "--grab out" sets
// grab_dir to "out". A repeated --grab keeps the last folder. Parsing stops at the first unknown
// option.
bool ParseScriptedRun(const QStringList& arguments, OrvScriptedRun& run, std::string& error) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == QLatin1String("--password-stdin")) {
      run.password_stdin = true;
    } else if (a == QLatin1String("--probe")) {
      run.probe = true;
    } else if (a == QLatin1String("--grab")) {
      if (i + 1 >= arguments.size()) {
        error = "--grab needs a folder";
        return false;
      }
      run.grab_dir = arguments[++i].toStdString();
    } else {
      error = "unknown option " + a.toStdString();
      return false;
    }
  }
  return true;
}

void PrepareScriptedRun(TOrvanelFORM& form, const OrvScriptedRun& run) {
  // When no option is set, nothing is wired. Any active option sends messages, errors and
  // questions to standard error.
  if (!run.Active()) return;
  form.SetMessageHook([](std::string_view kind, std::string_view text) {
    std::cerr << kind << ": " << text << "\n";
  });
  if (run.password_stdin) {
    // Each prompt reads one line. At end of input the source returns nullopt, and AskPassword
    // aborts that prompt.
    form.SetScriptedPasswords([]() -> std::optional<std::string> {
      std::string line;
      if (!std::getline(std::cin, line)) return std::nullopt;
      return line;
    });
  }
  if (!run.grab_dir.empty()) {
    const std::string dir = run.grab_dir;
    // The flag is shared because the std::function holding the lambda can be copied. Only the
    // first prompt shown is pictured.
    auto grabbed = std::make_shared<bool>(false);
    form.SetPromptShownHook([dir, grabbed](TAddPassWordForm& prompt) {
      if (*grabbed) return;
      *grabbed = true;
      prompt.adjustSize();
      Save(prompt, dir, "password_prompt.png");
    });
  }
}

void ScheduleScriptedRun(TOrvanelFORM& form, const OrvScriptedRun& run) {
  if (run.probe) {
    QTimer::singleShot(kSettleMs, &form, [] {
      // The check looks for the window as any observer would: the visible
      // top-level main window.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* main = qobject_cast<QMainWindow*>(w);
        if (!main || !main->isVisible()) continue;
        std::cout << "caption: " << main->windowTitle().toStdString() << "\n";
        if (auto* tabs = main->findChild<QTabWidget*>()) {
          std::cout << "tabs:";
          for (int t = 0; t < tabs->count(); ++t) {
            std::cout << (t ? "|" : " ") << tabs->tabText(t).toStdString();
          }
          std::cout << "\n";
        }
        if (auto* grid = main->findChild<QTableView*>(QStringLiteral("LogGrid"))) {
          std::cout << "rows: " << grid->model()->rowCount() << "\n";
        }
        std::cout.flush();
        main->close();
      }
    });
  }
  if (!run.grab_dir.empty()) {
    const std::string dir = run.grab_dir;
    // The timer belongs to the form, so it cannot fire after the form is gone. The pictures switch
    // to the week view and back to the day view, and both switches also tell the controller.
    QTimer::singleShot(kSettleMs, &form, [&form, dir] {
      Save(form, dir, "main_window.png");
      form.SetGridLines(8);
      Save(form, dir, "week_view.png");
      form.SetGridLines(1);
      form.close();
    });
  }
}

}  // namespace orv
