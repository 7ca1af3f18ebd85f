/*
 * Converts BLOB values to and from images of a compressed BLOB stream held in a memory stream. It
 * also re-encodes an image made under other stream settings so that it matches a field. Encoding
 * writes the value through a compressing stream, then copies out the stream bytes with the block
 * count and size the stream reports. Decoding loads those bytes back and reads the whole value
 * through a stream opened with the same settings.
 */
#include "engine/table/memory_tables/blob_image.h"

#include "engine/storage/base/exception.h"
#include "engine/storage/streams/compressed_blob_stream.h"
#include "engine/storage/streams/memory_stream.h"

namespace rzv {

namespace {

// Every path from a field to stream settings goes through here, so a field with block size 0 fails
// with 30909 before any stream is opened.
RzvCompressedStreamSettings SettingsOf(const RzvFieldDef& field) {
  if (field.BlobBlockSize() == 0) {
    throw RzvException(30909, "Stream block size = 0 is not allowed");
  }
  RzvCompressedStreamSettings settings;
  settings.block_size = field.BlobBlockSize();
  settings.comp_alg = field.BlobCompressionAlgorithm();
  settings.comp_mode = field.BlobCompressionMode();
  return settings;
}

// The value an image holds, read back with settings (block size,
// compression) the image was made with.
std::vector<uint8_t> DecodeImage(const RzvBlobImage& image, RzvCompressedStreamSettings settings) {
  RzvMemoryStream image_stream;
  // An empty image skips the write; the block count and size set below still tell the stream what
  // it holds.
  if (!image.bytes.empty()) {
    image_stream.Write(image.bytes.data(), static_cast<int64_t>(image.bytes.size()));
  }
  settings.block_count = image.block_count;
  settings.uncompressed_size = image.stream_size;
  RzvCompressedBLOBStream stream(image_stream, settings, false, false);
  // The output is sized from the stream's reported size, which comes from the image's stream_size,
  // and a short read raises 30906.
  std::vector<uint8_t> value(static_cast<size_t>(stream.Size()));
  stream.Seek(0, kRzvSeekFromStart);
  if (!value.empty() && stream.Read(value.data(), stream.Size()) != stream.Size()) {
    throw RzvException::Format(30906,
                               "Cannot read from stream. Position = %d, Stream size = %d, Block "
                               "size = %d, Bytes Read = %d",
                               int64_t{0}, stream.Size(), settings.block_size, int64_t{0});
  }
  return value;
}

}  // namespace

RzvBlobImage RzvEncodeBlobValue(const RzvFieldDef& field, std::span<const uint8_t> value) {
  RzvMemoryStream image_stream;
  RzvCompressedBLOBStream stream(image_stream, SettingsOf(field), true, false);
  if (!value.empty()) stream.Write(value.data(), static_cast<int64_t>(value.size()));
  // Block count and uncompressed size are read after the value is written, so they cover all of
  // it.
  const RzvCompressedStreamSettings done = stream.Settings();
  RzvBlobImage image;
  RzvStampBlobSettings(field, image);
  image.block_count = done.block_count;
  image.stream_size = done.uncompressed_size;
  image.bytes.resize(static_cast<size_t>(image_stream.Size()));
  image_stream.Seek(0, kRzvSeekFromStart);
  if (!image.bytes.empty()) image_stream.Read(image.bytes.data(), image_stream.Size());
  return image;
}

std::vector<uint8_t> RzvDecodeBlobValue(const RzvFieldDef& field, const RzvBlobImage& image) {
  return DecodeImage(image, SettingsOf(field));
}

void RzvStampBlobSettings(const RzvFieldDef& field, RzvBlobImage& image) {
  image.block_size = field.BlobBlockSize();
  image.comp_alg = field.BlobCompressionAlgorithm();
  image.comp_mode = field.BlobCompressionMode();
}

RzvBlobImage RzvBlobImageForField(const RzvFieldDef& field, const RzvBlobImage& image) {
  // Re-encoding is skipped when the image has no settings, when it has the field's algorithm and,
  // for a nonzero algorithm, its block size and mode, or when the value is empty. In those cases
  // the bytes are kept and only the field's settings are stamped. When both algorithms are 0,
  // differing block sizes still count as the same.
  const bool no_settings = image.block_size == 0 && image.comp_alg == 0 && image.comp_mode == 0;
  const bool same = image.comp_alg == field.BlobCompressionAlgorithm() &&
                    (image.comp_alg == 0 || (image.block_size == field.BlobBlockSize() &&
                                             image.comp_mode == field.BlobCompressionMode()));
  if (no_settings || same || image.stream_size <= 0) {
    RzvBlobImage own = image;
    RzvStampBlobSettings(field, own);
    return own;
  }
  // Decode with the settings the image was made with.
  RzvCompressedStreamSettings settings;
  settings.block_size = image.block_size;
  settings.comp_alg = image.comp_alg;
  settings.comp_mode = image.comp_mode;
  // Otherwise the value is decoded by the image's own settings and encoded afresh under the
  // field's, which also stamps the field's settings.
  return RzvEncodeBlobValue(field, DecodeImage(image, settings));
}

}  // namespace rzv
