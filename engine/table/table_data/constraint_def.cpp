/*
 * Serialises a table's constraint definition to the metadata stream and reads it back. Write first
 * checks the name lengths, then writes the type byte, the constraint's name and ObjectID, and the
 * owner, table and object IDs. After those come three length-prefixed names, the minimum and
 * maximum for a check constraint, and the column list for primary key and unique. Read consumes
 * the same fields in the same order and checks the type and every prefixed length. Primary key and
 * unique use an int32 stored length for their names; the other types use one byte.
 */
#include "engine/table/table_data/constraint_def.h"

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

bool WideNames(RzvConstraintType type) {
  return type == RzvConstraintType::kPrimary || type == RzvConstraintType::kUnique;
}

void CheckName(const std::string& name, size_t limit) {
  if (name.size() > limit) {
    throw RzvException::Format(30725, "Name is too long for a constraint definition: '%s'", name);
  }
}

// A name is written as (length + 1), then length, then its bytes. For example, "abc" in the narrow
// form becomes the bytes 4, 3, 'a', 'b', 'c'.
void WriteName(RzvMetadataWriter& out, const std::string& name, bool wide) {
  if (wide) {
    out.WriteLE<int32_t>(static_cast<int32_t>(name.size() + 1));
  } else {
    out.WriteLE<uint8_t>(static_cast<uint8_t>(name.size() + 1));
  }
  // The inner length is always one byte, which is why CheckNames must run before any name is
  // written.
  out.WriteLE<uint8_t>(static_cast<uint8_t>(name.size()));
  out.Write(name.data(), name.size());
}

std::string ReadName(RzvMetadataReader& in, bool wide) {
  const int64_t stored = wide ? in.ReadLE<int32_t>() : in.ReadLE<uint8_t>();
  // The stored length is checked against the bytes still unread before anything is allocated, so a
  // corrupt prefix raises instead of building a huge string.
  if (stored < 1 || static_cast<uint64_t>(stored) > in.Remaining()) {
    throw RzvException(30726, "Invalid constraint definition");
  }
  const uint8_t length = in.ReadLE<uint8_t>();
  // The two prefixes must agree: a stored value of 4 requires an inner length of 3.
  if (length + 1 != stored) throw RzvException(30726, "Invalid constraint definition");
  std::string name(length, '\0');
  in.Read(name.data(), length);
  return name;
}

}  // namespace

void RzvConstraintDef::CheckNames() const {
  // In the narrow form, (length + 1) must fit in one byte, which caps names at 254 characters. The
  // wide form is limited only by the one-byte inner length, which allows 255.
  const size_t limit = WideNames(type_) ? 255 : 254;
  // The constraint's own name and the column names have a single length byte, so they allow 255
  // characters in every type.
  CheckName(Name(), 255);
  CheckName(owner_name, limit);
  CheckName(table_name, limit);
  CheckName(object_name, limit);
  for (const RzvConstraintColumn& c : columns) CheckName(c.field_name, 255);
}

void RzvConstraintDef::Write(RzvMetadataWriter& out) const {
  CheckNames();
  const bool wide = WideNames(type_);
  out.WriteLE<uint8_t>(static_cast<uint8_t>(type_));
  out.WriteLE<uint8_t>(static_cast<uint8_t>(Name().size()));
  out.Write(Name().data(), Name().size());
  out.WriteLE<int32_t>(ObjectID());
  out.WriteLE<int32_t>(owner_id);
  out.WriteLE<int32_t>(table_id);
  out.WriteLE<int32_t>(object_id);
  WriteName(out, owner_name, wide);
  WriteName(out, table_name, wide);
  WriteName(out, object_name, wide);
  if (type_ == RzvConstraintType::kCheck) {
    minimum.Write(out);
    maximum.Write(out);
  }
  if (wide) {
    out.WriteLE<int32_t>(static_cast<int32_t>(columns.size()));
    for (const RzvConstraintColumn& c : columns) {
      out.WriteLE<int32_t>(c.field_id);
      WriteName(out, c.field_name, true);
    }
  }
}

std::unique_ptr<RzvConstraintDef> RzvConstraintDef::Read(RzvMetadataReader& in) {
  const uint8_t type = in.ReadLE<uint8_t>();
  // Only type bytes 0, 2, 3 and 4 are accepted, matching RzvConstraintType.
  if (type == 1 || type > 4) {
    throw RzvException::Format(30727, "Unknown Constraint Type: '%d'", int32_t{type});
  }
  auto def = std::make_unique<RzvConstraintDef>(static_cast<RzvConstraintType>(type));
  const bool wide = WideNames(def->type_);
  const uint8_t name_length = in.ReadLE<uint8_t>();
  std::string name(name_length, '\0');
  in.Read(name.data(), name_length);
  def->SetName(name);
  def->SetObjectID(in.ReadLE<int32_t>());
  def->owner_id = in.ReadLE<int32_t>();
  def->table_id = in.ReadLE<int32_t>();
  def->object_id = in.ReadLE<int32_t>();
  def->owner_name = ReadName(in, wide);
  def->table_name = ReadName(in, wide);
  def->object_name = ReadName(in, wide);
  if (def->type_ == RzvConstraintType::kCheck) {
    def->minimum.Read(in);
    def->maximum.Read(in);
  }
  if (wide) {
    const int32_t count = in.ReadLE<int32_t>();
    // Each column takes at least 9 bytes.
    if (count < 0 || static_cast<uint64_t>(count) > in.Remaining() / 9) {
      throw RzvException(30726, "Invalid constraint definition");
    }
    for (int32_t i = 0; i < count; ++i) {
      RzvConstraintColumn c;
      c.field_id = in.ReadLE<int32_t>();
      c.field_name = ReadName(in, true);
      def->columns.push_back(std::move(c));
    }
  }
  return def;
}

}  // namespace rzv
