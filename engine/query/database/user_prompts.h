// RzvUserPrompts: what the database objects would ask or show the user in
// a window: the password dialog, the repair question, warnings and the
// wait window of long work. This engine has no GUI; an application that
// has one installs a handler with RzvSetUserPrompts.
//
// A prompt is used only where no event handler answers (OnPassword,
// OnNeedRepair, Before/After/progress events of a rebuild or copy) and
// SilentMode is off. Without an installed handler every question is
// answered as SilentMode answers it: no password, no repair, no abort.
//
// Called from the thread that calls the database objects.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rzv {

class RzvUserPrompts {
 public:
  virtual ~RzvUserPrompts() = default;

  // The password was refused while opening. Caption "Database
  // authentication", label "Password:", a masked edit, OK and Cancel:
  // true (OK) with the typed password, which the open tries next.
  virtual bool AskPassword(std::string_view database_name, std::string& password) {
    (void)database_name;
    (void)password;
    return false;
  }
  // A question with Yes and No ("Database file was not correctly closed
  // last time. Do you want to repair it?"): true for Yes.
  virtual bool AskYesNo(std::string_view question) {
    (void)question;
    return false;
  }
  // A warning with OK (the log of a repair made while opening).
  virtual void ShowWarning(std::string_view text) { (void)text; }
  // The wait window: caption "Please Wait...", the message, a bar at 0 of
  // 100, buttons "Abort" and "Background Mode". WaitProgress moves the
  // bar and returns false once Abort was pressed.
  virtual void BeginWait(std::string_view caption, std::string_view message) {
    (void)caption;
    (void)message;
  }
  virtual bool WaitProgress(int percent_done) {
    (void)percent_done;
    return true;
  }
  virtual void EndWait() {}
};

// Installs prompts (null removes them; not owned) and returns the previous
// handler.
RzvUserPrompts* RzvSetUserPrompts(RzvUserPrompts* prompts);
// The installed handler, or null.
RzvUserPrompts* RzvCurrentUserPrompts();

// For one long operation of sender: a wait window stands in for each of its
// Before / progress / After events that has no handler, when prompts are
// installed and the operation is not silent. The events are back as they
// were when the scope ends.
template <typename Sender>
class RzvWaitWindowScope {
 public:
  using Notify = std::function<void(Sender&)>;
  using Progress = std::function<void(Sender&, int, bool&)>;

  RzvWaitWindowScope(Notify& before, Progress& progress, Notify& after, bool silent,
                     std::string_view message)
      : before_(before), progress_(progress), after_(after) {
    RzvUserPrompts* prompts = RzvCurrentUserPrompts();
    if (silent || !prompts) return;
    const std::string text(message);
    if (!before_) {
      before_ = [prompts, text](Sender&) { prompts->BeginWait("Please Wait...", text); };
      own_before_ = true;
    }
    if (!progress_) {
      progress_ = [prompts](Sender&, int percent, bool& go_on) {
        go_on = prompts->WaitProgress(percent);
      };
      own_progress_ = true;
    }
    if (!after_) {
      after_ = [prompts](Sender&) { prompts->EndWait(); };
      own_after_ = true;
    }
  }
  ~RzvWaitWindowScope() {
    if (own_before_) before_ = nullptr;
    if (own_progress_) progress_ = nullptr;
    if (own_after_) after_ = nullptr;
  }
  RzvWaitWindowScope(const RzvWaitWindowScope&) = delete;
  RzvWaitWindowScope& operator=(const RzvWaitWindowScope&) = delete;

 private:
  Notify& before_;
  Progress& progress_;
  Notify& after_;
  bool own_before_ = false;
  bool own_progress_ = false;
  bool own_after_ = false;
};

}  // namespace rzv
