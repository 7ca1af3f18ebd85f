/*
 * Implements RzvFileStream on a POSIX descriptor. Read and Write pass the kept position to ReadAt
 * and WriteAt, then move it on by the bytes moved. ReadAt and WriteAt split a request into pread /
 * pwrite calls of at most kMaxIo bytes each, retry on EINTR and raise on any other error. Size
 * asks fstat every time it is called, so Seek from the end follows the file as it stands.
 */
#include "engine/storage/streams/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

// One pread / pwrite moves at most this much, well inside ssize_t and the
// kernel's own per-call limit.
constexpr int64_t kMaxIo = int64_t{1} << 30;

}  // namespace

RzvFileStream::RzvFileStream(const std::string& file_name, uint32_t mode, bool temporary)
    : file_name_(file_name), mode_(mode), temporary_(temporary) {
  // Set before the file is opened, so the block size is in place even when the open raises.
  SetBlockSize(kRzvDefaultStreamBlockSize);
  // The exact value 0xFFFF is tested first: its low two bits are 3, which the access switch below
  // rejects.
  if (mode == kRzvFileStreamCreate) {
    fd_ = ::open(file_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw RzvException::Format(10104, "Cannot create file. FileName = %s", file_name);
  } else {
    int flags = 0;
    // Only the low two bits choose the access. The value 3 falls to the default and raises 10105.
    switch (mode & 3) {
      case kRzvFileStreamOpenRead:
        flags = O_RDONLY;
        break;
      case kRzvFileStreamOpenWrite:
        flags = O_WRONLY;
        break;
      case kRzvFileStreamOpenReadWrite:
        flags = O_RDWR;
        break;
      default:
        throw RzvException::Format(10105, "Cannot open file. FileName = %s, Mode = %d", file_name,
                                   mode);
    }
    fd_ = ::open(file_name.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0)
      throw RzvException::Format(10105, "Cannot open file. FileName = %s, Mode = %d", file_name,
                                 mode);
  }
  // The open descriptor keeps the unlinked file alive until the destructor closes it.
  if (temporary_) ::unlink(file_name.c_str());
}

// Used only by CreateTemporary, whose file is already unlinked, so temporary is set without
// calling unlink again.
RzvFileStream::RzvFileStream(int fd, std::string file_name)
    : fd_(fd), file_name_(std::move(file_name)), mode_(kRzvFileStreamCreate), temporary_(true) {
  SetBlockSize(kRzvDefaultStreamBlockSize);
}

std::unique_ptr<RzvFileStream> RzvFileStream::CreateTemporary(const std::string& directory) {
  std::string name = directory;
  if (!name.empty() && name.back() != '/') name += '/';
  name += "RZVXXXXXX";
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw RzvException::Format(10104, "Cannot create file. FileName = %s", name);
  name.assign(tmpl.data());
  // Unlinked before anything is written: no name is left behind, whatever
  // happens to this process.
  ::unlink(name.c_str());
  return std::unique_ptr<RzvFileStream>(new RzvFileStream(fd, name));
}

RzvFileStream::~RzvFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t RzvFileStream::Read(void* buffer, int64_t count) {
  const int64_t done = ReadAt(position_, buffer, count);
  position_ += done;
  return done;
}

int64_t RzvFileStream::ReadAt(int64_t position, void* buffer, int64_t count) {
  CheckCount(position, count);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // pread may move fewer bytes than asked. The loop asks again from position + done until count is
  // reached or the file ends.
  while (done < count) {
    const size_t want = static_cast<size_t>(std::min(count - done, kMaxIo));
    const ssize_t got = ::pread(fd_, out + done, want, static_cast<off_t>(position + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw RzvException::Format(10145, "Cannot read from file. FileName = %s, Error = %s",
                                 file_name_, std::strerror(err));
    }
    // A zero return means end of file. The short count is returned, so a read at or past the end
    // gives 0 and does not raise.
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t RzvFileStream::Write(const void* buffer, int64_t count) {
  const int64_t done = WriteAt(position_, buffer, count);
  position_ += done;
  return done;
}

int64_t RzvFileStream::WriteAt(int64_t position, const void* buffer, int64_t count) {
  CheckCount(position, count);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const size_t want = static_cast<size_t>(std::min(count - done, kMaxIo));
    const ssize_t put = ::pwrite(fd_, in + done, want, static_cast<off_t>(position + done));
    if (put < 0 && errno == EINTR) continue;
    // A pwrite that writes nothing is reported as ENOSPC and raises, so the loop cannot spin
    // without progress.
    if (put <= 0) {
      const int err = put < 0 ? errno : ENOSPC;
      throw RzvException::Format(10150, "Cannot write to file. FileName = %s, Error = %s",
                                 file_name_, std::strerror(err));
    }
    done += put;
  }
  return done;
}

int64_t RzvFileStream::Seek(int64_t offset, int32_t origin) {
  // Size runs fstat even for a seek from the start or the current position, and raises 10145 when
  // fstat fails.
  position_ = SeekTarget(offset, origin, position_, Size());
  return position_;
}

void RzvFileStream::SetSize(int64_t size) {
  // Rejects a negative size with 10143 before ftruncate is reached.
  CheckCount(0, size);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    const int err = errno;
    throw RzvException::Format(10151, "Cannot set file size. FileName = %s, Size = %d, Error = %s",
                               file_name_, size, std::strerror(err));
  }
  if (position_ > size) position_ = size;
}

int64_t RzvFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    throw RzvException::Format(10145, "Cannot read from file. FileName = %s, Error = %s",
                               file_name_, std::strerror(err));
  }
  return st.st_size;
}

}  // namespace rzv
