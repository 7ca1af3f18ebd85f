// Scripted runs of the program, for the start check of CI and for the
// screenshots of the documentation. Interactive use takes none of these
// options.
//
//   --password-stdin  every password prompt is answered with the next line
//                     of standard input (the prompt is still shown, filled
//                     and confirmed; no line left aborts it); messages go to
//                     standard error instead of modal boxes.
//   --probe           after start-up, prints the caption of the visible main
//                     window, its tabs and the log grid's row count, then
//                     closes the window (which runs Exit).
//   --grab DIR        after start-up, writes PNG pictures of a few states
//                     into DIR (the password prompt, the log in day and
//                     week view), then closes the window.
#pragma once

#include <QStringList>
#include <string>

namespace orv {

class TOrvanelFORM;

struct OrvScriptedRun {
  bool password_stdin = false;
  bool probe = false;
  std::string grab_dir;

  bool Active() const { return password_stdin || probe || !grab_dir.empty(); }
};

// Reads the options above; false (error set) for an unknown option or a
// missing folder.
bool ParseScriptedRun(const QStringList& arguments, OrvScriptedRun& run, std::string& error);

// Wires the options into the window before its start-up.
void PrepareScriptedRun(TOrvanelFORM& form, const OrvScriptedRun& run);
// Schedules the probe or the pictures once the window is shown.
void ScheduleScriptedRun(TOrvanelFORM& form, const OrvScriptedRun& run);

}  // namespace orv
