// OrvPrompt: what the controller asks of the user. The window implements it
// with the password prompt TAddPassWordForm (caption "Enter Control
// Password", the caption box, "+" for every typed character, "CAPS lock key
// is on!") and with question boxes; tests implement it with scripted
// answers. Every call is modal: it returns once the user has answered.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// Modal results of the password prompt.
inline constexpr int kPromptAbort = 10;  // "Abort/Exit"
inline constexpr int kPromptOk = 100;    // "Ok"

struct OrvPromptAnswer {
  int ModalResult = kPromptAbort;
  std::string Text;  // the typed password; meaningful after "Ok" only
};

class OrvPrompt {
 public:
  virtual ~OrvPrompt() = default;
  // Shows the password prompt with caption in its caption box.
  virtual OrvPromptAnswer AskPassword(std::string_view caption) = 0;
  // A yes/no question; true for yes.
  virtual bool AskQuestion(std::string_view question) = 0;
};

}  // namespace orv
