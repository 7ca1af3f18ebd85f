// Orvanel's program entry: the application object with the title
// "Orvanel", the data module first, then the main window, whose start-up
// runs before it is shown; the event loop until the window closes.
#include <QApplication>
#include <filesystem>
#include <iostream>

#include "app/data_module/data_module.h"
#include "app/gui/orvanel_form.h"
#include "app/gui/scripted_run.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvanel"));

  orv::OrvScriptedRun run;
  std::string error;
  if (!orv::ParseScriptedRun(QApplication::arguments(), run, error)) {
    std::cerr << "orvanel: " << error << "\n";
    return 2;
  }

  orv::TDM1 dm;
  // The program folder is the current directory at start.
  orv::TOrvanelFORM form(dm, std::filesystem::current_path().string());
  orv::PrepareScriptedRun(form, run);
  if (!form.Start()) return 0;
  form.show();
  orv::ScheduleScriptedRun(form, run);
  return QApplication::exec();
}
