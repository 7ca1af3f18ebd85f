// RzvDiskPageManager: the page manager of a database file. It creates and
// opens the file, keeps the in-memory copies of the three fixed headers, the
// password and the derived offsets, hands out object ids, guards the header
// with the cross-process header lock, allocates pages through the free-space
// maps and encrypts page data areas on their way to the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/storage/crypto/page_cipher.h"
#include "engine/storage/crypto/password.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/file_header.h"
#include "engine/storage/internal_files/internal_db_direct_access_file.h"
#include "engine/storage/locks/lock_retry.h"
#include "engine/storage/pages/database_free_space_manager.h"
#include "engine/storage/pages/page_manager.h"
#include "engine/storage/pages/rollback_journal.h"
#include "engine/storage/pages/session_journal.h"

namespace rzv {

// When a commit flushes, as SQLite's synchronous setting: kOff never (a
// killed process loses nothing, a power cut may), kNormal the journal before
// the first in-place write and the database before the journal is
// invalidated, kFull also the journal after invalidating it.
enum class RzvSynchronous : uint8_t { kOff = 0, kNormal = 1, kFull = 2 };

// The fixed headers of a database image as found in a file.
struct RzvDatabaseFileHeaders {
  int64_t base_offset = 0;
  RzvFileHeader header;
  RzvEncryptionHeader encryption_header;
};

// File map of an image at base offset S (the offsets after the file header
// come from the size fields stored in the file):
//   S          file header (76)
//   S + 76     encryption header (280)
//   S + 356    reserved header (20); S + 359 tables lock, S + 360 header lock
//   S + 376    NextObjectID int32; also the object-id lock byte
//   S + 380 + N * PageSize   page N
//
// Pages: a page read from disk is decrypted (with the id stamped in the page,
// which must be the database's: a page of an encrypted database that claims
// another id fails like a bad DataCrc) and its DataCrc checked; a short read
// is a failed read; a page written gets PageVersion + 1 and, in an
// encrypted database, its data area encrypted in a scratch copy, so the cached
// page stays plain. PFS/EAM pages and pages marked not encryptable (direct
// internal files) are always stored plain. A commit runs between two header
// writes: FileState 1 before the first page is written, ChangeCounter + 1 and
// FileState 2 after the last; a file left at 1 reports needs-repair on open.
// Before the first of the two header writes, the commit writes the old bytes
// of every page it may overwrite (its dirty pages inside the file, the pages
// it frees, the PFS/EAM pages) and the old file header to the rollback
// journal (rollback_journal.h); after the second one it invalidates the
// journal. A commit that fails half-way is rolled back from the journal at
// once; one cut short by the death of its process is rolled back by the next
// process to take the header lock (at open, or on finding FileState 1). Once
// a commit has failed between the two and could not be rolled back, later
// commits of the same open leave FileState at 1, so the mark survives until
// the file is repaired.
// Allocations are written to the maps at once, outside any commit; a writing
// open lists each one in its session journal (session_journal.h) and stamps
// the page before its map bit is set, so that the pages of an open that died
// before its commit are freed by the next writer that opens the file, claims
// a session journal or rolls a dead commit back.
// Pages of direct internal files (types ActiveSessionList and TableLocks) are
// written with their encryptable flag clear, and reads recognise them by the
// page type in the plain header.
class RzvDiskPageManager : public RzvPageManager,
                           public RzvDirectFileHost,
                           private RzvFreeSpaceHost {
 public:
  // Page sizes the engine can use: powers of two in this range (the header
  // stores the size as uint16).
  static constexpr int32_t kMinPageSize = 1024;
  static constexpr int32_t kMaxPageSize = 32768;
  // Keeps the pages spanned by one extent-allocation page inside int32.
  static constexpr int32_t kMaxExtentPageCount = 4096;

  // Shared cache of min(available memory / 65536, 1000) pages.
  RzvDiskPageManager();
  explicit RzvDiskPageManager(int32_t cache_capacity);
  ~RzvDiskPageManager() override;
  RzvDiskPageManager(const RzvDiskPageManager&) = delete;
  RzvDiskPageManager& operator=(const RzvDiskPageManager&) = delete;

  // Creates (replacing) file_name with fresh headers, and removes the
  // journal of the file it replaces. Everything is checked before the file
  // is touched.
  void CreateDatabaseFile(const std::string& file_name, const RzvPassword& password,
                          int32_t extent_page_count = 8, int32_t page_size = 4096);
  // Opens an existing database. A file that cannot be written is opened
  // read-only (read_only comes back true, multi_user false). Nothing is
  // written before the password has been checked; on failure the file is
  // closed again and the manager stays without a file.
  void OpenDatabaseFile(const std::string& file_name, const RzvPassword& password, bool& multi_user,
                        bool exclusive, bool& needs_repair, bool& read_only);
  // Releases the cached pages, the free-space manager and the file. Fails
  // with 20097 (file left open) while a session has uncommitted pages.
  void CloseDatabaseFile();
  // Reads the headers of a database file without a password and without
  // taking any lock (for tools); fails like an open on a file that is not a
  // database.
  static RzvDatabaseFileHeaders InspectDatabaseFile(const std::string& file_name);
  bool IsOpen() const { return file_.IsOpen(); }

  void ReadHeader();
  void WriteHeader();
  void ReadEncryptionHeader();
  void WriteEncryptionHeader();
  void WriteReservedHeader();

  // The stored counter plus one, written back. On a read-only file nothing is
  // written and a random 0..9999 is added instead.
  int32_t GetNextObjectID();

  // Header lock (byte S + 360). Nested calls are counted; only the outermost
  // lock and unlock touch the file. error_code is raised with "Database is
  // locked" when the retries run out.
  void LockHeader(int32_t error_code) override;
  void UnlockHeader() override;
  int32_t HeaderLockDepth() const { return header_lock_depth_; }
  // Tables lock (byte S + 359), held around table-list reads and changes.
  void LockTables();
  void UnlockTables();
  // Object-id lock (the NextObjectID slot).
  bool TryLockObjectId();
  void UnlockObjectId();

  // Raw access to bytes [offset, offset + count) of a page, bypassing cache
  // and encryption; the range must lie inside the page (10476 / 10477), the
  // page number must not be negative (10471).
  void ReadPageRegion(void* buffer, int32_t page_no, int32_t count, int32_t offset) override;
  void WritePageRegion(const void* buffer, int32_t page_no, int32_t count, int32_t offset) override;
  // File offset of the first byte of a page.
  int64_t PageOffset(int32_t page_no) const override;
  // Byte-range locks on the file for the direct internal files; one attempt
  // each (callers retry).
  bool LockFileRegion(int64_t count, int64_t position) override;
  bool UnlockFileRegion(int64_t count, int64_t position) override;
  bool IsFileByteLocked(int64_t position) override;
  bool IsFileRegionLocked(int64_t count, int64_t position) override;

  // Rereads the header under the header lock.
  int32_t GetTotalPageCount() override;
  // Removes n pages from the end of the file and records that in the header;
  // never more than the free pages after LastUsedPageNo.
  void Truncate(int32_t n);

  RzvDatabaseFile& File() { return file_; }
  const RzvFileHeader& Header() const { return header_; }
  RzvFileHeader& MutableHeader() { return header_; }
  const RzvEncryptionHeader& EncryptionHeader() const { return encryption_header_; }
  const RzvReservedHeader& ReservedHeader() const { return reserved_header_; }
  const RzvPassword& Password() const { return password_; }
  bool IsEncrypted() const { return header_.IsEncrypted(); }
  uint8_t CryptoAlgorithm() const { return encryption_header_.crypto_algorithm; }
  int32_t DataSize() const { return PageSize() - kPageHeaderSize; }
  int64_t BaseOffset() const { return base_offset_; }
  bool IsMultiUser() const { return multi_user_; }
  bool IsExclusive() const { return exclusive_; }
  bool IsReadOnly() const { return read_only_; }

  void SetLockRetry(RzvLockRetry retry) { retry_ = retry; }
  const RzvLockRetry& LockRetry() const { return retry_; }

  // Takes one byte lock, retrying as LockRetry() says.
  bool LockWithRetry(int64_t position);

  // The free-space maps; null while no file is open.
  RzvDatabaseFreeSpaceManager* FreeSpace() const { return free_space_.get(); }
  // PFS and EAM positions.
  bool IsSystemPage(int32_t page_no) const;
  // Whether a page with this number and type is stored encrypted: in an
  // encrypted database, every page but the system pages and the pages of
  // direct internal files.
  bool IsStoredEncrypted(int32_t page_no, uint16_t page_type) const;

  // Page operations of RzvPageManager.
  bool IsCachedPageValid(int32_t session_id, RzvPage* page) override;
  void AllocatePageNo(RzvPage* page) override;
  void FreePageNo(int32_t page_no) override;
  bool ReadPage(RzvPage* page) override;
  void WritePage(RzvPage* page) override;
  void DeletePage(int32_t session_id, int32_t page_no) override;
  RzvPage* GetPage(int32_t session_id, int32_t page_no, bool revalidate,
                   uint8_t expected_type) override;
  void ApplyChanges(int32_t session_id) override;

  // Durability of commits; kNormal by default.
  void SetSynchronous(RzvSynchronous synchronous) { synchronous_ = synchronous; }
  RzvSynchronous Synchronous() const { return synchronous_; }
  // The rollback journal's file name for a database file.
  static std::string JournalPathFor(const std::string& file_name) {
    return RzvRollbackJournal::PathFor(file_name);
  }
  // Rolls back the journal of a commit whose process died, under the header
  // lock; false when there is none (missing, invalid, torn, or not matching
  // the file's ChangeCounter, page size or base offset: such a journal is
  // never applied and left as it is). Drops the shared cache after a rollback
  // and frees the pages the dead session had allocated.
  bool RollBackHotJournal();
  // Whether the journal beside file_name is valid and matches the file's
  // ChangeCounter (read without locks, for tools).
  static bool HasHotJournal(const std::string& file_name);
  // Whether a session journal beside file_name, owned by no live open,
  // lists pages (for tools; the next writing open frees what is still the
  // dead open's).
  static bool HasDeadSessionJournal(const std::string& file_name);
  // Frees the pages that opens which died before committing them left
  // marked in use, under the header lock; returns how many. A writing open
  // does this itself.
  int32_t ReleaseDeadSessionPages();
  // Pages the open freed for dead opens (see above).
  int32_t PagesReleasedAtOpen() const { return released_at_open_; }
  // The session journal this open writes to; empty until its first
  // allocation.
  std::string SessionJournalPath() const {
    return session_journal_ ? session_journal_->Path() : std::string();
  }

  // Test hook: runs inside a commit right after the header has been written
  // with FileState 1, before any page.
  void SetCommitHookForTest(std::function<void()> hook) { commit_hook_ = std::move(hook); }

  // Page sizes and extent sizes the engine accepts (see the constants above).
  static bool IsValidPageSize(int64_t page_size);
  static bool IsValidExtentPageCount(int64_t extent_page_count);

 protected:
  // Multi-user: keeps the cached copy when its PageVersion still matches the
  // one on disk, else reads the page again.
  void RefreshCachedPage(RzvPage* page) override;

 private:
  void CheckOpen(int32_t error_code) const;
  void CheckNotOpen(int32_t error_code, const std::string& file_name) const;
  // 10465 / 10466 unless the engine can use this page size and extent size.
  static void CheckLayout(int64_t page_size, int64_t extent_page_count);
  // 10470 unless header_ carries the file signature.
  void CheckSignature() const;
  // error_code unless bytes [offset, offset + count) lie inside a page.
  void CheckPageRange(int32_t error_code, int32_t count, int32_t offset) const;
  // Finds the first signature followed by HeaderSize 76; 0 when there is none.
  int64_t FindBaseOffset();
  void SetOffsets(int64_t base, uint16_t header_size);
  void ResetState();
  // Throws unless the file holds the header's encryption check for password_.
  void CheckPassword();
  // Cipher and free-space manager for the headers just created or read.
  void StartPageAccess();
  bool StoresEncrypted(const RzvPage* page) const;
  // Inside a commit: the encrypted image of the page as WritePage is to
  // write it, prepared with the next few encrypted pages of the commit in
  // one call of the cipher (their chains run side by side); null outside a
  // commit.
  const uint8_t* PreparedImage(const RzvPage* page);
  // Fills and writes the journal of the session's commit.
  void WriteJournal(int32_t session_id);
  // The rollback itself; the header lock is held. True when it was applied;
  // allocated (when given) then receives the pages the dead session had
  // taken from the maps, for ReleaseAllocatedPages once the maps are open.
  // unless_unmarked: a journal whose file is still at FileState 2 is not
  // applied but invalidated (see OpenDatabaseFile).
  bool ApplyJournal(std::vector<int32_t>* allocated = nullptr, bool unless_unmarked = false);
  // Frees the pages of a rolled-back session that are still marked in use:
  // nothing the rollback left refers to them.
  void ReleaseAllocatedPages(const std::vector<int32_t>& pages);
  // Open, writable, under the header lock: a header that claims more pages
  // than the file holds is lowered to the file when that is the state a
  // crash between a shrink's cut and its header write leaves, and refused
  // (30455) otherwise.
  void CheckFileLength(const std::string& file_name);
  // 30431 unless page_no lies inside the file as the header last read says.
  void CheckAddressable(int32_t page_no) const;

  // RzvFreeSpaceHost.
  void ReloadHeader(int32_t* last_used_page_no, int32_t* total_page_count) override;
  void StoreHeader(int32_t last_used_page_no, int32_t total_page_count) override;
  void ResizeFile(int32_t total_page_count) override;
  void ReadRawPage(int32_t page_no, uint8_t* page) override;
  void WriteRawPage(int32_t page_no, const uint8_t* page) override;
  // Lists the page in the session journal and stamps it with the journal's
  // tag.
  void BeforeMarkingAllocated(int32_t page_no) override;
  // Claims a session journal for this open (under the header lock), freeing
  // what a dead owner of the slot left.
  void ClaimSessionJournal();
  // Frees the pages of a dead open's journal that are still its own: marked
  // in use and stamped with its tag, or (when the stamp did not reach the
  // disk before a power cut) looking like no written page at all.
  int32_t ReleaseSessionPages(const RzvSessionLog& log);

  RzvDatabaseFile file_;
  RzvFileHeader header_;
  RzvEncryptionHeader encryption_header_;
  RzvReservedHeader reserved_header_;
  RzvPassword password_;
  int64_t base_offset_ = 0;
  int64_t encryption_header_offset_ = RzvFileHeader::kSize;
  int64_t reserved_header_offset_ = RzvFileHeader::kSize + RzvEncryptionHeader::kSize;
  int64_t next_object_id_offset_ = reserved_header_offset_ + RzvReservedHeader::kSize;
  int64_t first_page_offset_ = next_object_id_offset_ + 4;
  bool multi_user_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  int32_t header_lock_depth_ = 0;
  RzvLockRetry retry_;
  std::unique_ptr<RzvDatabaseFreeSpaceManager> free_space_;
  std::optional<RzvPageCipher> cipher_;  // set while an encrypted file is open
  std::vector<uint8_t> scratch_;         // one page, for encrypted writes
  // The commit in progress and the encrypted images prepared for it.
  int32_t committing_session_ = kInvalidSessionId;
  std::vector<RzvPage*> commit_pages_;
  std::vector<uint8_t> prepared_;
  std::vector<int32_t> prepared_numbers_;
  std::function<void()> commit_hook_;
  // A commit failed after marking the file: it stays marked until closed.
  bool torn_ = false;
  RzvSynchronous synchronous_ = RzvSynchronous::kNormal;
  std::string journal_path_;
  std::unique_ptr<RzvRollbackJournal> journal_;
  std::string database_name_;
  std::unique_ptr<RzvSessionJournal> session_journal_;
  int32_t released_at_open_ = 0;
  // Between this manager's journal write and its invalidation: FileState 1
  // is its own doing then, not a dead committer's.
  bool in_commit_ = false;
  bool rolling_back_ = false;
};

}  // namespace rzv
