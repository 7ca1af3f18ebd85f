// RzvLocalBLOBStream: a stream over one BLOB field of a working record. It
// owns a compressed BLOB stream with the field's block size, algorithm and
// level over a temporary stream holding the value's image, so a large value
// spills to a temporary file instead of memory. Made by
// RzvBaseBlobManager::OpenBlobStream; its value reaches the record's cache
// entry only through CloseBlobStream.
//
// Invariants: a read-only stream never changes (Write and SetSize raise
// "Cannot write to read only stream"); Modified is set by the first Write or
// SetSize and from the start in write mode, whose empty value replaces the
// old one. As with every compressed stream, a write below the end of a
// compressed value raises; cut it with SetSize first.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/streams/compressed_blob_stream.h"
#include "engine/storage/streams/temporary_stream.h"
#include "engine/table/blobs/base_blob_manager.h"

namespace rzv {

class RzvLocalBLOBStream : public RzvStream {
 public:
  // start: the value to begin with, encoded with the field's settings.
  RzvLocalBLOBStream(uint8_t* record, int field_no, RzvBlobStreamMode mode,
                     const RzvFieldDef& field, const RzvBlobImage& start);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  uint8_t* Record() const { return record_; }
  int FieldNo() const { return field_no_; }
  RzvBlobStreamMode Mode() const { return mode_; }
  bool Modified() const { return modified_; }
  // The value as it stands, as an image with the field's settings.
  RzvBlobImage Image();
  RzvCompressedBLOBStream& Value() { return *value_; }

 private:
  void CheckWritable() const;

  uint8_t* record_;
  int field_no_;
  RzvBlobStreamMode mode_;
  bool modified_;
  RzvTemporaryStream image_;
  std::unique_ptr<RzvCompressedBLOBStream> value_;
};

}  // namespace rzv
