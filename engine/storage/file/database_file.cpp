/*
 * Gives the storage layer a database file on a POSIX descriptor, with reads and writes at explicit
 * offsets, truncation, flushing and byte-range locks. A share mode is enforced with OFD locks on
 * two marker bytes. CreateFile or OpenFile must come first, most other calls raise 30376 on a
 * closed handle, and CloseFile or the destructor ends the handle. Operations that fail on the
 * descriptor itself call Reconnect, which reopens the file and retakes the share locks, and most
 * of them then retry once. held_ records the ranges this handle has locked and lost_ the ones a
 * dropped descriptor took with it, so unlocks stay balanced across a reconnect.
 */
#include "engine/storage/file/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

// Reconnect opens at most this many times with kReconnectPause before each retry, so a vanished
// file costs about two seconds of sleep before it gives up.
constexpr int kReconnectAttempts = 3;
constexpr auto kReconnectPause = std::chrono::seconds(1);

std::string ErrorText(int err) {
  return std::strerror(err);
}

// One fcntl OFD lock call on [position, position + count); returns errno or 0.
int OfdLock(int fd, int cmd, short type, int64_t position, int64_t count, struct flock* out) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  // For fcntl an l_len of 0 means up to the end of the file, so LockByte and IsRegionLocked reject
  // a count of 0 or less before getting here.
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;  // must be 0 for OFD locks
  if (fcntl(fd, cmd, &fl) != 0) return errno;
  // out is filled only on success. After F_OFD_GETLK it holds the conflicting lock, or l_type
  // F_UNLCK when nothing conflicts.
  if (out) *out = fl;
  return 0;
}

// Both codes mean another holder conflicts. Any other errno is a failure of the descriptor itself.
bool IsContention(int err) {
  return err == EAGAIN || err == EACCES;
}

// Read on every write; set only by tests, before the operations it watches.
RzvFileOpHook g_file_op_hook = nullptr;

}  // namespace

void RzvSetFileOpHookForTest(RzvFileOpHook hook) {
  g_file_op_hook = hook;
}

RzvDatabaseFile::~RzvDatabaseFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RzvDatabaseFile::CheckOpen(const char* operation) const {
  if (fd_ < 0)
    throw RzvException::Format(30376, "Cannot perform this operation (%s) on a closed file",
                               operation);
}

void RzvDatabaseFile::CheckClosed(const char* operation) const {
  if (fd_ >= 0)
    throw RzvException::Format(30377, "Cannot perform this operation (%s) on a opened file",
                               operation);
}

// Opens name_ and takes the locks for share_ and access_. On success it sets fd_ and fd_writable_
// and returns 0. Otherwise it closes the new descriptor, leaves fd_ untouched and returns an
// errno, with lock contention reported as EBUSY.
int RzvDatabaseFile::OpenDescriptor(int flags) {
  int fd = ::open(name_.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const bool writable = (flags & O_ACCMODE) == O_RDWR;
  // Without a writable descriptor only shared locks are possible, so such a
  // handle cannot deny anything to others.
  const short deny = writable ? F_WRLCK : F_RDLCK;
  // Every handle holds at least a shared lock on the read byte, which is what CreateFile and
  // IsOpenElsewhere probe. An exclusive share takes a write lock there when its descriptor is
  // writable, which shuts out any other opener.
  int err = OfdLock(fd, F_OFD_SETLK, share_ == kRzvShareExclusive ? deny : F_RDLCK, kShareReadByte,
                    1, nullptr);
  if (err == 0) {
    // Exclusive and read shares deny writers with a lock on the write byte. A read-write share
    // opened for writing takes a shared lock there, so it conflicts with any writable handle that
    // denies writers.
    if (share_ != kRzvShareReadWrite) {
      err = OfdLock(fd, F_OFD_SETLK, deny, kShareWriteByte, 1, nullptr);
    } else if (access_ == kRzvAccessReadWrite) {
      err = OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareWriteByte, 1, nullptr);
    }
  }
  if (err != 0) {
    ::close(fd);
    return IsContention(err) ? EBUSY : err;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  fd_writable_ = writable;
  return 0;
}

void RzvDatabaseFile::CreateFile(const std::string& name) {
  CheckClosed("CreateFile");
  if (name.empty()) throw RzvException(30374, "Cannot create file with blank FileName");
  // Unlinking a file that another handle is using would leave that handle on
  // an orphaned inode; refuse as a sharing violation instead.
  int probe = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    struct flock fl {};
    // Asks whether a write lock on the read byte could be taken, without taking it. Any handle
    // with the file open holds at least a shared lock there, so a conflict means the file is in
    // use.
    int err = OfdLock(probe, F_OFD_GETLK, F_WRLCK, kShareReadByte, 1, &fl);
    ::close(probe);
    if (err == 0 && fl.l_type != F_UNLCK)
      throw RzvException::Format(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                                 name, EBUSY, ErrorText(EBUSY));
  }
  // A missing file is accepted. O_EXCL below then fails with EEXIST if the name was recreated in
  // between, rather than opening that file.
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    throw RzvException::Format(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                               name, err, ErrorText(err));
  }
  name_ = name;
  // A created file is always read-write and exclusive.
  access_ = kRzvAccessReadWrite;
  share_ = kRzvShareExclusive;
  int err = OpenDescriptor(O_RDWR | O_CREAT | O_EXCL);
  if (err != 0)
    throw RzvException::Format(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                               name, err, ErrorText(err));
  position_ = 0;
  held_.clear();
  lost_.clear();
}

