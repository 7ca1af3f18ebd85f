/*
 * Adds layouts to the engine table. A table keeps its own copy of the field objects and looks them
 * up without regard to case. SetFieldText cuts text through those objects, and CreateIfMissing
 * creates a table from the stored definitions.
 */
#include "app/data_module/orv_table.h"

#include <algorithm>
#include <cctype>

namespace orv {
namespace {

bool SameNameNoCase(std::string_view a, std::string_view b) {
  // The lengths must match first. Each byte is then compared upper-cased, so "weekhours" finds
  // "WeekHours".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

OrvTable::OrvTable(const void* owner) : RzvTable(owner) {
  SetFilterOptions(kOrvFilterOptions);
}

void OrvTable::SetLayout(const OrvTableLayout& layout) {
  SetTableName(layout.TableName);
  field_objects_ = layout.FieldObjects;
  // A layout with no fields, such as DSTempAdmin's, turns off stored definitions. FieldDefs and
  // IndexDefs are left as they were.
  if (layout.Fields.empty()) {
    SetStoreDefs(false);
    return;
  }
  FieldDefs() = layout.Fields;
  IndexDefs() = layout.Indexes;
}

const OrvFieldObject* OrvTable::FieldObject(std::string_view name) const {
  for (const OrvFieldObject& o : field_objects_) {
    if (SameNameNoCase(o.FieldName, name)) return &o;
  }
  return nullptr;
}

void OrvTable::SetFieldText(std::string_view name, std::string_view text) {
  const OrvFieldObject* object = FieldObject(name);
  // A field with no field object gets the text whole.
  FieldByName(name).SetAsString(object ? object->FitText(text) : std::string(text));
}

bool OrvTable::CreateIfMissing() {
  // An existing table returns false without any check of its layout.
  if (Exists()) return false;
  CreateTable();
  return true;
}

}  // namespace orv
