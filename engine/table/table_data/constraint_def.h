// Constraint definitions of a table, as the metadata file stores them: a
// type byte, then the common header (name length byte, name, ObjectID int32)
// and the type's own layout.
//
// not-null (3) and check (4):
//   owner id, table id, object id    3 × int32
//   owner, table and object names    each: uint8 (L + 1), uint8 L, L bytes
//   check only: minimum, maximum     typed-value stream format
// primary key (0) and unique (2):
//   owner id, table id, object id    3 × int32
//   owner, table and object names    each: int32 (L + 1), uint8 L, L bytes
//   column count int32; per column   field ObjectID int32, int32 (L + 1),
//                                    uint8 L, L bytes
// The object is the field for not-null and check, the index for primary key
// and unique. Names are at most 254 characters where (L + 1) is one byte and
// 255 otherwise; every length and count is checked against the bytes left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/records/meta_object_def.h"
#include "engine/table/records/metadata_stream.h"
#include "engine/table/values/variant.h"

namespace rzv {

enum class RzvConstraintType : uint8_t { kPrimary = 0, kUnique = 2, kNotNull = 3, kCheck = 4 };

struct RzvConstraintColumn {
  std::string field_name;
  int32_t field_id = -1;
};

class RzvConstraintDef : public RzvMetaObjectDef {
 public:
  explicit RzvConstraintDef(RzvConstraintType type) : type_(type) {}
  RzvConstraintType Type() const { return type_; }

  std::string owner_name;
  int32_t owner_id = -1;
  std::string table_name;
  int32_t table_id = -1;
  std::string object_name;  // the field or the index
  int32_t object_id = -1;
  std::vector<RzvConstraintColumn> columns;  // primary key and unique
  RzvVariant minimum;                        // check; null = no limit
  RzvVariant maximum;

  // Raises when a name does not fit its length field.
  void CheckNames() const;
  // Type byte and the layout above.
  void Write(RzvMetadataWriter& out) const;
  // Reads one definition, type byte included: "Unknown Constraint Type: '%d'"
  // for a type this engine does not store.
  static std::unique_ptr<RzvConstraintDef> Read(RzvMetadataReader& in);

 private:
  RzvConstraintType type_;
};

class RzvConstraintDefPrimary : public RzvConstraintDef {
 public:
  RzvConstraintDefPrimary() : RzvConstraintDef(RzvConstraintType::kPrimary) {}
};
class RzvConstraintDefUnique : public RzvConstraintDef {
 public:
  RzvConstraintDefUnique() : RzvConstraintDef(RzvConstraintType::kUnique) {}
};
class RzvConstraintDefNotNull : public RzvConstraintDef {
 public:
  RzvConstraintDefNotNull() : RzvConstraintDef(RzvConstraintType::kNotNull) {}
};
class RzvConstraintDefCheck : public RzvConstraintDef {
 public:
  RzvConstraintDefCheck() : RzvConstraintDef(RzvConstraintType::kCheck) {}
};

}  // namespace rzv