void RzvDatabaseFile::OpenFile(const std::string& name, int32_t access, int32_t share) {
  CheckClosed("OpenFile");
  if (access != kRzvAccessRead && access != kRzvAccessReadWrite)
    throw RzvException::Format(30366, "Unknown Access mode: '%d'", access);
  if (share != kRzvShareExclusive && share != kRzvShareReadWrite && share != kRzvShareRead)
    throw RzvException::Format(30367, "Unknown Share mode: '%d'", share);
  name_ = name;
  access_ = access;
  share_ = share;
  int err = OpenDescriptor(O_RDWR);
  // Read access still tries a writable descriptor first, because only a writable one can take the
  // write locks that deny others. It falls back to O_RDONLY only on permission or
  // read-only-filesystem errors.
  if (err != 0 && access == kRzvAccessRead && (err == EACCES || err == EROFS || err == EPERM))
    err = OpenDescriptor(O_RDONLY);
  if (err != 0)
    throw RzvException::Format(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                               name, err, ErrorText(err));
  // Lock bookkeeping starts empty for each new descriptor.
  position_ = 0;
  held_.clear();
  lost_.clear();
}

void RzvDatabaseFile::CloseFile() {
  CheckOpen("CloseFile");
  // fd_ is cleared before close, so the handle counts as closed even when close reports an error.
  int fd = fd_;
  fd_ = -1;
  held_.clear();
  lost_.clear();
  if (::close(fd) != 0) {
    int err = errno;
    throw RzvException::Format(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                               name_, err, ErrorText(err));
  }
}

// Returns true at once while fstat still works on fd_. Otherwise it reopens name_ and retakes the
// share-mode locks for the stored share_ and access_.
bool RzvDatabaseFile::Reconnect() {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) return true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The kernel dropped these locks with the descriptor.
  lost_.insert(held_.begin(), held_.end());
  held_.clear();
  // Reuses the former descriptor's mode, so a handle that fell back to O_RDONLY reopens read-only.
  const int flags = fd_writable_ ? O_RDWR : O_RDONLY;
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kReconnectPause);
    if (OpenDescriptor(flags) == 0) return true;
  }
  // fd_ stays -1 here, so later checked calls raise 30376.
  return false;
}

void RzvDatabaseFile::DropHandleForTest() {
  if (fd_ >= 0) ::close(fd_);
  // Keep fd_ pointing at the closed number so the next call fails with EBADF.
}

// Neither throws nor reconnects, so it can fill error messages. It gives -1 for a closed handle or
// a failing fstat.
int64_t RzvDatabaseFile::SizeOrMinusOne() {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) return st.st_size;
  return -1;
}

// Accepts 0 through the current size. For an 8192-byte file, 8192 (the end) passes and 8193 fails.
// Only position_ changes, since reads and writes take explicit offsets.
bool RzvDatabaseFile::Seek(int64_t position) {
  CheckOpen("Seek");
  int64_t size = GetSize();
  if (position < 0 || position > size) return false;
  position_ = position;
  return true;
}

