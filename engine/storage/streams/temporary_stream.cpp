/*
 * Keeps the stream in an RzvMemoryStream until a write would take it past
 * kRzvTemporaryStreamThreshold, then moves it for good into a temporary file. Current picks
 * whichever backing stream is live, and every override forwards to it.
 */
#include "engine/storage/streams/temporary_stream.h"

#include <algorithm>
#include <cstdlib>

#include "engine/storage/base/exception.h"

namespace rzv {

RzvTemporaryStream::RzvTemporaryStream() : memory_(std::make_unique<RzvMemoryStream>()) {
  SetBlockSize(kRzvDefaultStreamBlockSize);
}

RzvTemporaryStream::~RzvTemporaryStream() = default;

std::string RzvTemporaryStream::TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

RzvStream& RzvTemporaryStream::Current() {
  if (file_) return *file_;
  return *memory_;
}

// The file is filled before file_ is set and memory_ is reset, so a throw from CreateTemporary or
// from the copy leaves memory_ current and unchanged.
void RzvTemporaryStream::Spill() {
  std::unique_ptr<RzvFileStream> file = RzvFileStream::CreateTemporary(TemporaryDirectory());
  const int64_t size = memory_->Size();
  if (size > 0 && file->Write(memory_->Memory(), size) != size)
    throw RzvException(10096, "Error writing to stream");
  file->Seek(memory_->Position(), kRzvSeekFromStart);
  file_ = std::move(file);
  memory_.reset();
}

int64_t RzvTemporaryStream::Read(void* buffer, int64_t count) {
  return Current().Read(buffer, count);
}

int64_t RzvTemporaryStream::Write(const void* buffer, int64_t count) {
  if (!file_ && !disable_temp_files_) {
    const int64_t position = memory_->Position();
    CheckCount(position, count);
    // CheckCount runs first so that position + count cannot overflow. For example, position
    // 1048000 with count 1000 ends at 1049000, which is above 1048576, so this write spills.
    if (std::max(memory_->Size(), position + count) > kRzvTemporaryStreamThreshold) Spill();
  }
  return Current().Write(buffer, count);
}

int64_t RzvTemporaryStream::Seek(int64_t offset, int32_t origin) {
  return Current().Seek(offset, origin);
}

void RzvTemporaryStream::SetSize(int64_t size) {
  Current().SetSize(size);
}

int64_t RzvTemporaryStream::Size() {
  return Current().Size();
}

}  // namespace rzv
