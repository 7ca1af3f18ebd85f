#include "engine/storage/pages/disk_page_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/crypto/crypto_algorithm.h"
#include "engine/storage/crypto/password_check.h"
#include "engine/storage/pages/header_lock.h"

namespace rzv {

namespace {

// Lock bytes relative to the base offset; both lie inside the reserved header.
constexpr int64_t kTablesLockByte = 359;
constexpr int64_t kHeaderLockByte = 360;

// Base-offset search: windows of 10000 bytes, each starting 16 bytes before
// the previous one ends so a signature across a boundary is still seen. A
// candidate is 18 bytes (signature and HeaderSize), so each window is read
// with the 2 bytes after it: the last start positions of a window (up to
// 9984) must see their HeaderSize even though the next window starts at 9984.
constexpr int64_t kSearchWindow = 10000;
constexpr int64_t kSearchStep = kSearchWindow - 16;
constexpr int64_t kCandidateSize = 18;

bool IsImageStart(const uint8_t* p) {
  return std::memcmp(p, kRzvFileSignature.data(), kRzvFileSignature.size()) == 0 &&
         LoadLE<uint16_t>(p + 16) == RzvFileHeader::kSize;
}

int32_t RandomBelow(int32_t n) {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, n - 1)(gen);
}

}  // namespace

RzvDiskPageManager::RzvDiskPageManager() : RzvDiskPageManager(DefaultCacheCapacity()) {}

RzvDiskPageManager::RzvDiskPageManager(int32_t cache_capacity) : RzvPageManager(cache_capacity) {}

RzvDiskPageManager::~RzvDiskPageManager() {
  // Uncommitted pages are dropped; the file keeps its last committed state.
  ReleaseAllPages();
  free_space_.reset();
  if (file_.IsOpen()) {
    try {
      file_.CloseFile();
    } catch (...) {
      // The descriptor is gone either way.
    }
  }
}

bool RzvDiskPageManager::IsValidPageSize(int64_t page_size) {
  return page_size >= kMinPageSize && page_size <= kMaxPageSize &&
         std::has_single_bit(static_cast<uint64_t>(page_size));
}

bool RzvDiskPageManager::IsValidExtentPageCount(int64_t extent_page_count) {
  return extent_page_count >= 1 && extent_page_count <= kMaxExtentPageCount;
}

void RzvDiskPageManager::CheckLayout(int64_t page_size, int64_t extent_page_count) {
  if (!IsValidPageSize(page_size))
    throw RzvException::Format(
        10465, "Invalid page size = %d. The page size must be a power of two from %d to %d",
        page_size, kMinPageSize, kMaxPageSize);
  if (!IsValidExtentPageCount(extent_page_count))
    throw RzvException::Format(10466, "Invalid extent page count = %d. It must be from 1 to %d",
                               extent_page_count, kMaxExtentPageCount);
}

void RzvDiskPageManager::CheckSignature() const {
  if (!header_.HasSignature())
    throw RzvException::Format(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                               header_.SignatureText(), kRzvFileSignature);
}

void RzvDiskPageManager::CheckOpen(int32_t error_code) const {
  if (!file_.IsOpen()) throw RzvException(error_code, "Error - database file is not opened.");
}

void RzvDiskPageManager::CheckNotOpen(int32_t error_code, const std::string& file_name) const {
  if (file_.IsOpen())
    throw RzvException::Format(error_code, "Error - database file %s is in use.", file_name);
}

void RzvDiskPageManager::SetOffsets(int64_t base, uint16_t header_size) {
  base_offset_ = base;
  encryption_header_offset_ = base + header_size;
  reserved_header_offset_ = encryption_header_offset_ + RzvEncryptionHeader::kSize;
  next_object_id_offset_ = reserved_header_offset_ + reserved_header_.size;
  first_page_offset_ = next_object_id_offset_ + 4;
}

void RzvDiskPageManager::ResetState() {
  header_ = RzvFileHeader();
  encryption_header_ = RzvEncryptionHeader();
  reserved_header_ = RzvReservedHeader();
  password_ = RzvPassword();
  header_lock_depth_ = 0;
  multi_user_ = exclusive_ = read_only_ = false;
  free_space_.reset();
  cipher_.reset();
  torn_ = false;
  in_commit_ = rolling_back_ = false;
  if (journal_) {
    try {
      journal_->Close();
    } catch (...) {
      // The journal is only ever read back from its file.
    }
    journal_.reset();
  }
  journal_path_.clear();
  if (session_journal_) {
    // Closing gives the slot up; what it lists stays for the next writer.
    try {
      session_journal_->Release();
    } catch (...) {
    }
    session_journal_.reset();
  }
  database_name_.clear();
  released_at_open_ = 0;
  SetOffsets(0, RzvFileHeader::kSize);
}

void RzvDiskPageManager::StartPageAccess() {
  SetPageSize(header_.page_size);
  scratch_.assign(header_.page_size, 0);
  if (header_.IsEncrypted())
    cipher_.emplace(encryption_header_.crypto_algorithm, password_.password);
  RzvFreeSpaceHost& host = *this;
  free_space_ = std::make_unique<RzvDatabaseFreeSpaceManager>(
      host, header_.page_size, header_.extent_page_count, header_.last_used_page_no,
      header_.total_page_count);
}