void RzvDatabaseFile::SetPosition(int64_t position, int32_t error_code) {
  CheckOpen("SetPosition");
  if (!Seek(position)) {
    // An error_code of 0 selects the default 30372.
    throw RzvException::Format(
        error_code != 0 ? error_code : 30372,
        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d", position,
        name_, position_, SizeOrMinusOne());
  }
}

int64_t RzvDatabaseFile::GetPosition() {
  CheckOpen("GetPosition");
  return position_;
}

int64_t RzvDatabaseFile::GetSize() {
  CheckOpen("GetSize");
  struct stat st {};
  if (::fstat(fd_, &st) == 0) return st.st_size;
  // One Reconnect is tried before raising 30371.
  if (Reconnect() && ::fstat(fd_, &st) == 0) return st.st_size;
  int err = errno;
  throw RzvException::Format(30371,
                             "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                             name_, err, ErrorText(err));
}

void RzvDatabaseFile::SetSize(int64_t size) {
  CheckOpen("SetSize");
  int err = EBADF;
  // A read-access handle gets EBADF and a negative size gets EINVAL, as the system would report
  // them.
  if (access_ == kRzvAccessReadWrite && size >= 0) {
    // A hook that returns true replaces the real call, which is then skipped. Here and in
    // WriteBuffer and FlushFileBuffers it sees the request once, before any retry.
    if (g_file_op_hook && g_file_op_hook(RzvFileOp::kTruncate, fd_, nullptr, size, 0)) return;
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return;
    if (Reconnect() && ::ftruncate(fd_, static_cast<off_t>(size)) == 0) return;
    err = errno;
  } else if (size < 0) {
    err = EINVAL;
  }
  throw RzvException::Format(
      30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s", name_, size,
      err, ErrorText(err));
}

bool RzvDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count,
                                 int32_t error_code) {
  CheckOpen("ReadBuffer");
  int err = EINVAL;
  if (position >= 0 && count >= 0) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0 && !Reconnect()) break;
      auto* p = static_cast<char*>(buffer);
      int64_t done = 0;
      err = 0;
      while (done < count) {
        // pread may return fewer bytes than asked, so the loop continues from done. EINTR repeats
        // the same call.
        ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(count - done),
                            static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          break;
        }
        if (n == 0) {
          err = ENODATA;  // the file ends before count bytes
          break;
        }
        done += n;
      }
      if (err == 0) return true;
      if (err == ENODATA) break;  // reconnecting does not lengthen the file
    }
  }
  // error_code 0 turns every failure into a false return. For example, 4096 bytes at 8192 of a
  // 10000-byte file read 1808 bytes, then hit end of file: ENODATA, no reconnect, false.
  if (error_code == 0) return false;
  throw RzvException::Format(
      error_code,
      "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
      name_, position, count, position_, SizeOrMinusOne(), err, ErrorText(err));
}

void RzvDatabaseFile::WriteBuffer(const void* buffer, int64_t position, int64_t count,
                                  int32_t error_code) {
  CheckOpen("WriteBuffer");
  int err = EBADF;  // a read-access handle refuses writes as the system would
  if (position < 0 || count < 0) {
    err = EINVAL;
  } else if (access_ == kRzvAccessReadWrite) {
    if (g_file_op_hook && g_file_op_hook(RzvFileOp::kWrite, fd_, buffer, count, position)) return;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0 && !Reconnect()) break;
      const auto* p = static_cast<const char*>(buffer);
      int64_t done = 0;
      err = 0;
      while (done < count) {
        ssize_t n = ::pwrite(fd_, p + done, static_cast<size_t>(count - done),
                             static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        // A pwrite returning 0 for a nonzero request would loop forever, so it counts as EIO.
        if (n <= 0) {
          err = n < 0 ? errno : EIO;
          break;
        }
        done += n;
      }
      // Both attempts write from the first byte again. Repeating is harmless because pwrite
      // targets fixed offsets.
      if (err == 0) return;
    }
  }
  throw RzvException::Format(
      error_code,
      "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
      name_, position, count, position_, SizeOrMinusOne(), err, ErrorText(err));
}

