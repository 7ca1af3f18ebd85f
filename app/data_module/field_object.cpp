/*
 * Cuts text to Size bytes, so with Size 17 a 20-character group keeps its first 17.
 */
#include "app/data_module/field_object.h"

namespace orv {

std::string OrvFieldObject::FitText(std::string_view text) const {
  if (Size > 0 && text.size() > static_cast<size_t>(Size)) text = text.substr(0, Size);
  return std::string(text);
}

}  // namespace orv