void RzvDiskPageManager::CreateDatabaseFile(const std::string& file_name,
                                            const RzvPassword& password, int32_t extent_page_count,
                                            int32_t page_size) {
  CheckNotOpen(10461, file_name);
  // Every argument is checked before CreateFile replaces an existing file.
  CheckLayout(page_size, extent_page_count);
  const bool encrypted = !password.password.empty();
  if (encrypted && !RzvIsValidCryptoAlgorithm(password.algorithm))
    throw RzvException::Format(10467, "Unknown crypto algorithm id = %d", password.algorithm);

  ResetState();
  password_ = password;
  header_ = RzvFileHeader::New(static_cast<uint16_t>(page_size),
                               static_cast<uint16_t>(extent_page_count), encrypted);
  if (encrypted) {
    encryption_header_.crypto_algorithm = password.algorithm;
    RzvMakeCheckBlock(password, encryption_header_.check_block.data(),
                      &encryption_header_.check_crc);
  }
  try {
    file_.CreateFile(file_name);
    journal_path_ = JournalPathFor(file_name);
    // A journal beside the name belongs to the file just replaced; left, it
    // would match this one once their ChangeCounters meet.
    if (::unlink(journal_path_.c_str()) != 0 && errno != ENOENT)
      throw RzvException::Format(30454, "Cannot remove the journal '%s' of the replaced file",
                                 journal_path_);
    for (const std::string& path : RzvSessionJournal::ExistingPaths(file_name)) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw RzvException::Format(30454, "Cannot remove the journal '%s' of the replaced file",
                                   path);
    }
    database_name_ = file_name;
    WriteHeader();
    WriteEncryptionHeader();
    WriteReservedHeader();
    if (!TryLockObjectId())
      throw RzvException(30401, "Cannot get NextObjectID. File area is Locked.");
    uint8_t zero[4] = {};
    try {
      file_.WriteBuffer(zero, next_object_id_offset_, 4, 30404);
    } catch (...) {
      UnlockObjectId();
      throw;
    }
    UnlockObjectId();
    StartPageAccess();
  } catch (...) {
    if (file_.IsOpen()) file_.CloseFile();
    ResetState();
    throw;
  }
  read_only_ = false;
}

void RzvDiskPageManager::OpenDatabaseFile(const std::string& file_name, const RzvPassword& password,
                                          bool& multi_user, bool exclusive, bool& needs_repair,
                                          bool& read_only) {
  CheckNotOpen(10462, file_name);
  ResetState();
  password_ = password;

  struct stat st {};
  if (!read_only && ::stat(file_name.c_str(), &st) == 0) {
    if ((st.st_mode & 0222) == 0 || ::access(file_name.c_str(), W_OK) != 0) {
      read_only = true;
      multi_user = false;
    } else {
      // Opening for writing shows whether writes would get through (a
      // read-only mount, another handle denying writes). Nothing is written:
      // even rewriting a byte would change the file's modification time
      // before the password is checked.
      try {
        RzvDatabaseFile probe;
        probe.OpenFile(file_name, kRzvAccessReadWrite,
                       multi_user ? kRzvShareReadWrite : kRzvShareExclusive);
        probe.CloseFile();
      } catch (const RzvException&) {
        read_only = true;
      }
    }
  }

  int32_t access = kRzvAccessReadWrite;
  int32_t share = kRzvShareReadWrite;
  if (read_only) {
    access = kRzvAccessRead;
  } else if (exclusive) {
    share = kRzvShareExclusive;
    multi_user = false;
  }
  file_.OpenFile(file_name, access, share);
  journal_path_ = JournalPathFor(file_name);
  database_name_ = file_name;
  read_only_ = read_only;
  exclusive_ = exclusive && !read_only;
  multi_user_ = multi_user;

  try {
    // The header lock is byte S + 360, so S is found first; the signature
    // and HeaderSize it rests on are never rewritten.
    SetOffsets(FindBaseOffset(), RzvFileHeader::kSize);
    {
      RzvHeaderLock lock(*this, 20230);
      ReadHeader();
    }
    needs_repair = header_.NeedsRepair();

    CheckSignature();
    CheckLayout(header_.page_size, header_.extent_page_count);
    // Page counters no engine writes would send allocation and file resizing
    // astray.
    if (header_.total_page_count < 0 || header_.last_used_page_no < -1 ||
        header_.last_used_page_no >= header_.total_page_count)
      throw RzvException(20237, "Invalid database format");
    SetOffsets(base_offset_, header_.header_size);

    ReadEncryptionHeader();
    if (header_.IsEncrypted()) {
      // The stored algorithm wins over whatever the caller's record says.
      if (!RzvIsValidCryptoAlgorithm(encryption_header_.crypto_algorithm))
        throw RzvException::Format(10468, "Unknown crypto algorithm id = %d in database file %s",
                                   encryption_header_.crypto_algorithm, file_name);
      password_.algorithm = encryption_header_.crypto_algorithm;
      CheckPassword();
    }
    if (encryption_header_offset_ + encryption_header_.size != reserved_header_offset_)
      throw RzvException(20237, "Invalid database format");

    uint8_t size_bytes[2];
    file_.ReadBuffer(size_bytes, reserved_header_offset_, 2, 30442);
    reserved_header_.size = LoadLE<uint16_t>(size_bytes);
    // The lock bytes at S + 359 and S + 360 must stay inside the reserved
    // header, clear of the object-id slot that follows it.
    if (reserved_header_.size < RzvReservedHeader::kSize)
      throw RzvException(20237, "Invalid database format");
    SetOffsets(base_offset_, header_.header_size);
    // A commit cut short by its process's death is undone before anything
    // reads a page; the password is checked first, as for any write.
    std::vector<int32_t> allocated;
    bool rolled_back = false;
    if (!read_only_) {
      RzvHeaderLock lock(*this, 20230);
      // A dead commit writes in place only after it has marked the file
      // (FileState 1), and a killed process's writes are seen in order: at
      // FileState 2 its journal covers nothing it wrote. Other handles may
      // have allocated since (the counters moved, ChangeCounter did not),
      // so the old header is put back only when no other handle has the file
      // open (a power cut, which may keep later writes without the mark,
      // ends every process).
      if (ApplyJournal(&allocated, file_.IsOpenElsewhere())) {
        rolled_back = true;
        ReadHeader();
        needs_repair = header_.NeedsRepair();
      }
      CheckFileLength(file_name);
    }
    StartPageAccess();
    if (rolled_back) ReleaseAllocatedPages(allocated);
    if (!read_only_) released_at_open_ = ReleaseDeadSessionPages();
  } catch (...) {
    header_lock_depth_ = 0;
    file_.CloseFile();
    ResetState();
    throw;
  }
}

