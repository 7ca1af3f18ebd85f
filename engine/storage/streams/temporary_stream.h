// RzvTemporaryStream: a stream that lives in memory while it is small and
// moves to a temporary file once a write would make it larger than
// kRzvTemporaryStreamThreshold (1 MiB) bytes. The file, named "RZV..." in
// $TMPDIR (else /tmp), is unlinked as soon as it is created, so nothing is
// left behind when the stream is destroyed or the process dies.
//
// Spilling copies the memory content into the file and keeps the position;
// the memory copy is dropped only after the whole copy has succeeded, so a
// failed spill (no temporary directory, disk full) raises and leaves the
// stream in memory exactly as it was, the write not done. With temporary
// files disabled the stream stays in memory whatever its size. Only writes
// spill; SetSize stays in the current stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/streams/file_stream.h"
#include "engine/storage/streams/memory_stream.h"
#include "engine/storage/streams/stream.h"

namespace rzv {

inline constexpr int64_t kRzvTemporaryStreamThreshold = 1048576;

class RzvTemporaryStream : public RzvStream {
 public:
  RzvTemporaryStream();
  ~RzvTemporaryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  bool DisableTempFiles() const { return disable_temp_files_; }
  void SetDisableTempFiles(bool disable) { disable_temp_files_ = disable; }
  bool InFile() const { return file_ != nullptr; }
  // The name the temporary file was created under (already unlinked); ""
  // while the stream is in memory.
  std::string TempFileName() const { return file_ ? file_->FileName() : std::string(); }
  // $TMPDIR when set and not empty, else /tmp.
  static std::string TemporaryDirectory();

 private:
  RzvStream& Current();
  void Spill();

  std::unique_ptr<RzvMemoryStream> memory_;
  std::unique_ptr<RzvFileStream> file_;
  bool disable_temp_files_ = false;
};

}  // namespace rzv