void RzvDatabaseFile::FlushFileBuffers() {
  CheckOpen("FlushFileBuffers");
  if (g_file_op_hook && g_file_op_hook(RzvFileOp::kSync, fd_, nullptr, 0, 0)) return;
  // fdatasync flushes the data and the metadata needed to read it back, such as the size.
  if (::fdatasync(fd_) == 0) return;
  if (Reconnect() && ::fdatasync(fd_) == 0) return;
  int err = errno;
  throw RzvException::Format(
      30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s", name_, err,
      ErrorText(err));
}

// Half-open ranges overlap when each starts before the other ends. For example, held (100, 10)
// overlaps a request at 109 of 5 bytes, but not one at 110.
bool RzvDatabaseFile::HeldBySelf(int64_t position, int64_t count) const {
  for (const auto& [start, len] : held_) {
    if (start < position + count && position < start + len) return true;
  }
  return false;
}

// Contention returns false without reconnecting, since a busy range would still be busy on a new
// descriptor. Any other error gets one reconnect and one retry.
bool RzvDatabaseFile::LockRange(int64_t count, int64_t position, short type) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !Reconnect()) return false;
    int err = OfdLock(fd_, F_OFD_SETLK, type, position, count, nullptr);
    if (err == 0) return true;
    if (IsContention(err)) return false;
  }
  return false;
}

bool RzvDatabaseFile::LockByte(int64_t count, int64_t position) {
  CheckOpen("LockByte");
  // An overlap with this handle's own ranges is refused here, because OFD locks of one descriptor
  // never conflict with each other and would merge silently.
  if (count <= 0 || position < 0 || HeldBySelf(position, count)) return false;
  // A failed lock is always reported as failed, even when the handle was
  // lost: mutual exclusion must never rest on a lock nobody holds.
  if (!LockRange(count, position, fd_writable_ ? F_WRLCK : F_RDLCK)) return false;
  // Taken anew on this descriptor: no longer a lock the kernel dropped.
  lost_.erase({position, count});
  // held_ stores the exact pair, so UnlockByte must receive the same count and position.
  held_.emplace(position, count);
  return true;
}

bool RzvDatabaseFile::UnlockByte(int64_t count, int64_t position) {
  CheckOpen("UnlockByte");
  // A range held before a reconnect went with the old descriptor: it is free.
  if (lost_.erase({position, count}) > 0) return true;
  auto it = held_.find({position, count});
  if (it == held_.end()) return false;
  // Erased before the unlock, so the failure path below can restore it.
  held_.erase(it);
  if (OfdLock(fd_, F_OFD_SETLK, F_UNLCK, position, count, nullptr) != 0) {
    struct stat st {};
    // A working fstat means the descriptor is alive and the unlock itself failed, so the range
    // stays held.
    if (::fstat(fd_, &st) == 0) {
      held_.emplace(position, count);
      return false;
    }
    // A lost descriptor took its locks with it, so the range is free either way.
    Reconnect();
  }
  return true;
}

bool RzvDatabaseFile::IsOpenElsewhere() {
  CheckOpen("IsOpenElsewhere");
  // This handle's own shared lock never conflicts with its own query.
  struct flock fl {};
  // A failing query counts as open elsewhere, so callers never treat the file as unused on an
  // error.
  if (OfdLock(fd_, F_OFD_GETLK, F_WRLCK, kShareReadByte, 1, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

bool RzvDatabaseFile::IsByteLocked(int64_t position) {
  return IsRegionLocked(1, position);
}

bool RzvDatabaseFile::IsRegionLocked(int64_t count, int64_t position) {
  CheckOpen("IsRegionLocked");
  if (count <= 0 || position < 0) return false;
  // Own ranges are answered from held_, because F_OFD_GETLK on this descriptor never reports its
  // own locks.
  if (HeldBySelf(position, count)) return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !Reconnect()) break;
    struct flock fl {};
    if (OfdLock(fd_, F_OFD_GETLK, F_WRLCK, position, count, &fl) == 0) return fl.l_type != F_UNLCK;
  }
  // The question could not be asked; report the region as taken rather than
  // let a caller believe it is free.
  return true;
}

}  // namespace rzv
