// RzvFileStream: a stream over one operating-system file, read and written
// with pread / pwrite at a position the stream keeps itself.
//
// Modes: kRzvFileStreamCreate (0xFFFF) creates the file, replacing an
// existing one, for reading and writing; any other mode opens an existing
// file with the access in its low two bits (0 read, 1 write, 2 read-write).
// The share bits above them have no POSIX counterpart and are ignored. A
// temporary stream's file is unlinked as soon as it is open, so it vanishes
// when the stream is closed or the process dies.
//
// Unlike a plain handle, an operating-system failure raises (10145 read,
// 10150 write, 10151 size) instead of reading or writing 0 bytes, so a
// caller can never mistake a failed copy for a short one. A write past the
// end leaves a hole, which reads as zero bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/streams/stream.h"

namespace rzv {

inline constexpr uint32_t kRzvFileStreamCreate = 0xFFFF;
inline constexpr uint32_t kRzvFileStreamOpenRead = 0x0000;
inline constexpr uint32_t kRzvFileStreamOpenWrite = 0x0001;
inline constexpr uint32_t kRzvFileStreamOpenReadWrite = 0x0002;

class RzvFileStream : public RzvStream {
 public:
  // 10104 "Cannot create file" / 10105 "Cannot open file" on failure.
  RzvFileStream(const std::string& file_name, uint32_t mode, bool temporary = false);
  // A new temporary stream on a file named "RZV" + a unique suffix in
  // directory, created exclusively (O_EXCL) and unlinked at once.
  static std::unique_ptr<RzvFileStream> CreateTemporary(const std::string& directory);
  ~RzvFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  // Read and Write at position, leaving the stream position alone: one
  // system call each, where Seek would ask for the file size first.
  int64_t ReadAt(int64_t position, void* buffer, int64_t count);
  int64_t WriteAt(int64_t position, const void* buffer, int64_t count);
  // Ends the file at size; the position moves to the new end when it lay
  // past it.
  void SetSize(int64_t size) override;
  int64_t Size() override;

  const std::string& FileName() const { return file_name_; }
  uint32_t Mode() const { return mode_; }
  bool Temporary() const { return temporary_; }

 private:
  RzvFileStream(int fd, std::string file_name);

  int fd_ = -1;
  std::string file_name_;
  uint32_t mode_ = kRzvFileStreamCreate;
  bool temporary_ = false;
  int64_t position_ = 0;
};

}  // namespace rzv