void RzvDiskPageManager::CheckFileLength(const std::string& file_name) {
  const int64_t page_size = header_.page_size;
  const int64_t bytes = file_.GetSize() - first_page_offset_;
  const int64_t in_file = bytes > 0 ? bytes / page_size : 0;
  if (header_.total_page_count <= in_file) return;
  // A shrink cuts the file before it writes the lower count, so a crash in
  // between leaves whole pages and a header that claims more; every page it
  // cut was free. The PFS page still in the file that covers the first
  // missing pages must say so; the pages it does not cover left with their
  // own PFS pages.
  bool shrink_cut = bytes % page_size == 0 && in_file > 0;
  if (shrink_cut) {
    const int64_t span = 8 * (page_size - kPageHeaderSize);
    const int64_t pfs = in_file / span * span;
    if (pfs < in_file) {
      std::vector<uint8_t> map(static_cast<size_t>(page_size));
      file_.ReadBuffer(map.data(), first_page_offset_ + pfs * page_size, page_size, 10474);
      const uint8_t* bits = map.data() + kPageHeaderSize;
      const int64_t end = std::min<int64_t>(header_.total_page_count, pfs + span);
      for (int64_t p = in_file; shrink_cut && p < end; ++p) {
        shrink_cut = (bits[(p - pfs) / 8] & (1u << ((p - pfs) % 8))) == 0;
      }
    }
  }
  if (!shrink_cut)
    throw RzvException::Format(30455,
                               "Database file %s holds %d pages, its header claims %d; it can be "
                               "opened read-only to save what it holds",
                               file_name, in_file, header_.total_page_count);
  header_.total_page_count = static_cast<int32_t>(in_file);
  header_.last_used_page_no =
      std::min<int32_t>(header_.last_used_page_no, static_cast<int32_t>(in_file - 1));
  WriteHeader();
}

RzvDatabaseFileHeaders RzvDiskPageManager::InspectDatabaseFile(const std::string& file_name) {
  RzvDiskPageManager m(0);
  m.file_.OpenFile(file_name, kRzvAccessRead, kRzvShareReadWrite);
  m.SetOffsets(m.FindBaseOffset(), RzvFileHeader::kSize);
  m.ReadHeader();
  m.CheckSignature();
  m.SetOffsets(m.base_offset_, m.header_.header_size);
  m.ReadEncryptionHeader();
  return {m.base_offset_, m.header_, m.encryption_header_};
}

void RzvDiskPageManager::CheckPassword() {
  RzvVerifyPassword(password_, encryption_header_.crypto_algorithm,
                    encryption_header_.check_block.data(), encryption_header_.check_crc);
}

void RzvDiskPageManager::CloseDatabaseFile() {
  Close();  // 20097 while uncommitted pages exist
  if (session_journal_ && session_journal_->IsClaimed() && !session_journal_->IsEmpty() &&
      !AnySessionHoldsAddedPages()) {
    try {
      session_journal_->Reset();
    } catch (...) {
      // Stale entries are harmless: their pages no longer carry the stamp.
    }
  }
  header_lock_depth_ = 0;
  if (file_.IsOpen()) {
    try {
      file_.CloseFile();
    } catch (...) {
      ResetState();
      throw;
    }
  }
  ResetState();
}

int64_t RzvDiskPageManager::FindBaseOffset() {
  const int64_t saved = file_.GetPosition();
  uint8_t head[RzvFileHeader::kSize + 16];
  int64_t found = 0;
  if (!(file_.ReadBuffer(head, 0, sizeof head) && IsImageStart(head))) {
    const int64_t size = file_.GetSize();
    std::vector<uint8_t> window(kSearchWindow + kCandidateSize - 16);
    bool hit = false;
    for (int64_t start = 0; !hit && start < size; start += kSearchStep) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(window.size()), size - start);
      if (!file_.ReadBuffer(window.data(), start, n)) break;
      for (int64_t i = 0; i + kCandidateSize <= n; ++i) {
        if (IsImageStart(window.data() + i)) {
          found = start + i;
          hit = true;
          break;
        }
      }
      if (n < static_cast<int64_t>(window.size())) break;
    }
  }
  file_.Seek(saved);
  return found;
}

void RzvDiskPageManager::ReadHeader() {
  CheckOpen(10459);
  uint8_t bytes[RzvFileHeader::kSize];
  file_.ReadBuffer(bytes, base_offset_, sizeof bytes, 10464);
  header_ = RzvFileHeader::Parse(bytes);
  // FileState 1 under our header lock but outside our own commit: the
  // committer died holding the lock. Its journal is rolled back before the
  // caller uses the header (the open does this itself, after the password).
  if (header_.file_state == kRzvFileStateInCommit && header_lock_depth_ > 0 && !in_commit_ &&
      !rolling_back_ && free_space_ && !read_only_ && !torn_) {
    RollBackHotJournal();
  }
}

