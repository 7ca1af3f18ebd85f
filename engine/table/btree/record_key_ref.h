// RzvRecordKeyRef: how an index builds and compares keys of records, made
// once per index from its definition and the table's field list.
//
// A key is the concatenation of one segment per index column:
//   byte 0      1 when the field is NULL, else 0
//   bytes 1..   the first data bytes of the field's working-record value
// The full segment keeps all MemoryDataSize bytes. The stored segment (the
// one in index pages) of a field longer than the column's MaxIndexedSize
// keeps only MaxIndexedSize bytes followed by two zero bytes, so a copied
// text always ends in a terminator (UTF-16 texts copy an even byte count).
// Unused bytes are 0.
//
// Order of two keys: segment by segment, NULL before every value, values by
// CompareFieldValues (case-insensitive per column), negated for descending
// columns. A tie on a stored segment whose prefix was filled on either side
// is not final: the full keys decide. Neither is a difference that the
// collator may reverse once the rest of the values is seen (a case-only
// difference of two filled prefixes, or any text beyond printable ASCII).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/table/btree/index_def.h"
#include "engine/table/records/field_def.h"

namespace rzv {

struct RzvKeySegment {
  int32_t FieldNo = 0;
  RzvStorageType Type = RzvStorageType::kUnknown;
  int32_t MemoryOffset = 0;
  int32_t DataSize = 0;  // MemoryDataSize of the field
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Truncated = false;
  int32_t IndexedSize = 0;  // data bytes copied into the stored segment
  int32_t StoredOffset = 0;
  int32_t StoredSize = 0;
  int32_t FullOffset = 0;
  int32_t FullSize = 0;
};

class RzvRecordKeyRef {
 public:
  // Raises "Cannot find index field '%s'" for a column naming no field and
  // the BLOB message for a BLOB field.
  RzvRecordKeyRef(const RzvIndexDef& def, const RzvFieldDefs& fields);

  int32_t StoredKeySize() const { return stored_size_; }
  int32_t FullKeySize() const { return full_size_; }
  int SegmentCount() const { return static_cast<int>(segments_.size()); }
  const RzvKeySegment& Segment(int n) const { return segments_[static_cast<size_t>(n)]; }
  bool HasTruncatedSegments() const { return truncated_; }

  void BuildStoredKey(const uint8_t* record, uint8_t* key) const;
  void BuildFullKey(const uint8_t* record, uint8_t* key) const;
  // Writes stored segment n of key from a field value (DataSize bytes of a
  // working record's field; null for NULL), as BuildStoredKey does.
  void BuildStoredSegment(int n, const uint8_t* value, uint8_t* key) const;
  // Sign of (a - b) for two full segment images of segment n (NULL byte and
  // DataSize bytes), in ascending order whatever the column's direction.
  int CompareSegmentValues(int n, const uint8_t* a, const uint8_t* b) const;

  // Compares the first field_count segments of two stored keys. When a
  // truncated tie leaves the order open, returns 0 with *needs_full set:
  // the full keys must decide. partial_length, when not -1, limits the
  // text comparison of the last compared segment to that many characters.
  int CompareStored(const uint8_t* a, const uint8_t* b, int field_count, int32_t partial_length,
                    bool* needs_full) const;
  int CompareFull(const uint8_t* a, const uint8_t* b, int field_count,
                  int32_t partial_length) const;

 private:
  // The data bytes of a non-NULL stored segment.
  static void CopyStoredData(const RzvKeySegment& s, const uint8_t* value, uint8_t* out);
  int CompareSegment(const RzvKeySegment& s, const uint8_t* a, const uint8_t* b, int32_t length,
                     int32_t data_bytes) const;
  // Whether a stored segment's copied prefix has no terminator.
  bool IsPrefixFilled(const RzvKeySegment& s, const uint8_t* segment) const;
  // Whether two non-NULL stored text segments differ at primary level
  // within their prefixes (their order then holds for the full values).
  bool HasPrimaryDifference(const RzvKeySegment& s, const uint8_t* a, const uint8_t* b) const;
  // Whether a non-zero order of two stored segments, one of them filled,
  // is the order of the full values.
  bool IsPrefixOrderFinal(const RzvKeySegment& s, const uint8_t* a, const uint8_t* b, bool filled_a,
                          bool filled_b) const;

  std::vector<RzvKeySegment> segments_;
  int32_t stored_size_ = 0;
  int32_t full_size_ = 0;
  bool truncated_ = false;
};

}  // namespace rzv
