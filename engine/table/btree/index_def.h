// RzvIndexColumn, RzvIndexDef and RzvIndexDefs: what an index is made of as
// the table metadata keeps it. Temporary definitions (built for a cursor's
// field-list order) live only in memory: they carry an owning session and a
// modification stamp and are never written.
//
// Stream format of one definition (little-endian):
//   name length (1), name, ObjectID (4), index kind (1, always 0),
//   Unique (1), Primary (1), column count (4), RootPageNo (4),
//   per column: name length (1), name, Descending (1), CaseInsensitive (1),
//               MaxIndexedSize (4)
// The list: a 4-byte count of the non-temporary definitions, then those.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/records/meta_object_def.h"
#include "engine/table/records/metadata_stream.h"

namespace rzv {

constexpr char kTemporaryIndexPrefix[] = "TEMPORARY_INDEX_";

struct RzvIndexColumn {
  static constexpr int32_t kDefaultMaxIndexedSize = 20;

  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  // Bytes of a long value kept in the stored key.
  int32_t MaxIndexedSize = kDefaultMaxIndexedSize;
};

class RzvIndexDef : public RzvMetaObjectDef {
 public:
  uint8_t Kind() const { return kind_; }
  bool Unique() const { return unique_; }
  void SetUnique(bool v) { unique_ = v; }
  bool Primary() const { return primary_; }
  void SetPrimary(bool v) { primary_ = v; }
  // Unique or primary: inserts and updates must not duplicate a key.
  bool RequiresUniqueKeys() const { return unique_ || primary_; }
  int32_t RootPageNo() const { return root_page_no_; }
  void SetRootPageNo(int32_t v) { root_page_no_ = v; }

  std::vector<RzvIndexColumn>& Columns() { return columns_; }
  const std::vector<RzvIndexColumn>& Columns() const { return columns_; }
  // Raises "Object name ..." for a name longer than 255 bytes.
  RzvIndexColumn& AddColumn(std::string_view field_name, bool descending = false,
                            bool case_insensitive = false,
                            int32_t max_indexed_size = RzvIndexColumn::kDefaultMaxIndexedSize);

  // Never persisted.
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool v) { temporary_ = v; }
  int32_t OwnerSessionId() const { return owner_session_id_; }
  void SetOwnerSessionId(int32_t v) { owner_session_id_ = v; }
  int32_t ModificationStamp() const { return modification_stamp_; }
  void SetModificationStamp(int32_t v) { modification_stamp_ = v; }
  void BumpModificationStamp() {
    modification_stamp_ = static_cast<int32_t>(static_cast<uint32_t>(modification_stamp_) + 1u);
  }

  void Write(RzvMetadataWriter& out) const;
  // On failure the definition keeps its previous content.
  void Read(RzvMetadataReader& in);

 private:
  uint8_t kind_ = 0;
  bool unique_ = false;
  bool primary_ = false;
  int32_t root_page_no_ = -1;
  std::vector<RzvIndexColumn> columns_;
  bool temporary_ = false;
  int32_t owner_session_id_ = -1;
  int32_t modification_stamp_ = 0;
};

class RzvIndexDefs : public RzvMetaObjectDefs<RzvIndexDef> {
 public:
  // Raises "Cannot create index '%s'. Index already exists" when the name
  // (compared case-insensitively) is taken.
  RzvIndexDef& Add(const RzvIndexDef& def);
  // Raises "Cannot delete index '%s'. Index not found".
  void Delete(std::string_view name);
  void Clear() { items_.clear(); }
  // Raises "Index not found" / "Cannot find index by ID = %d".
  const RzvIndexDef& Find(std::string_view name) const;
  const RzvIndexDef& FindByID(int32_t object_id) const;

  // Temporary definitions are skipped.
  void Write(RzvMetadataWriter& out) const;
  // Replaces the persisted definitions and keeps the temporary ones; on
  // failure the list is unchanged.
  void Read(RzvMetadataReader& in);
};

}  // namespace rzv
