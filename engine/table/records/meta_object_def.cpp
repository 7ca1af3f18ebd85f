/*
 * Sets an object's name only when it fits the one-byte persisted length, keeping the old name
 * otherwise.
 */
#include "engine/table/records/meta_object_def.h"

#include "engine/storage/base/exception.h"

namespace rzv {

void RzvMetaObjectDef::SetName(std::string_view name) {
  if (name.size() > kMaxNameLength) {
    throw RzvException::Format(30515, "Object name '%s' is longer than %d characters", name,
                               static_cast<int>(kMaxNameLength));
  }
  name_ = name;
}

}  // namespace rzv
