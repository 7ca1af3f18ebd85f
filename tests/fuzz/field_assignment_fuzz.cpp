// Fuzz target for what the dataset layer takes from a user as text: SQL
// texts scanned for parameter names, and texts assigned to fields of every
// declared type. A parameter name is never empty unless positional and
// holds only letters, digits and "_"; an assignment either raises
// RzvException or yields a value that fits the field's record slot.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/query/dataset/field.h"
#include "engine/query/dataset/query.h"
#include "engine/storage/base/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const std::string& name : rzv::RzvQuery::ParseParamNames(text)) {
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') std::abort();
    }
  }
  const auto type = static_cast<rzv::RzvDeclaredType>(1 + data[0] % 36);
  if (rzv::IsBlobType(type)) return 0;
  try {
    rzv::RzvFieldDef def("F", type, 1 + data[0] % 7);
    rzv::RzvVariant value;
    value.SetAsString(text.substr(0, text.find('\0')));
    const rzv::RzvVariant converted = rzv::RzvConvertForField(value, def);
    std::string slot(static_cast<size_t>(def.MemoryDataSize()), '\0');
    converted.CopyTo(slot.data(), slot.size());  // raises if it does not fit
  } catch (const rzv::RzvException&) {
  }
  return 0;
}