void RzvDiskPageManager::WriteHeader() {
  CheckOpen(10460);
  uint8_t bytes[RzvFileHeader::kSize];
  header_.Serialize(bytes);
  file_.WriteBuffer(bytes, base_offset_, sizeof bytes, 10462);
}

void RzvDiskPageManager::ReadEncryptionHeader() {
  CheckOpen(30436);
  uint8_t bytes[RzvEncryptionHeader::kSize];
  file_.ReadBuffer(bytes, encryption_header_offset_, sizeof bytes, 30439);
  encryption_header_ = RzvEncryptionHeader::Parse(bytes);
}

void RzvDiskPageManager::WriteEncryptionHeader() {
  CheckOpen(30437);
  uint8_t bytes[RzvEncryptionHeader::kSize];
  encryption_header_.Serialize(bytes);
  file_.WriteBuffer(bytes, encryption_header_offset_, sizeof bytes, 30438);
}

void RzvDiskPageManager::WriteReservedHeader() {
  CheckOpen(30443);
  uint8_t bytes[RzvReservedHeader::kSize];
  reserved_header_.Serialize(bytes);
  file_.WriteBuffer(bytes, reserved_header_offset_, sizeof bytes, 30444);
}

bool RzvDiskPageManager::LockWithRetry(int64_t position) {
  return RzvRetryLock(retry_, [&] { return file_.LockByte(1, position); });
}

void RzvDiskPageManager::LockHeader(int32_t error_code) {
  CheckOpen(10459);
  if (header_lock_depth_ == 0 && !LockWithRetry(base_offset_ + kHeaderLockByte))
    throw RzvException(error_code, "Database is locked");
  ++header_lock_depth_;
}

void RzvDiskPageManager::UnlockHeader() {
  if (header_lock_depth_ == 0) return;
  if (--header_lock_depth_ == 0 && file_.IsOpen())
    file_.UnlockByte(1, base_offset_ + kHeaderLockByte);
}

void RzvDiskPageManager::LockTables() {
  CheckOpen(10459);
  if (!LockWithRetry(base_offset_ + kTablesLockByte))
    throw RzvException(20210, "Database tables are locked");
}

void RzvDiskPageManager::UnlockTables() {
  if (!file_.IsOpen() || !file_.UnlockByte(1, base_offset_ + kTablesLockByte))
    throw RzvException(20211, "Cannot unlock database tables");
}

bool RzvDiskPageManager::TryLockObjectId() {
  return LockWithRetry(next_object_id_offset_);
}

void RzvDiskPageManager::UnlockObjectId() {
  file_.UnlockByte(1, next_object_id_offset_);
}

int32_t RzvDiskPageManager::GetNextObjectID() {
  CheckOpen(30399);
  if (!TryLockObjectId())
    throw RzvException(30401, "Cannot get NextObjectID. File area is Locked.");
  int32_t result = 0;
  try {
    uint8_t bytes[4];
    file_.ReadBuffer(bytes, next_object_id_offset_, 4, 30403);
    result = LoadLE<int32_t>(bytes) + 1;
    if (read_only_) {
      // Nothing can be stored, so keep ids of concurrent read-only users apart.
      result += RandomBelow(10000);
    } else {
      StoreLE<int32_t>(bytes, result);
      file_.WriteBuffer(bytes, next_object_id_offset_, 4, 30406);
    }
  } catch (...) {
    UnlockObjectId();
    throw;
  }
  UnlockObjectId();
  return result;
}

int64_t RzvDiskPageManager::PageOffset(int32_t page_no) const {
  if (page_no < 0) throw RzvException::Format(10471, "Invalid PageNo = %d", page_no);
  return first_page_offset_ + static_cast<int64_t>(page_no) * PageSize();
}

void RzvDiskPageManager::CheckPageRange(int32_t error_code, int32_t count, int32_t offset) const {
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > PageSize())
    throw RzvException::Format(error_code, "Error - invalid page offset = %d, page size = %d",
                               static_cast<int64_t>(offset) + count, PageSize());
}

void RzvDiskPageManager::ReadPageRegion(void* buffer, int32_t page_no, int32_t count,
                                        int32_t offset) {
  const int64_t pos = PageOffset(page_no);
  CheckPageRange(10476, count, offset);
  file_.ReadBuffer(buffer, pos + offset, count, 10474);
}

void RzvDiskPageManager::WritePageRegion(const void* buffer, int32_t page_no, int32_t count,
                                         int32_t offset) {
  const int64_t pos = PageOffset(page_no);
  CheckPageRange(10477, count, offset);
  file_.WriteBuffer(buffer, pos + offset, count, 10475);
}

int32_t RzvDiskPageManager::GetTotalPageCount() {
  RzvHeaderLock lock(*this, 20236);
  ReadHeader();
  return header_.total_page_count;
}

void RzvDiskPageManager::Truncate(int32_t n) {
  CheckOpen(10460);
  if (n <= 0) return;
  RzvHeaderLock lock(*this, 20232);
  ReadHeader();
  // Only free pages after the last used one may go: cutting a used page
  // would lose what it holds.
  n = std::min(n, header_.total_page_count - header_.last_used_page_no - 1);
  if (n > 0) {
    const int32_t total = header_.total_page_count - n;
    ResizeFile(total);
    header_.total_page_count = total;
    WriteHeader();
  }
}

// ---- Free-space host ----

void RzvDiskPageManager::ReloadHeader(int32_t* last_used_page_no, int32_t* total_page_count) {
  ReadHeader();
  *last_used_page_no = header_.last_used_page_no;
  *total_page_count = header_.total_page_count;
}

