#include "engine/table/btree/record_key_ref.h"

#include <cstring>

#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/compare_field_values.h"

namespace rzv {

namespace {

using S = RzvStorageType;

bool IsWide(S t) {
  return t == S::kWideChar || t == S::kWideString;
}
bool IsTruncatable(S t) {
  return t == S::kChar || t == S::kString || t == S::kBytes || t == S::kVarBytes || IsWide(t);
}
bool IsAnsiLike(S t) {
  return t == S::kChar || t == S::kString || t == S::kBytes;
}

// Character n of a stored text segment's data (a UTF-16 unit for wide
// texts).
uint32_t CharAt(bool wide, const uint8_t* data, int32_t n) {
  return wide ? LoadLE<uint16_t>(data + 2 * n) : data[n];
}

}  // namespace

RzvRecordKeyRef::RzvRecordKeyRef(const RzvIndexDef& def, const RzvFieldDefs& fields) {
  for (const RzvIndexColumn& column : def.Columns()) {
    int field_no = fields.FindByName(column.FieldName);
    if (field_no < 0) {
      throw RzvException::Format(20050, "Cannot find index field '%s'", column.FieldName);
    }
    const RzvFieldDef& f = fields[field_no];
    if (IsBlobStorageType(f.StorageType())) {
      throw RzvException::Format(
          30602,
          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use CAST(blob_field, string) function to convert BLOB field to a string expression before indexing.",
          column.FieldName);
    }
    RzvKeySegment s;
    s.FieldNo = field_no;
    s.Type = f.StorageType();
    s.MemoryOffset = f.MemoryOffset();
    s.DataSize = f.MemoryDataSize();
    s.Descending = column.Descending;
    s.CaseInsensitive = column.CaseInsensitive;
    int32_t max_indexed =
        column.MaxIndexedSize > 0 ? column.MaxIndexedSize : RzvIndexColumn::kDefaultMaxIndexedSize;
    s.Truncated = IsTruncatable(s.Type) && max_indexed < s.DataSize;
    if (s.Truncated) {
      s.StoredSize = max_indexed + 3;
      s.IndexedSize = IsWide(s.Type) ? max_indexed & ~1 : max_indexed;
      truncated_ = true;
    } else {
      s.StoredSize = s.DataSize + 1;
      s.IndexedSize = s.DataSize;
    }
    s.FullSize = s.DataSize + 1;
    s.StoredOffset = stored_size_;
    s.FullOffset = full_size_;
    stored_size_ += s.StoredSize;
    full_size_ += s.FullSize;
    segments_.push_back(s);
  }
}

void RzvRecordKeyRef::BuildStoredKey(const uint8_t* record, uint8_t* key) const {
  std::memset(key, 0, static_cast<size_t>(stored_size_));
  for (const RzvKeySegment& s : segments_) {
    if (IsNullBitSet(record, s.FieldNo)) {
      key[s.StoredOffset] = 1;
      continue;
    }
    CopyStoredData(s, record + s.MemoryOffset, key + s.StoredOffset + 1);
  }
}

void RzvRecordKeyRef::BuildStoredSegment(int n, const uint8_t* value, uint8_t* key) const {
  const RzvKeySegment& s = segments_[static_cast<size_t>(n)];
  uint8_t* out = key + s.StoredOffset;
  std::memset(out, 0, static_cast<size_t>(s.StoredSize));
  if (!value) {
    out[0] = 1;
    return;
  }
  CopyStoredData(s, value, out + 1);
}

void RzvRecordKeyRef::CopyStoredData(const RzvKeySegment& s, const uint8_t* value, uint8_t* out) {
  size_t n = static_cast<size_t>(s.IndexedSize);
  // Texts are copied up to their terminator, so bytes after it never make
  // two equal keys differ.
  if (IsAnsiLike(s.Type)) {
    const void* end = std::memchr(value, 0, n);
    if (end) n = static_cast<size_t>(static_cast<const uint8_t*>(end) - value);
  } else if (IsWide(s.Type)) {
    size_t i = 0;
    while (i + 1 < n && (value[i] | value[i + 1]) != 0) i += 2;
    n = i;
  }
  std::memcpy(out, value, n);
}

int RzvRecordKeyRef::CompareSegmentValues(int n, const uint8_t* a, const uint8_t* b) const {
  const RzvKeySegment& s = segments_[static_cast<size_t>(n)];
  const int c = CompareSegment(s, a, b, -1, s.FullSize - 1);
  return s.Descending ? -c : c;
}

void RzvRecordKeyRef::BuildFullKey(const uint8_t* record, uint8_t* key) const {
  std::memset(key, 0, static_cast<size_t>(full_size_));
  for (const RzvKeySegment& s : segments_) {
    uint8_t* out = key + s.FullOffset;
    if (IsNullBitSet(record, s.FieldNo)) {
      out[0] = 1;
      continue;
    }
    std::memcpy(out + 1, record + s.MemoryOffset, static_cast<size_t>(s.DataSize));
  }
}

int RzvRecordKeyRef::CompareSegment(const RzvKeySegment& s, const uint8_t* a, const uint8_t* b,
                                    int32_t length, int32_t data_bytes) const {
  // Keys read from pages may lack a terminator: texts are never read past
  // their segment.
  if (IsAnsiLike(s.Type) || IsWide(s.Type)) {
    int32_t cap = IsWide(s.Type) ? data_bytes / 2 : data_bytes;
    if (length < 0 || length > cap) length = cap;
  }
  bool null_a = a[0] != 0;
  bool null_b = b[0] != 0;
  int c;
  if (null_a || null_b) {
    c = null_a == null_b ? 0 : (null_a ? -1 : 1);
  } else if (s.Type == S::kString || s.Type == S::kChar) {
    c = RzvCollator::Default().CompareAnsi(a + 1, b + 1, length, s.CaseInsensitive);
  } else if (s.Type == S::kInteger) {
    int32_t x = LoadLE<int32_t>(a + 1);
    int32_t y = LoadLE<int32_t>(b + 1);
    c = x < y ? -1 : (y < x ? 1 : 0);
  } else {
    c = CompareFieldValues(a + 1, b + 1, s.Type, s.Type, s.CaseInsensitive,
                           IsAnsiLike(s.Type) || IsWide(s.Type) ? length : -1, false, false);
  }
  return s.Descending ? -c : c;
}

bool RzvRecordKeyRef::IsPrefixFilled(const RzvKeySegment& s, const uint8_t* segment) const {
  if (segment[0] != 0) return false;
  const uint8_t* value = segment + 1;
  if (IsWide(s.Type)) {
    for (int32_t i = 0; i + 1 < s.IndexedSize; i += 2) {
      if ((value[i] | value[i + 1]) == 0) return false;
    }
    return true;
  }
  return std::memchr(value, 0, static_cast<size_t>(s.IndexedSize)) == nullptr;
}

bool RzvRecordKeyRef::IsPrefixOrderFinal(const RzvKeySegment& s, const uint8_t* a, const uint8_t* b,
                                         bool filled_a, bool filled_b) const {
  // The collator orders by primary weights over the whole text before it
  // looks at case, so a difference found in two prefixes holds for the full
  // values only when it is a primary one. That is certain for printable
  // ASCII when the collator gives each such character one collation element
  // and lets only the two cases of a letter share a primary weight: then
  // prefixes of equal length differ at primary level exactly when they
  // differ after case folding, and a complete shorter value against a
  // filled prefix is decided by primary weights alone. Anything else goes
  // to the full keys.
  const RzvCollator& collator = RzvCollator::Default();
  if (!collator.HasAsciiTables() || (filled_a && filled_b && !collator.HasAsciiWords())) {
    return false;
  }
  bool wide = IsWide(s.Type);
  int32_t chars = wide ? s.IndexedSize / 2 : s.IndexedSize;
  const uint8_t* da = a + 1;
  const uint8_t* db = b + 1;
  // The first position where the case-folded texts differ holds a primary
  // difference, provided every character up to it is printable ASCII.
  for (int32_t i = 0; i < chars; ++i) {
    uint32_t x = CharAt(wide, da, i);
    uint32_t y = CharAt(wide, db, i);
    if ((x != 0 && (x < 0x20 || x > 0x7E)) || (y != 0 && (y < 0x20 || y > 0x7E))) return false;
    uint32_t fx = x >= 'A' && x <= 'Z' ? x + 32 : x;
    uint32_t fy = y >= 'A' && y <= 'Z' ? y + 32 : y;
    if (fx != fy) return true;
    if (x == 0) break;
  }
  // Equal after folding: only a complete value against a filled prefix is
  // settled (it is the shorter one at primary level).
  return !(filled_a && filled_b);
}

bool RzvRecordKeyRef::HasPrimaryDifference(const RzvKeySegment& s, const uint8_t* a,
                                           const uint8_t* b) const {
  const RzvCollator& collator = RzvCollator::Default();
  if (!collator.HasAsciiTables() || !collator.HasAsciiWords()) return false;
  bool wide = IsWide(s.Type);
  int32_t chars = wide ? s.IndexedSize / 2 : s.IndexedSize;
  for (int32_t i = 0; i < chars; ++i) {
    uint32_t x = CharAt(wide, a + 1, i);
    uint32_t y = CharAt(wide, b + 1, i);
    if ((x != 0 && (x < 0x20 || x > 0x7E)) || (y != 0 && (y < 0x20 || y > 0x7E))) return false;
    uint32_t fx = x >= 'A' && x <= 'Z' ? x + 32 : x;
    uint32_t fy = y >= 'A' && y <= 'Z' ? y + 32 : y;
    if (fx != fy) return true;
    if (x == 0) return false;
  }
  return false;
}

int RzvRecordKeyRef::CompareStored(const uint8_t* a, const uint8_t* b, int field_count,
                                   int32_t partial_length, bool* needs_full) const {
  *needs_full = false;
  for (int i = 0; i < field_count; ++i) {
    const RzvKeySegment& s = segments_[static_cast<size_t>(i)];
    int32_t length = i + 1 == field_count ? partial_length : -1;
    const uint8_t* sa = a + s.StoredOffset;
    const uint8_t* sb = b + s.StoredOffset;
    int c = CompareSegment(s, sa, sb, length, s.StoredSize - 1);
    if (s.Truncated && sa[0] == 0 && sb[0] == 0 &&
        !(length >= 0 && length * (IsWide(s.Type) ? 2 : 1) <= s.IndexedSize) &&
        !(c != 0 && HasPrimaryDifference(s, sa, sb))) {
      bool filled_a = IsPrefixFilled(s, sa);
      bool filled_b = IsPrefixFilled(s, sb);
      if ((filled_a || filled_b) &&
          (c == 0 || !IsPrefixOrderFinal(s, sa, sb, filled_a, filled_b))) {
        *needs_full = true;
        return 0;
      }
    }
    if (c != 0) return c;
  }
  return 0;
}

int RzvRecordKeyRef::CompareFull(const uint8_t* a, const uint8_t* b, int field_count,
                                 int32_t partial_length) const {
  for (int i = 0; i < field_count; ++i) {
    const RzvKeySegment& s = segments_[static_cast<size_t>(i)];
    int32_t length = i + 1 == field_count ? partial_length : -1;
    int c = CompareSegment(s, a + s.FullOffset, b + s.FullOffset, length, s.FullSize - 1);
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace rzv
