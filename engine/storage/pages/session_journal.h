// RzvSessionJournal: the allocation log of one writing open of a database,
// a file beside it ("NAME-journal-1", "-2", ...) that lists every page the
// open has taken from the free-space maps since its sessions last had none
// outstanding. The maps are written at allocation, outside any commit, so a
// process that dies before its commit (or before its commit's journal is
// whole) would otherwise leave those pages marked in use with nothing
// referring to them. The next writer to open the file, or to claim a slot,
// frees them.
//
// Ownership: a slot file belongs to the open that holds the OFD lock on its
// byte kOwnerByte; the lock vanishes with the handle or the process, so a
// slot file whose byte can be locked has no live owner. Slots are claimed,
// and dead ones read and reset, only under the database's header lock.
//
// Byte layout (little-endian):
//   0    16  signature "RZVSESSIONJRNL" and two zero bytes
//   16   4   layout version 1
//   20   4   PageSize of the database
//   24   8   base offset S of the database image
//   32   8   tag: random, drawn afresh at every reset
//   40   4   CRC-32 of bytes 0..39
//   44       entries of 8 bytes: PageNo int32, CRC-32 of (tag, entry index,
//            PageNo) uint32; the list ends at the first entry that fails
//
// Every allocated page is stamped on disk before its map bit is set: its
// header gets the page signature, PageVersion kAllocatedPageVersion and the
// tag in bytes 32..39.
// A commit overwrites the whole page, a release stamps kFailedPageVersion,
// so a page listed in a dead journal is still that open's own exactly when
// it is marked in use and still carries the stamp with this tag; pages that
// were committed, released or taken by another open since are left alone.
// The entries therefore need no cleanup at commit, and a stale entry is
// harmless.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/file/database_file.h"

namespace rzv {

// PageVersion of a page allocated but not yet written by its open; never a
// version a written page carries (those stay below 0x7FFFFFFD).
constexpr int32_t kAllocatedPageVersion = 0x7FFFFFFE;
// Where the allocating open's tag goes in the page header (the table layer's
// 8 bytes, rewritten by the page's first commit).
constexpr int kAllocationTagOffset = 32;

// A session journal read back.
struct RzvSessionLog {
  int32_t page_size = 0;
  int64_t base_offset = 0;
  uint64_t tag = 0;
  std::vector<int32_t> pages;
};

class RzvSessionJournal {
 public:
  static constexpr int32_t kHeaderSize = 44;
  static constexpr int32_t kEntrySize = 8;
  // Lock byte of the owner, past any content the file will hold.
  static constexpr int64_t kOwnerByte = int64_t{1} << 40;

  // "NAME-journal-N", slots counted from 1.
  static std::string PathFor(const std::string& database_name, int32_t slot);

  explicit RzvSessionJournal(std::string database_name)
      : database_name_(std::move(database_name)) {}
  ~RzvSessionJournal();
  RzvSessionJournal(const RzvSessionJournal&) = delete;
  RzvSessionJournal& operator=(const RzvSessionJournal&) = delete;

  // Takes the first slot whose owner lock can be had, creating its file when
  // none is free (flushing the directory when sync_directory is set). What a
  // dead previous owner left is handed to release before the slot is reset.
  // The caller holds the database's header lock.
  void Claim(int32_t page_size, int64_t base_offset, bool sync_directory,
             const std::function<void(const RzvSessionLog&)>& release);
  bool IsClaimed() const { return file_.IsOpen(); }
  const std::string& Path() const { return path_; }
  uint64_t Tag() const { return tag_; }
  // Lists one page; one write (the header too after a reset).
  void Append(int32_t page_no);
  // Flushes the entries appended since the last flush.
  void Flush();
  bool HasUnflushedEntries() const { return unflushed_; }
  bool IsEmpty() const { return count_ == 0; }
  // Starts an empty list under a new tag (written at once).
  void Reset();
  // Resets the list when it holds entries, then gives the slot up.
  void Release();

  // Every slot file beside the database that no live open owns and that
  // lists pages: release gets its content (read under the slot's owner lock,
  // which is taken for the call), then the file is reset. The caller holds
  // the header lock. skip_path: the caller's own slot.
  static void ReleaseDead(const std::string& database_name, const std::string& skip_path,
                          const std::function<void(const RzvSessionLog&)>& release);
  // Whether a slot file without a live owner lists pages (for tools; takes
  // and gives back each slot's owner lock).
  static bool HasDead(const std::string& database_name);
  // The slot files that exist, in slot order.
  static std::vector<std::string> ExistingPaths(const std::string& database_name);
  // The list in a slot file; nothing when the header is missing or invalid.
  static std::optional<RzvSessionLog> Read(RzvDatabaseFile& file);

 private:
  void WriteHeaderAndEntry(const int32_t* page_no);

  std::string database_name_;
  std::string path_;
  RzvDatabaseFile file_;
  int32_t page_size_ = 0;
  int64_t base_offset_ = 0;
  uint64_t tag_ = 0;
  int64_t count_ = 0;
  // The header of the current tag is on disk.
  bool header_written_ = false;
  bool unflushed_ = false;
};

}  // namespace rzv
