// Helpers over RzvBlobImage (engine/table/blobs/blob_cache.h), one BLOB
// value as the tables keep it: the image of a compressed BLOB stream (the
// value cut into blocks of the field's BlobBlockSize, each compressed with
// the field's algorithm and level) with its block count, the value's length
// and the settings it was encoded with. Memory and temporary tables store
// images of their own field's settings byte for byte; these helpers turn
// values into images and back, and bring an image from another field (a
// copy between tables) to a field's settings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/table/blobs/blob_cache.h"
#include "engine/table/records/field_def.h"

namespace rzv {

// The image of value under the field's block size and compression. "Stream
// block size = 0 is not allowed" for a field whose BlobBlockSize is 0.
RzvBlobImage RzvEncodeBlobValue(const RzvFieldDef& field, std::span<const uint8_t> value);
// The value of an image; the compressed stream's errors for a damaged one.
std::vector<uint8_t> RzvDecodeBlobValue(const RzvFieldDef& field, const RzvBlobImage& image);
// Records the field's settings in an image stored with them.
void RzvStampBlobSettings(const RzvFieldDef& field, RzvBlobImage& image);
// image as the field keeps it: the same bytes when it was encoded with the
// field's settings (or carries none, as an image of this field read back
// raw), else decoded with its own settings and encoded again.
RzvBlobImage RzvBlobImageForField(const RzvFieldDef& field, const RzvBlobImage& image);

}  // namespace rzv
