/*
 * Keeps one writing open's list of allocated pages in a numbered slot file beside the database,
 * and finds slot files whose owners are gone. Claim walks the slots from 1, takes the first whose
 * owner lock it can get, hands what a dead owner listed to the caller's release callback, and
 * calls Reset, which writes a header under a fresh tag. Append adds one checksummed entry after
 * the last, Flush makes the entries durable, and Read rebuilds a list from a slot file.
 * ReleaseDead and HasDead scan the same slots without claiming them.
 */
#include "engine/storage/pages/session_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

constexpr char kSignature[16] = "RZVSESSIONJRNL";
constexpr int32_t kLayoutVersion = 1;
// The header checksum covers bytes 0..39 and sits right after them, ending the 44-byte header.
constexpr int32_t kCrcOffset = 40;
// More slots than this are not searched: a directory full of them is not
// ours to fill further.
constexpr int32_t kMaxSlots = 4096;

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Binds each entry to both the tag and its index, so an entry left under an earlier tag, or read
// at another place in the list, fails its check even with the same page number.
uint32_t EntryCrc(uint64_t tag, int64_t index, int32_t page_no) {
  uint8_t bytes[20];
  StoreLE<uint64_t>(bytes, tag);
  StoreLE<int64_t>(bytes + 8, index);
  StoreLE<int32_t>(bytes + 16, page_no);
  return RzvCrc32(bytes, sizeof bytes);
}

// Zero is redrawn, so a tag is never zero; the generator is per thread and mixes the process id
// into its seed.
uint64_t NewTag() {
  static thread_local std::mt19937_64 gen{std::random_device{}() ^
                                          (static_cast<uint64_t>(::getpid()) << 32)};
  uint64_t tag = 0;
  while (tag == 0) tag = gen();
  return tag;
}

// Flushes the directory holding path, so the name of a newly created slot file survives a power
// cut: "/data/db-journal-1" opens "/data/", a bare name opens ".". A directory that cannot be
// opened is passed over.
void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace

std::string RzvSessionJournal::PathFor(const std::string& database_name, int32_t slot) {
  return database_name + "-journal-" + std::to_string(slot);
}

RzvSessionJournal::~RzvSessionJournal() {
  try {
    if (file_.IsOpen()) file_.CloseFile();
  } catch (...) {
    // The lock goes with the descriptor either way.
  }
}

void RzvSessionJournal::Claim(int32_t page_size, int64_t base_offset, bool sync_directory,
                              const std::function<void(const RzvSessionLog&)>& release) {
  // A second Claim while a slot is held keeps the current slot, its tag and its entries.
  if (file_.IsOpen()) return;
  page_size_ = page_size;
  base_offset_ = base_offset;
  for (int32_t slot = 1; slot <= kMaxSlots; ++slot) {
    const std::string path = PathFor(database_name_, slot);
    // A file is created only at the first missing slot the loop reaches, so slot files form an
    // unbroken run from 1, which ExistingPaths relies on.
    if (!FileExists(path)) {
      // Not RzvDatabaseFile::CreateFile: that replaces a file of the name,
      // and another open may have created this one a moment ago.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) throw RzvException::Format(30456, "Cannot create the session journal '%s'", path);
      ::close(fd);
      if (sync_directory) SyncDirectoryOf(path);
    }
    file_.OpenFile(path, kRzvAccessReadWrite, kRzvShareReadWrite);
    // A lock that cannot be had means a live open owns the slot, so the next slot is tried.
    if (!file_.LockByte(1, kOwnerByte)) {
      file_.CloseFile();
      continue;
    }
    try {
      // Only a list with pages goes to release; Reset then draws a new tag, so those entries stop
      // validating and are not released a second time.
      std::optional<RzvSessionLog> dead = Read(file_);
      if (dead && !dead->pages.empty()) release(*dead);
      path_ = path;
      Reset();
    } catch (...) {
      path_.clear();
      file_.CloseFile();
      throw;
    }
    return;
  }
  throw RzvException::Format(30456, "Cannot create the session journal '%s'",
                             PathFor(database_name_, kMaxSlots + 1));
}

void RzvSessionJournal::Reset() {
  // Nothing is written when the current tag's header is already on disk and no entry follows it.
  if (count_ == 0 && header_written_) return;
  tag_ = NewTag();
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kSignature, sizeof kSignature);
  StoreLE<int32_t>(h + 16, kLayoutVersion);
  StoreLE<int32_t>(h + 20, page_size_);
  StoreLE<int64_t>(h + 24, base_offset_);
  StoreLE<uint64_t>(h + 32, tag_);
  StoreLE<uint32_t>(h + kCrcOffset, RzvCrc32(h, kCrcOffset));
  file_.WriteBuffer(h, 0, kHeaderSize, 30457);
  header_written_ = true;
  count_ = 0;
  // Entries of the old tag fail their checksums under the new one; losing
  // this write to a power cut brings back only entries that are stale.
  unflushed_ = false;
}