void RzvDiskPageManager::StoreHeader(int32_t last_used_page_no, int32_t total_page_count) {
  header_.last_used_page_no = last_used_page_no;
  header_.total_page_count = total_page_count;
  WriteHeader();
}

void RzvDiskPageManager::ResizeFile(int32_t total_page_count) {
  file_.SetSize(first_page_offset_ + static_cast<int64_t>(total_page_count) * PageSize());
}

void RzvDiskPageManager::ReadRawPage(int32_t page_no, uint8_t* page) {
  file_.ReadBuffer(page, PageOffset(page_no), PageSize(), 10474);
}

void RzvDiskPageManager::WriteRawPage(int32_t page_no, const uint8_t* page) {
  file_.WriteBuffer(page, PageOffset(page_no), PageSize(), 10469);
}

// ---- Pages ----

bool RzvDiskPageManager::IsSystemPage(int32_t page_no) const {
  return free_space_ && free_space_->IsSystemPage(page_no);
}

bool RzvDiskPageManager::IsStoredEncrypted(int32_t page_no, uint16_t page_type) const {
  return cipher_.has_value() && !IsSystemPage(page_no) &&
         page_type != static_cast<uint16_t>(RzvPageType::kActiveSessionList) &&
         page_type != static_cast<uint16_t>(RzvPageType::kTableLocks);
}

const uint8_t* RzvDiskPageManager::PreparedImage(const RzvPage* page) {
  if (committing_session_ == kInvalidSessionId || !cipher_) return nullptr;
  const size_t size = static_cast<size_t>(PageSize());
  for (size_t i = 0; i < prepared_numbers_.size(); ++i) {
    if (prepared_numbers_[i] == page->PageNo()) return prepared_.data() + i * size;
  }
  // The commit writes its dirty list in order, which does not change while
  // it writes; the next batch starts at this page.
  if (commit_pages_.empty()) commit_pages_ = DirtyPages(committing_session_);
  auto it =
      std::lower_bound(commit_pages_.begin(), commit_pages_.end(), page->PageNo(),
                       [](const RzvPage* p, int32_t page_no) { return p->PageNo() < page_no; });
  if (it == commit_pages_.end() || *it != page) return nullptr;
  constexpr size_t kBatch = 16;
  std::vector<RzvPage*> batch;
  for (; it != commit_pages_.end() && batch.size() < kBatch; ++it) {
    if (StoresEncrypted(*it)) batch.push_back(*it);
  }
  prepared_.resize(batch.size() * size);
  prepared_numbers_.clear();
  std::vector<uint8_t*> images;
  for (size_t i = 0; i < batch.size(); ++i) {
    uint8_t* image = prepared_.data() + i * size;
    std::memcpy(image, batch[i]->Buffer(), size);
    RzvPageHeader(image).BumpPageVersion();
    images.push_back(image);
    prepared_numbers_.push_back(batch[i]->PageNo());
  }
  cipher_->EncryptPages(images.data(), images.size(), size);
  return prepared_.data();
}

bool RzvDiskPageManager::StoresEncrypted(const RzvPage* page) const {
  return page->IsEncryptable() && IsStoredEncrypted(page->PageNo(), page->Header().PageType());
}

bool RzvDiskPageManager::LockFileRegion(int64_t count, int64_t position) {
  CheckOpen(10459);
  return file_.LockByte(count, position);
}

bool RzvDiskPageManager::UnlockFileRegion(int64_t count, int64_t position) {
  CheckOpen(10459);
  return file_.UnlockByte(count, position);
}

bool RzvDiskPageManager::IsFileByteLocked(int64_t position) {
  CheckOpen(10459);
  return file_.IsByteLocked(position);
}

bool RzvDiskPageManager::IsFileRegionLocked(int64_t count, int64_t position) {
  CheckOpen(10459);
  return file_.IsRegionLocked(count, position);
}

bool RzvDiskPageManager::IsCachedPageValid(int32_t /*session_id*/, RzvPage* /*page*/) {
  // Single-user: nobody else writes the file. Multi-user: every revalidating
  // request compares the cached PageVersion with the disk (RefreshCachedPage).
  return !multi_user_;
}

void RzvDiskPageManager::RefreshCachedPage(RzvPage* page) {
  uint8_t bytes[4];
  if (file_.ReadBuffer(bytes, PageOffset(page->PageNo()) + kPageVersionOffset, 4)) {
    const int32_t on_disk = LoadLE<int32_t>(bytes);
    if (on_disk == kFailedPageVersion || on_disk == page->Header().PageVersion()) {
      page->Header().SetPageVersion(on_disk);
      return;
    }
  }
  ReadPageOrThrow(page);
  page->SetWasRead(true);
}

void RzvDiskPageManager::AllocatePageNo(RzvPage* page) {
  CheckOpen(10459);
  page->SetPageNo(kInvalidPageNo);
  // The buffer first: a number taken from the maps for a page that then has
  // no memory would stay marked in use with nothing to free it.
  page->AllocateNewPageBuffer(PageSize());
  if (!read_only_) {
    if (!session_journal_ || !session_journal_->IsClaimed()) {
      ClaimSessionJournal();
    } else if (!session_journal_->IsEmpty() && !AnySessionHoldsAddedPages()) {
      // Everything it lists has been committed or given back.
      session_journal_->Reset();
    }
  }
  page->SetPageNo(free_space_->AllocatePageNo());
}

void RzvDiskPageManager::ClaimSessionJournal() {
  RzvHeaderLock lock(*this, 20231);
  ReadHeader();
  if (!session_journal_) session_journal_ = std::make_unique<RzvSessionJournal>(database_name_);
  session_journal_->Claim(PageSize(), base_offset_, synchronous_ != RzvSynchronous::kOff,
                          [&](const RzvSessionLog& log) { ReleaseSessionPages(log); });
}

