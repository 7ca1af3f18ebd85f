// RzvMemoryBlobImage: one BLOB value as the tables keep it: the image of a
// compressed BLOB stream (the value cut into blocks of the field's
// BlobBlockSize, each compressed with the field's algorithm and level) with
// its block count and the value's length. Memory and temporary tables store
// and restore images byte for byte; these helpers turn values into images
// and back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/table/records/field_def.h"

namespace rzv {

struct RzvMemoryBlobImage {
  int32_t block_count = 0;
  int64_t stream_size = 0;  // length of the value
  std::vector<uint8_t> bytes;

  friend bool operator==(const RzvMemoryBlobImage&, const RzvMemoryBlobImage&) = default;
};

// The image of value under the field's block size and compression. "Stream
// block size = 0 is not allowed" for a field whose BlobBlockSize is 0.
RzvMemoryBlobImage RzvEncodeBlobValue(const RzvFieldDef& field, std::span<const uint8_t> value);
// The value of an image; the compressed stream's errors for a damaged one.
std::vector<uint8_t> RzvDecodeBlobValue(const RzvFieldDef& field, const RzvMemoryBlobImage& image);

}  // namespace rzv
