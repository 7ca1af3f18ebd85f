// OrvMessageSink: where the controller's messages go. ShowMessage is a plain
// modal message box with one of the application's texts; ShowError is the
// error box that reports a failure (an engine error, a file that cannot be
// copied). The controller reports each failure once and never from a loop
// that the box's closing could start again.
#pragma once

#include <string_view>

namespace orv {

class OrvMessageSink {
 public:
  virtual ~OrvMessageSink() = default;
  virtual void ShowMessage(std::string_view text) = 0;
  virtual void ShowError(std::string_view text) = 0;
};

}  // namespace orv
