// OrvTable: a table component of the data module: an engine table object
// that carries its layout (field and index definitions for creating the
// table, field objects for reading and writing it) and always filters
// without partial comparison, so a value such as "Dev*" in a filter text is
// matched literally and never selects "Development".
#pragma once

#include <string_view>
#include <vector>

#include "app/data_module/field_object.h"
#include "app/data_module/log_schema.h"
#include "engine/query/dataset/table.h"

namespace orv {

class OrvTable : public rzv::RzvTable {
 public:
  explicit OrvTable(const void* owner = nullptr);

  // Takes the table name, the definitions and the field objects of layout;
  // an empty layout (no fields) leaves definitions unstored.
  void SetLayout(const OrvTableLayout& layout);

  const std::vector<OrvFieldObject>& FieldObjects() const { return field_objects_; }
  // The field object of name (case-insensitive); null when there is none.
  const OrvFieldObject* FieldObject(std::string_view name) const;

  // Writes text into the named field after cutting it to the field
  // object's size, as an edit box bound to the field would.
  void SetFieldText(std::string_view name, std::string_view text);

  // Creates the table from its stored definitions when the database has no
  // table of this name; true when it was created.
  bool CreateIfMissing();

 private:
  std::vector<OrvFieldObject> field_objects_;
};

// Filter options every application dataset uses.
inline constexpr uint32_t kOrvFilterOptions = rzv::foNoPartialCompare;

}  // namespace orv
