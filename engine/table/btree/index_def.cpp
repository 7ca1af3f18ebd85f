/*
 * Serialises index definitions into table metadata and keeps a table's list of them. Names are
 * written as one length byte and their bytes. A definition's flags, column count and root page
 * number come before its columns. Reading checks each count against the bytes remaining, and
 * builds a new definition or list that is assigned only at the end. Temporary definitions are
 * never written, and a read keeps the ones already in memory.
 */
#include "engine/table/btree/index_def.h"

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

// The length goes in a single byte, followed by the name bytes with no terminator.
void WriteName(RzvMetadataWriter& out, const std::string& name) {
  out.WriteLE<uint8_t>(static_cast<uint8_t>(name.size()));
  out.Write(name.data(), name.size());
}

std::string ReadName(RzvMetadataReader& in) {
  std::string name(in.ReadLE<uint8_t>(), '\0');
  in.Read(name.data(), name.size());
  return name;
}

}  // namespace

// Returns a reference into columns_, which a later AddColumn may invalidate.
RzvIndexColumn& RzvIndexDef::AddColumn(std::string_view field_name, bool descending,
                                       bool case_insensitive, int32_t max_indexed_size) {
  if (field_name.size() > kMaxNameLength) {
    throw RzvException::Format(30515, "Object name '%s' is longer than %d characters", field_name,
                               static_cast<int>(kMaxNameLength));
  }
  columns_.push_back({std::string(field_name), descending, case_insensitive, max_indexed_size});
  return columns_.back();
}

void RzvIndexDef::Write(RzvMetadataWriter& out) const {
  WriteName(out, Name());
  out.WriteLE<int32_t>(ObjectID());
  // The field order here must match the order in which Read reads them.
  out.WriteLE<uint8_t>(kind_);
  out.WriteLE<uint8_t>(unique_ ? 1 : 0);
  out.WriteLE<uint8_t>(primary_ ? 1 : 0);
  out.WriteLE<int32_t>(static_cast<int32_t>(columns_.size()));
  out.WriteLE<int32_t>(root_page_no_);
  for (const RzvIndexColumn& c : columns_) {
    WriteName(out, c.FieldName);
    out.WriteLE<uint8_t>(c.Descending ? 1 : 0);
    out.WriteLE<uint8_t>(c.CaseInsensitive ? 1 : 0);
    out.WriteLE<int32_t>(c.MaxIndexedSize);
  }
}

// Reading into the local d and assigning at the end leaves this definition unchanged if any read
// throws.
void RzvIndexDef::Read(RzvMetadataReader& in) {
  RzvIndexDef d;
  d.SetName(ReadName(in));
  d.SetObjectID(in.ReadLE<int32_t>());
  d.kind_ = in.ReadLE<uint8_t>();
  d.unique_ = in.ReadLE<uint8_t>() != 0;
  d.primary_ = in.ReadLE<uint8_t>() != 0;
  int32_t count = in.ReadLE<int32_t>();
  d.root_page_no_ = in.ReadLE<int32_t>();
  // Each column takes at least 7 bytes, which bounds a damaged count before
  // anything is allocated for it.
  if (count < 0 || static_cast<size_t>(count) > in.Remaining() / 7) {
    throw RzvException::Format(30600, "Invalid index column count %d in table metadata", count);
  }
  for (int32_t i = 0; i < count; ++i) {
    RzvIndexColumn c;
    c.FieldName = ReadName(in);
    c.Descending = in.ReadLE<uint8_t>() != 0;
    c.CaseInsensitive = in.ReadLE<uint8_t>() != 0;
    c.MaxIndexedSize = in.ReadLE<int32_t>();
    d.columns_.push_back(std::move(c));
  }
  *this = std::move(d);
}

// Names are unique within the list; the returned reference is invalidated by a later Add.
RzvIndexDef& RzvIndexDefs::Add(const RzvIndexDef& def) {
  if (FindByName(def.Name()) >= 0) {
    throw RzvException::Format(30611, "Cannot create index '%s'. Index already exists", def.Name());
  }
  items_.push_back(def);
  return items_.back();
}

void RzvIndexDefs::Delete(std::string_view name) {
  int n = FindByName(name);
  if (n < 0) throw RzvException::Format(30612, "Cannot delete index '%s'. Index not found", name);
  items_.erase(items_.begin() + n);
}

const RzvIndexDef& RzvIndexDefs::Find(std::string_view name) const {
  int n = FindByName(name);
  if (n < 0) throw RzvException(30609, "Index not found");
  return Item(n);
}

const RzvIndexDef& RzvIndexDefs::FindByID(int32_t object_id) const {
  int n = FindByObjectID(object_id);
  if (n < 0) throw RzvException::Format(30610, "Cannot find index by ID = %d", object_id);
  return Item(n);
}

void RzvIndexDefs::Write(RzvMetadataWriter& out) const {
  int32_t count = 0;
  // Temporary definitions are not written, so they are left out of the count that Read will
  // expect.
  for (const RzvIndexDef& d : items_) count += d.Temporary() ? 0 : 1;
  out.WriteLE<int32_t>(count);
  for (const RzvIndexDef& d : items_) {
    if (!d.Temporary()) d.Write(out);
  }
}

void RzvIndexDefs::Read(RzvMetadataReader& in) {
  int32_t count = in.ReadLE<int32_t>();
  // A definition takes at least 16 bytes.
  if (count < 0 || static_cast<size_t>(count) > in.Remaining() / 16) {
    throw RzvException::Format(30601, "Invalid index count %d in table metadata", count);
  }
  std::vector<RzvIndexDef> read;
  for (int32_t i = 0; i < count; ++i) {
    RzvIndexDef d;
    d.Read(in);
    read.push_back(std::move(d));
  }
  // Temporary definitions exist only in memory, so they are carried over after the definitions
  // just read.
  for (RzvIndexDef& d : items_) {
    if (d.Temporary()) read.push_back(std::move(d));
  }
  items_ = std::move(read);
}

}  // namespace rzv
