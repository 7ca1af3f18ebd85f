// RzvRollbackJournal: the file beside a database ("NAME-journal") that holds
// what a commit is about to overwrite, so that a commit cut short by a killed
// process, a failed write or a power cut can be undone at the next open.
//
// Byte layout (little-endian):
//   0    16  signature "RZVROLLBACKJRNL" and a zero byte
//   16   4   layout version (2; 1 has no allocation list)
//   20   4   PageSize of the database
//   24   8   base offset S of the database image
//   32   8   size of the database file in bytes before the commit
//   40   4   ChangeCounter of the database before the commit
//   44   4   entry count N
//   48   4   nonce, drawn afresh for every commit
//   52   76  the database's file header before the commit
//   128  4   CRC-32 of bytes 0..127
//   132      N entries: PageNo int32, CRC-32 of (nonce, PageNo, page bytes)
//            uint32, then PageSize bytes exactly as the page was on disk
//            (encrypted pages stay encrypted)
//   then     allocation list: int32 count A, CRC-32 of (nonce, the A page
//            numbers) uint32, A × int32 page numbers: the pages the
//            committing session took from the free-space maps before the
//            commit (their map bits are written at allocation, outside the
//            commit, so restoring the pages alone would leave them marked in
//            use with nothing referring to them)
//
// The header and the entries are written in one write, and only after it
// (and, when asked, after a flush) does the commit touch the database. The
// journal is invalidated by zeroing its header; the file stays for the next
// commit, and entries of older commits left behind it never validate, since
// their checksums carry another nonce. A journal applies only while its
// ChangeCounter equals the database's: the final header write of a commit
// bumps the counter, so a journal outliving its commit is inert.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/file/database_file.h"
#include "engine/storage/file/file_header.h"

namespace rzv {

// A journal read back whole, every checksum verified.
struct RzvJournalImage {
  int32_t page_size = 0;
  int64_t base_offset = 0;
  int64_t database_size = 0;
  int32_t change_counter = 0;
  uint8_t file_header[RzvFileHeader::kSize] = {};
  std::vector<int32_t> page_numbers;
  std::vector<uint8_t> pages;  // page_numbers.size() * page_size bytes
  std::vector<int32_t> allocated_pages;
};

class RzvRollbackJournal {
 public:
  static constexpr int32_t kHeaderSize = 132;
  static constexpr int32_t kEntryHeaderSize = 8;

  static std::string PathFor(const std::string& database_name) {
    return database_name + "-journal";
  }

  explicit RzvRollbackJournal(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Starts the journal of one commit in memory.
  void Start(int32_t page_size, int64_t base_offset, int64_t database_size,
             const uint8_t (&file_header)[RzvFileHeader::kSize]);
  void AddPage(int32_t page_no, const uint8_t* bytes);
  // The pages the session allocated before this commit.
  void SetAllocatedPages(const std::vector<int32_t>& pages) { allocated_ = pages; }
  // Writes header and entries (creating the file when needed), then flushes
  // when flush is set.
  void Write(bool flush);
  // Zeroes the header of the file, when there is one.
  void Invalidate(bool flush);
  void Close();

  // The journal at path when it is complete and intact; nothing when the file
  // is missing, invalid (zeroed), torn or of another layout.
  static std::optional<RzvJournalImage> Load(const std::string& path);
  // Whether a file exists at path whose header is valid (entries unchecked).
  static bool HasValidHeader(const std::string& path);

 private:
  void OpenFile();

  std::string path_;
  RzvDatabaseFile file_;
  std::vector<uint8_t> buffer_;
  int32_t page_size_ = 0;
  uint32_t nonce_ = 0;
  int32_t count_ = 0;
  std::vector<int32_t> allocated_;
};

}  // namespace rzv