void RzvDiskPageManager::BeforeMarkingAllocated(int32_t page_no) {
  if (!session_journal_ || !session_journal_->IsClaimed()) return;
  session_journal_->Append(page_no);
  // At full the entry is on the disk before the map bit can be.
  if (synchronous_ == RzvSynchronous::kFull) session_journal_->Flush();
  // The page's header up to the tag; the bytes between are meaningless until
  // the page's first commit writes it whole.
  uint8_t stamp[kPageHeaderSize] = {};
  std::memcpy(stamp + kPageSignatureOffset, kPageSignature.data(), kPageSignature.size());
  StoreLE<int32_t>(stamp + kPageVersionOffset, kAllocatedPageVersion);
  StoreLE<uint64_t>(stamp + kAllocationTagOffset, session_journal_->Tag());
  file_.WriteBuffer(stamp, PageOffset(page_no), sizeof stamp, 10469);
}

int32_t RzvDiskPageManager::ReleaseSessionPages(const RzvSessionLog& log) {
  if (log.page_size != PageSize() || log.base_offset != base_offset_) return 0;
  // Other opens may have grown the file since this one last allocated.
  free_space_->Reload();
  int32_t freed = 0;
  uint8_t head[kPageHeaderSize];
  for (int32_t page_no : log.pages) {
    if (page_no < 0 || page_no >= header_.total_page_count || IsSystemPage(page_no) ||
        !free_space_->IsPageUsed(page_no))
      continue;
    if (!file_.ReadBuffer(head, PageOffset(page_no), kPageHeaderSize)) continue;
    const int32_t version = LoadLE<int32_t>(head + kPageVersionOffset);
    // Every writer stamps a page before marking it, and a commit writes the
    // page whole, so a page marked in use that still carries this tag is the
    // dead open's, and one with another open's tag is not. One that looks
    // like no written page (the freed stamp, or no page signature: a page of
    // a grown file) can only be marked because a power cut kept the map
    // write and lost the stamp.
    const bool own = version == kAllocatedPageVersion
                         ? LoadLE<uint64_t>(head + kAllocationTagOffset) == log.tag
                         : version == kFailedPageVersion ||
                               std::memcmp(head + kPageSignatureOffset, kPageSignature.data(),
                                           kPageSignature.size()) != 0;
    if (!own) continue;
    FreePageNo(page_no);
    ++freed;
  }
  return freed;
}

int32_t RzvDiskPageManager::ReleaseDeadSessionPages() {
  CheckOpen(10459);
  if (read_only_ || database_name_.empty()) return 0;
  RzvHeaderLock lock(*this, 20230);
  ReadHeader();
  // A commit cut short that could not be rolled back may already have
  // written pages that refer to pages it allocated: a torn file is left
  // whole for repair.
  if (header_.file_state != kRzvFileStateConsistent || torn_) return 0;
  int32_t freed = 0;
  RzvSessionJournal::ReleaseDead(
      database_name_, SessionJournalPath(),
      [&](const RzvSessionLog& log) { freed += ReleaseSessionPages(log); });
  return freed;
}

bool RzvDiskPageManager::HasDeadSessionJournal(const std::string& file_name) {
  return RzvSessionJournal::HasDead(file_name);
}

void RzvDiskPageManager::FreePageNo(int32_t page_no) {
  CheckOpen(10459);
  // One header lock over the stamp and the release, and the number checked
  // first, so the stamp never lands on a page that is not this file's or that
  // another process has just been given.
  RzvHeaderLock lock(*this, 20232);
  ReadHeader();
  CheckAddressable(page_no);
  // A map page's header must never carry the freed stamp: refused here,
  // before the write, not by the release that follows it.
  if (IsSystemPage(page_no)) RzvDatabaseFreeSpaceManager::ThrowSystemPage(page_no);
  // Other processes' caches see the page as changed from now on.
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, kFailedPageVersion);
  file_.WriteBuffer(bytes, PageOffset(page_no) + kPageVersionOffset, 4, 20198);
  free_space_->FreePageNo(page_no);
}

void RzvDiskPageManager::CheckAddressable(int32_t page_no) const {
  RzvDatabaseFreeSpaceManager::CheckAddressable(page_no, header_.total_page_count, 30431);
}

bool RzvDiskPageManager::ReadPage(RzvPage* page) {
  CheckOpen(10459);
  uint8_t* buf = page->Buffer();
  if (!file_.ReadBuffer(buf, PageOffset(page->PageNo()), PageSize())) {
    page->Header().SetPageVersion(kFailedPageVersion);
    return false;
  }
  if (IsStoredEncrypted(page->PageNo(), page->Header().PageType())) {
    // Every such page is written with the database's id. Another id (one
    // above 7 passes through the cipher unchanged) would let anyone without
    // the key plant a plain page with a matching DataCrc.
    if (buf[RzvPageCipher::kCryptoAlgorithmOffset] != CryptoAlgorithm())
      RzvPageCipher::ThrowPageCheckFailed(page->PageNo());
    cipher_->DecryptPageOrThrow(buf, static_cast<size_t>(PageSize()), page->PageNo());
  }
  return true;
}

