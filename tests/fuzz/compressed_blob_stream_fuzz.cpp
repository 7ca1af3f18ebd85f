// Compressed BLOB streams opened on damaged bytes: every input must end in a
// clean read or an RzvException. Input: one flag byte (bit 0: a short stream
// is tolerated, bit 1: change the stream after reading it), the 32-byte
// settings, then the underlying stream's bytes. A stream that opens and
// changes must read back the same after a reopen from its settings.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/storage/streams/compressed_blob_stream.h"
#include "engine/storage/streams/memory_stream.h"

namespace {

// Keeps one block from asking for gigabytes; the stream's own checks see
// every other value as given.
constexpr int32_t kMaxFuzzBlockSize = 1 << 20;

std::vector<uint8_t> ReadAll(rzv::RzvStream& s, int64_t piece) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.Seek(0, rzv::kRzvSeekFromStart);
  int64_t done = 0;
  while (done < static_cast<int64_t>(out.size())) {
    const int64_t got = s.Read(out.data() + done, piece);
    if (got <= 0) __builtin_trap();  // a read inside the size must deliver
    done += got;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + rzv::kRzvCompressedStreamSettingsSize) return 0;
  const uint8_t flags = data[0];
  rzv::RzvCompressedStreamSettings settings = rzv::RzvCompressedStreamSettings::Load(data + 1);
  if (settings.block_size > kMaxFuzzBlockSize) settings.block_size &= kMaxFuzzBlockSize - 1;
  const uint8_t* image = data + 1 + rzv::kRzvCompressedStreamSettingsSize;
  const int64_t image_size = static_cast<int64_t>(size - 1 - rzv::kRzvCompressedStreamSettingsSize);
  try {
    rzv::RzvMemoryStream under;
    if (image_size > 0) under.Write(image, image_size);
    rzv::RzvCompressedBLOBStream stream(under, settings, false, (flags & 1) != 0);
    std::vector<uint8_t> content = ReadAll(stream, 1 + (flags >> 2) * 97);
    if ((flags & 2) == 0) return 0;
    stream.Seek(0, rzv::kRzvSeekFromEnd);
    stream.Write("appended", 8);
    content.insert(content.end(), {'a', 'p', 'p', 'e', 'n', 'd', 'e', 'd'});
    const int64_t half = stream.Size() / 2;
    stream.SetSize(half);
    content.resize(static_cast<size_t>(half));
    if (ReadAll(stream, 4096) != content) __builtin_trap();
    rzv::RzvCompressedBLOBStream again(under, stream.Settings(), false, false);
    if (ReadAll(again, 4096) != content) __builtin_trap();
  } catch (const rzv::RzvException&) {
  }
  return 0;
}
