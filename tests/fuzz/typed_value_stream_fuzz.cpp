// The typed-value and field-definition stream readers on hostile bytes.
//
// Input: byte 0 picks the reader (a run of typed values, one field
// definition, a field list); the rest is the stream. Whatever reads must
// write back to bytes that read again to the same value and write back
// identically.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/table/records/field_def.h"
#include "engine/table/records/metadata_stream.h"
#include "engine/table/values/variant.h"

namespace {

std::vector<uint8_t> Image(const rzv::RzvVariant& v) {
  std::vector<uint8_t> out;
  v.WriteToStream(out);
  return out;
}

template <typename Def>
std::vector<uint8_t> Image(const Def& def) {
  std::vector<uint8_t> out;
  rzv::RzvMetadataWriter writer(&out);
  def.Write(writer);
  return out;
}

void TypedValues(std::span<const uint8_t> stream) {
  size_t position = 0;
  while (position < stream.size()) {
    rzv::RzvVariant v;
    const size_t before = position;
    try {
      v.ReadFromStream(stream, position);
    } catch (const rzv::RzvException&) {
      if (position != before) __builtin_trap();  // a failed read does not advance
      return;
    }
    if (position <= before || position > stream.size()) __builtin_trap();
    const std::vector<uint8_t> image = Image(v);
    rzv::RzvVariant again;
    size_t at = 0;
    again.ReadFromStream(image, at);
    if (at != image.size() || !(again == v) || Image(again) != image) __builtin_trap();
  }
}

// One RzvFieldDef or a whole RzvFieldDefs list.
template <typename Def>
void Definitions(std::span<const uint8_t> stream) {
  Def def;
  rzv::RzvMetadataReader in(stream);
  try {
    def.Read(in);
  } catch (const rzv::RzvException&) {
    return;
  }
  const std::vector<uint8_t> image = Image(def);
  Def again;
  rzv::RzvMetadataReader back(image);
  again.Read(back);
  if (back.Remaining() != 0 || Image(again) != image) __builtin_trap();
  try {
    again.Validate();
  } catch (const rzv::RzvException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> stream(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      TypedValues(stream);
      break;
    case 1:
      Definitions<rzv::RzvFieldDef>(stream);
      break;
    default:
      Definitions<rzv::RzvFieldDefs>(stream);
      break;
  }
  return 0;
}