void RzvDiskPageManager::WritePage(RzvPage* page) {
  CheckOpen(10459);
  // A page outside the file (one whose read failed) would grow the file
  // behind the free-space maps' back.
  CheckAddressable(page->PageNo());
  const int64_t pos = PageOffset(page->PageNo());
  if (!StoresEncrypted(page)) {
    page->Header().BumpPageVersion();
    file_.WriteBuffer(page->Buffer(), pos, PageSize(), 10469);
    return;
  }
  // Prepared from the page as it is now, version bumped in the copy: the
  // bump below gives the page the same header.
  if (const uint8_t* image = PreparedImage(page)) {
    page->Header().BumpPageVersion();
    file_.WriteBuffer(image, pos, PageSize(), 10469);
    std::memcpy(page->Buffer(), image, kPageHeaderSize);
    return;
  }
  page->Header().BumpPageVersion();
  // Encrypting a copy leaves the cached page plain without a second pass of
  // the cipher; the page's own header gets the DataCrc and id the disk has.
  std::memcpy(scratch_.data(), page->Buffer(), scratch_.size());
  cipher_->EncryptPage(scratch_.data(), scratch_.size());
  file_.WriteBuffer(scratch_.data(), pos, PageSize(), 10469);
  std::memcpy(page->Buffer(), scratch_.data(), kPageHeaderSize);
}

void RzvDiskPageManager::DeletePage(int32_t session_id, int32_t page_no) {
  if (IsSystemPage(page_no)) RzvDatabaseFreeSpaceManager::ThrowSystemPage(page_no);
  // Refused now rather than half-way through the commit that would free it.
  if (page_no >= 0 && page_no >= GetTotalPageCount()) CheckAddressable(page_no);
  RzvPageManager::DeletePage(session_id, page_no);
}

RzvPage* RzvDiskPageManager::GetPage(int32_t session_id, int32_t page_no, bool revalidate,
                                     uint8_t expected_type) {
  if (IsSystemPage(page_no)) RzvDatabaseFreeSpaceManager::ThrowSystemPage(page_no);
  return RzvPageManager::GetPage(session_id, page_no, revalidate, expected_type);
}

bool RzvDiskPageManager::HasHotJournal(const std::string& file_name) {
  std::optional<RzvJournalImage> image = RzvRollbackJournal::Load(JournalPathFor(file_name));
  if (!image) return false;
  RzvDatabaseFileHeaders headers = InspectDatabaseFile(file_name);
  return image->change_counter == headers.header.change_counter &&
         image->page_size == headers.header.page_size && image->base_offset == headers.base_offset;
}

bool RzvDiskPageManager::RollBackHotJournal() {
  CheckOpen(10459);
  if (read_only_) return false;
  RzvHeaderLock lock(*this, 20230);
  std::vector<int32_t> allocated;
  if (!ApplyJournal(&allocated)) return false;
  ReadHeader();
  DropSharedCache();
  ReleaseAllocatedPages(allocated);
  ReleaseDeadSessionPages();
  return true;
}

void RzvDiskPageManager::ReleaseAllocatedPages(const std::vector<int32_t>& pages) {
  // The journal is invalid by now: a crash in here leaves pages marked in
  // use that nothing refers to (lost space), never a page freed that is in
  // use. A page no longer marked (its allocation never reached the disk) is
  // skipped.
  if (!pages.empty()) free_space_->Reload();
  for (int32_t page_no : pages) {
    if (page_no < 0 || page_no >= header_.total_page_count || IsSystemPage(page_no) ||
        !free_space_->IsPageUsed(page_no))
      continue;
    FreePageNo(page_no);
  }
}

bool RzvDiskPageManager::ApplyJournal(std::vector<int32_t>* allocated, bool unless_unmarked) {
  if (journal_path_.empty()) return false;
  std::optional<RzvJournalImage> image = RzvRollbackJournal::Load(journal_path_);
  if (!image) return false;
  rolling_back_ = true;
  try {
    uint8_t bytes[RzvFileHeader::kSize];
    file_.ReadBuffer(bytes, base_offset_, sizeof bytes, 10464);
    const RzvFileHeader now = RzvFileHeader::Parse(bytes);
    // A journal of another file, or one whose commit has completed (its final
    // header write bumped the counter), is never applied.
    // Nor one whose pages or header would land outside the image it claims:
    // anyone can compute its checksums.
    const RzvFileHeader old = RzvFileHeader::Parse(image->file_header);
    // Nor one that would cut the file into its own fixed headers.
    bool fits = old.HasSignature() && old.page_size == now.page_size &&
                old.header_size == now.header_size && image->database_size >= first_page_offset_;
    for (int32_t page_no : image->page_numbers) {
      fits = fits && first_page_offset_ + (static_cast<int64_t>(page_no) + 1) * image->page_size <=
                         image->database_size;
    }
    if (!fits || image->change_counter != now.change_counter || image->page_size != now.page_size ||
        image->base_offset != base_offset_) {
      rolling_back_ = false;
      return false;
    }
    if (unless_unmarked && now.file_state == kRzvFileStateConsistent) {
      // Its commit never reached the file; what its session allocated is
      // freed through the session journal.
      if (!journal_) journal_ = std::make_unique<RzvRollbackJournal>(journal_path_);
      journal_->Invalidate(synchronous_ == RzvSynchronous::kFull);
      rolling_back_ = false;
      return false;
    }
    // Pages are placed with the journal's page size: at open the page size
    // of the manager is not set yet.
    file_.SetSize(image->database_size);
    for (size_t i = 0; i < image->page_numbers.size(); ++i) {
      const int64_t pos =
          first_page_offset_ + static_cast<int64_t>(image->page_numbers[i]) * image->page_size;
      file_.WriteBuffer(image->pages.data() + i * static_cast<size_t>(image->page_size), pos,
                        image->page_size, 10469);
    }
    file_.WriteBuffer(image->file_header, base_offset_, RzvFileHeader::kSize, 10462);
    if (synchronous_ != RzvSynchronous::kOff) file_.FlushFileBuffers();
    if (!journal_) journal_ = std::make_unique<RzvRollbackJournal>(journal_path_);
    journal_->Invalidate(synchronous_ == RzvSynchronous::kFull);
    if (allocated) *allocated = std::move(image->allocated_pages);
  } catch (...) {
    rolling_back_ = false;
    throw;
  }
  rolling_back_ = false;
  return true;
}

