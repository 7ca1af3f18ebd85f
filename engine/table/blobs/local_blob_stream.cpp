/*
 * Wraps one BLOB field's value in a compressed stream that works over a temporary stream holding
 * the compressed image. The constructor loads the starting image into that temporary stream.
 * Reads, writes, seeks and size changes all pass straight to the compressed stream; in read mode,
 * writes and size changes are refused, and otherwise they mark the value modified. Image copies
 * the temporary stream's bytes out, together with the compressed stream's current settings.
 */
#include "engine/table/blobs/local_blob_stream.h"

#include "engine/storage/base/exception.h"

namespace rzv {

RzvLocalBLOBStream::RzvLocalBLOBStream(uint8_t* record, int field_no, RzvBlobStreamMode mode,
                                       const RzvFieldDef& field, const RzvBlobImage& start)
    : record_(record),
      field_no_(field_no),
      mode_(mode),
      modified_(mode == RzvBlobStreamMode::kWrite) {
  RzvCompressedStreamSettings settings;
  settings.block_size = field.BlobBlockSize();
  settings.comp_alg = field.BlobCompressionAlgorithm();
  settings.comp_mode = field.BlobCompressionMode();
  // Write mode starts from an empty value even when start holds bytes, and so does a start of zero
  // length; in both cases start's image and block count are ignored.
  const bool empty = mode == RzvBlobStreamMode::kWrite || start.stream_size == 0;
  if (!empty) {
    if (!start.bytes.empty()) {
      image_.Write(start.bytes.data(), static_cast<int64_t>(start.bytes.size()));
    }
    // Rewound so the compressed stream decodes the image from its first byte.
    image_.Seek(0, kRzvSeekFromStart);
    settings.block_count = start.block_count;
    settings.uncompressed_size = start.stream_size;
  }
  // With empty set, the compressed stream begins a new value instead of decoding what image_
  // holds.
  value_ = std::make_unique<RzvCompressedBLOBStream>(image_, settings, empty, false);
}

void RzvLocalBLOBStream::CheckWritable() const {
  if (mode_ == RzvBlobStreamMode::kRead) {
    throw RzvException(30741, "Cannot write to read only stream");
  }
}

int64_t RzvLocalBLOBStream::Read(void* buffer, int64_t count) {
  return value_->Read(buffer, count);
}

int64_t RzvLocalBLOBStream::Write(const void* buffer, int64_t count) {
  CheckWritable();
  modified_ = true;
  return value_->Write(buffer, count);
}

int64_t RzvLocalBLOBStream::Seek(int64_t offset, int32_t origin) {
  return value_->Seek(offset, origin);
}

void RzvLocalBLOBStream::SetSize(int64_t size) {
  CheckWritable();
  modified_ = true;
  value_->SetSize(size);
}

int64_t RzvLocalBLOBStream::Size() {
  return value_->Size();
}

RzvBlobImage RzvLocalBLOBStream::Image() {
  const RzvCompressedStreamSettings settings = value_->Settings();
  RzvBlobImage image;
  image.block_count = static_cast<uint32_t>(settings.block_count);
  image.stream_size = settings.uncompressed_size;
  image.block_size = settings.block_size;
  image.comp_alg = settings.comp_alg;
  image.comp_mode = settings.comp_mode;
  // The compressed stream works over image_, so its position is saved here and restored below;
  // otherwise a later Read or Write through value_ would continue from the end of the image.
  const int64_t position = image_.Position();
  const int64_t size = image_.Size();
  image.bytes.resize(static_cast<size_t>(size));
  image_.Seek(0, kRzvSeekFromStart);
  int64_t done = 0;
  while (done < size) {
    const int64_t n = image_.Read(image.bytes.data() + done, size - done);
    // A read that returns nothing before size bytes are copied raises 30752 instead of looping
    // forever.
    if (n <= 0) {
      throw RzvException::Format(
          30752,
          "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
          done, size, BlockSize(), n);
    }
    done += n;
  }
  image_.Seek(position, kRzvSeekFromStart);
  return image;
}

}  // namespace rzv
