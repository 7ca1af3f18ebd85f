// The two error kinds the dataset layer raises besides RzvException:
// RzvDatabaseError, a plain message for misuse of the objects (a name
// missing, an operation on an open database), and RzvEngineError, the
// refusal of a record operation as its cursor reported it by result code.
// Both are std::runtime_error, so a caller shows what() unchanged.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/storage/base/format.h"

namespace rzv {

class RzvCursor;

class RzvDatabaseError : public std::runtime_error {
 public:
  explicit RzvDatabaseError(const std::string& message) : std::runtime_error(message) {}
  template <typename... Args>
  static RzvDatabaseError Format(std::string_view tmpl, const Args&... args) {
    return RzvDatabaseError(RzvFormat(tmpl, {RzvFormatArg(args)...})
                                .value_or(std::string(tmpl) + " Arguments are invalid!"));
  }
};

// "Ruzuzuve Engine Error # " + code + " " + the code's text. For -8 the text
// is the message of the error the table layer raised, which keeps its own
// " - Native error: " suffix.
class RzvEngineError : public std::runtime_error {
 public:
  RzvEngineError(int32_t code, std::string_view detail = {});

  int32_t ErrorCode() const { return code_; }
  // The text of a result code, empty for a code without one.
  static std::string_view CodeText(int32_t code);

 private:
  int32_t code_;
};

// Raises the RzvEngineError of the cursor's last result code unless it is 0.
void RzvCheckCursorResult(const RzvCursor& cursor);

}  // namespace rzv