void RzvDiskPageManager::WriteJournal(int32_t session_id) {
  if (!journal_) journal_ = std::make_unique<RzvRollbackJournal>(journal_path_);
  uint8_t old_header[RzvFileHeader::kSize];
  file_.ReadBuffer(old_header, base_offset_, sizeof old_header, 10464);
  journal_->Start(PageSize(), base_offset_, file_.GetSize(), old_header);
  // What the commit may overwrite inside the file as it stands: its dirty
  // pages, the pages it frees (their version is stamped) and the map pages
  // (the frees rewrite them). Pages past the end are new: cutting the file
  // back drops them.
  std::vector<int32_t> pages = DirtyPageNumbers(session_id);
  const std::vector<int32_t>& deleted = DeletedPages(session_id);
  pages.insert(pages.end(), deleted.begin(), deleted.end());
  if (!deleted.empty()) {
    for (int32_t p = 0; p < header_.total_page_count; ++p)
      if (IsSystemPage(p)) pages.push_back(p);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  // Nor the pages this session took from the maps: they were free before the
  // commit, so nothing of theirs needs restoring (a rollback frees them
  // again through the allocated list). A table filled in one commit would
  // otherwise copy every one of its pages into the journal, as the file
  // grows by extents before the commit.
  std::vector<int32_t> added = AddedPages(session_id);
  std::sort(added.begin(), added.end());
  for (int32_t page_no : pages) {
    if (page_no < 0 || page_no >= header_.total_page_count) continue;
    if (std::binary_search(added.begin(), added.end(), page_no)) continue;
    if (!file_.ReadBuffer(scratch_.data(), PageOffset(page_no), PageSize())) continue;
    journal_->AddPage(page_no, scratch_.data());
  }
  journal_->SetAllocatedPages(AddedPages(session_id));
  journal_->Write(synchronous_ != RzvSynchronous::kOff);
}

void RzvDiskPageManager::ApplyChanges(int32_t session_id) {
  if (!HasChanges(session_id)) {
    RzvPageManager::ApplyChanges(session_id);  // still refuses pinned pages
    return;
  }
  CheckOpen(10459);
  RzvHeaderLock lock(*this, 20213);
  ReadHeader();
  // A deleted page found free half-way through the releases would leave the
  // earlier ones released and the file marked for repair: all are checked
  // before the file is marked or anything freed, under this lock.
  free_space_->CheckReleasable(DeletedPages(session_id));
  // Refusals (pinned or clean pages) come before the file is marked, so a
  // refused commit leaves it as it was; anything failing after the mark may
  // have torn pages.
  CheckCommittable(session_id);
  in_commit_ = true;
  try {
    // Our flush of the database makes the allocations' map bits durable:
    // their journal entries go first.
    if (synchronous_ != RzvSynchronous::kOff && session_journal_) session_journal_->Flush();
    WriteJournal(session_id);
  } catch (...) {
    // Nothing in the database has been touched yet.
    in_commit_ = false;
    throw;
  }
  // The prepared images belong to this commit only.
  struct PreparedScope {
    RzvDiskPageManager& m;
    ~PreparedScope() {
      m.committing_session_ = kInvalidSessionId;
      m.commit_pages_.clear();
      m.prepared_numbers_.clear();
    }
  } prepared_scope{*this};
  committing_session_ = session_id;
  try {
    header_.file_state = kRzvFileStateInCommit;
    WriteHeader();
    if (commit_hook_) commit_hook_();
    RzvPageManager::ApplyChanges(session_id);
    // Allocations and releases inside the commit rewrote the counters.
    ReadHeader();
    ++header_.change_counter;
    // After a commit of this manager failed half-way and could not be rolled
    // back, no later commit may declare the file consistent.
    header_.file_state = torn_ ? kRzvFileStateInCommit : kRzvFileStateConsistent;
    WriteHeader();
    // The counter that makes the journal inert must be on the disk before
    // the journal is invalidated.
    if (synchronous_ != RzvSynchronous::kOff) file_.FlushFileBuffers();
  } catch (...) {
    in_commit_ = false;
    // The written pages went to the shared cache; the file goes back to the
    // previous commit, and so must the cache. What the session still holds
    // is for its cancel; the pages it allocated and no longer lists (the
    // commit forgets them before it writes) are freed here.
    bool rolled_back = false;
    std::vector<int32_t> allocated;
    try {
      rolled_back = ApplyJournal(&allocated);
    } catch (...) {
    }
    KeepAddedPagesForCancel(session_id, rolled_back);
    if (rolled_back) {
      DropSharedCache();
      try {
        ReadHeader();
        const std::vector<int32_t>& listed = AddedPages(session_id);
        std::erase_if(allocated, [&](int32_t page_no) {
          return std::find(listed.begin(), listed.end(), page_no) != listed.end();
        });
        ReleaseAllocatedPages(allocated);
      } catch (...) {
      }
    } else {
      torn_ = true;
    }
    throw;
  }
  in_commit_ = false;
  journal_->Invalidate(synchronous_ == RzvSynchronous::kFull);
  if (session_journal_ && !session_journal_->IsEmpty() && !AnySessionHoldsAddedPages()) {
    try {
      session_journal_->Reset();
    } catch (...) {
      // The commit is done; stale entries are harmless.
    }
  }
}

}  // namespace rzv