// Each entry goes at 44 + 8 × index: after a reset the first lands at byte 44 and the second at
// 52. The index in its checksum is count_ before the increment, the same i that Read checks it
// with.
void RzvSessionJournal::Append(int32_t page_no) {
  uint8_t e[kEntrySize];
  StoreLE<int32_t>(e, page_no);
  StoreLE<uint32_t>(e + 4, EntryCrc(tag_, count_, page_no));
  file_.WriteBuffer(e, kHeaderSize + count_ * kEntrySize, kEntrySize, 30457);
  ++count_;
  unflushed_ = true;
}

void RzvSessionJournal::Flush() {
  if (!unflushed_ || !file_.IsOpen()) return;
  file_.FlushFileBuffers();
  unflushed_ = false;
}

// Closing drops the owner lock, so the slot can be claimed again; header_written_ false makes the
// next Reset write a fresh header.
void RzvSessionJournal::Release() {
  if (file_.IsOpen()) file_.CloseFile();
  path_.clear();
  header_written_ = false;
  count_ = 0;
  unflushed_ = false;
}

std::optional<RzvSessionLog> RzvSessionJournal::Read(RzvDatabaseFile& file) {
  uint8_t h[kHeaderSize];
  // A file shorter than the header, a wrong signature or version, or a bad header checksum all
  // read as no list.
  if (!file.ReadBuffer(h, 0, kHeaderSize)) return std::nullopt;
  if (std::memcmp(h, kSignature, sizeof kSignature) != 0 ||
      LoadLE<int32_t>(h + 16) != kLayoutVersion ||
      LoadLE<uint32_t>(h + kCrcOffset) != RzvCrc32(h, kCrcOffset))
    return std::nullopt;
  RzvSessionLog log;
  log.page_size = LoadLE<int32_t>(h + 20);
  log.base_offset = LoadLE<int64_t>(h + 24);
  log.tag = LoadLE<uint64_t>(h + 32);
  const int64_t size = file.GetSize();
  // Only whole entries count: a 60-byte file holds (60 − 44) / 8 = 2, and a trailing partial entry
  // is ignored.
  const int64_t count = size > kHeaderSize ? (size - kHeaderSize) / kEntrySize : 0;
  if (count == 0) return log;
  // Read in one go, bounded by what the file holds.
  std::vector<uint8_t> bytes(static_cast<size_t>(count * kEntrySize));
  // A short read keeps the header's values with an empty page list.
  if (!file.ReadBuffer(bytes.data(), kHeaderSize, static_cast<int64_t>(bytes.size()))) return log;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes.data() + i * kEntrySize;
    const int32_t page_no = LoadLE<int32_t>(e);
    // The list ends at the first entry that fails under this tag and index; entries after it are
    // not looked at.
    if (LoadLE<uint32_t>(e + 4) != EntryCrc(log.tag, i, page_no)) break;
    log.pages.push_back(page_no);
  }
  return log;
}

std::vector<std::string> RzvSessionJournal::ExistingPaths(const std::string& database_name) {
  std::vector<std::string> paths;
  for (int32_t slot = 1; slot <= kMaxSlots; ++slot) {
    std::string path = PathFor(database_name, slot);
    // The first missing slot ends the search, since Claim never skips one.
    if (!FileExists(path)) break;
    paths.push_back(std::move(path));
  }
  return paths;
}

void RzvSessionJournal::ReleaseDead(const std::string& database_name, const std::string& skip_path,
                                    const std::function<void(const RzvSessionLog&)>& release) {
  for (const std::string& path : ExistingPaths(database_name)) {
    if (path == skip_path) continue;
    RzvDatabaseFile file;
    try {
      file.OpenFile(path, kRzvAccessReadWrite, kRzvShareReadWrite);
    } catch (const RzvException&) {
      continue;  // not ours to read (permissions): left for its owner
    }
    if (!file.LockByte(1, kOwnerByte)) continue;  // a live owner
    std::optional<RzvSessionLog> log = Read(file);
    // Invalid headers and lists without pages are left as they are.
    if (!log || log->pages.empty()) continue;
    release(*log);
    // Emptied by invalidating the header: a journal without one lists
    // nothing, and its next owner writes a fresh one.
    const uint8_t zero[kHeaderSize] = {};
    file.WriteBuffer(zero, 0, kHeaderSize, 30457);
  }
}

bool RzvSessionJournal::HasDead(const std::string& database_name) {
  for (const std::string& path : ExistingPaths(database_name)) {
    RzvDatabaseFile file;
    try {
      file.OpenFile(path, kRzvAccessRead, kRzvShareReadWrite);
    } catch (const RzvException&) {
      continue;
    }
    if (!file.LockByte(1, kOwnerByte)) continue;
    std::optional<RzvSessionLog> log = Read(file);
    if (log && !log->pages.empty()) return true;
  }
  return false;
}

}  // namespace rzv
