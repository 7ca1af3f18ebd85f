/*
 * Lays a fixed-size byte file over a chain of pages of one type. The first page's data area begins
 * with an internal-file header that holds the size, and the content follows it through the data
 * areas of the pages linked by NextPageNo. Create allocates and links the chain, and Open walks
 * it; both cache the page numbers in pages_, which every later call uses to turn a file position
 * into a page and an offset. Reads, writes and byte locks are split at page boundaries by
 * ForEachPiece and go to the host as page regions. The size never changes after Create.
 */
#include "engine/storage/internal_files/internal_db_direct_access_file.h"

#include <algorithm>
#include <unordered_set>

#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/internal_file_header.h"
#include "engine/storage/pages/page_pin.h"

namespace rzv {

RzvInternalDBDirectAccessFile::RzvInternalDBDirectAccessFile(RzvDirectFileHost& host,
                                                             int32_t page_size,
                                                             RzvPageType page_type)
    : host_(host),
      page_size_(page_size),
      data_size_(page_size - kPageHeaderSize),
      page_type_(page_type) {}

void RzvInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) {
    throw RzvException::Format(20156, "Cannot perform this operation (%s) on closed internal file",
                               operation);
  }
}

void RzvInternalDBDirectAccessFile::CheckPageSize() const {
  // A page manager without an open file reports page size 0; every position
  // of the file is derived from the data size, so nothing can be laid out.
  if (data_size_ <= 0) throw RzvException(20160, "Error - database file is not opened.");
}

// The limit is inclusive. Reads and writes pass size_, so a position at the end is accepted and
// moves 0 bytes; byte locks pass size_ - 1, so only existing bytes qualify. The message always
// shows size_, not limit.
void RzvInternalDBDirectAccessFile::CheckPosition(int32_t position, int32_t limit) const {
  if (position < 0 || position > limit) {
    throw RzvException::Format(
        20159, "Seek position bigger then file size. FileSize=%d. Position=%d", size_, position);
  }
}

int32_t RzvInternalDBDirectAccessFile::Create(RzvPageManager& page_manager, int32_t session_id,
                                              int32_t size) {
  if (IsOpen()) {
    throw RzvException::Format(
        20157, "Cannot create Internal file. File already exists. StartPageNo=%d", start_page_no_);
  }
  CheckPageSize();
  if (size < 0) {
    throw RzvException::Format(
        20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d", 0, 0, size);
  }
  const int32_t needed = RzvInternalFilePageCount(size, data_size_);
  std::vector<int32_t> pages;
  // The pin holds the previous page until the next page has been added and its number stored in
  // the previous page's NextPageNo; Reset(page) releases the old page and holds the new one.
  RzvPagePin previous(page_manager, nullptr);
  for (int32_t i = 0; i < needed; ++i) {
    RzvPage* page = page_manager.AddPage(session_id, page_type_);
    page->SetEncryptable(false);
    if (i == 0) {
      RzvInternalFileHeader header;
      header.stored_size = size;
      header.Store(page->Data());
    } else {
      previous->Header().SetNextPageNo(page->PageNo());
    }
    pages.push_back(page->PageNo());
    previous.Reset(page);
  }
  previous.Reset();
  // Members are set only after every page exists, so a throw partway through leaves the object
  // closed.
  pages_ = std::move(pages);
  start_page_no_ = pages_.front();
  size_ = size;
  return start_page_no_;
}

void RzvInternalDBDirectAccessFile::Open(int32_t start_page_no) {
  if (start_page_no < 0) throw RzvException::Format(10471, "Invalid PageNo = %d", start_page_no);
  CheckPageSize();
  // Closing first means any throw below leaves the object closed rather than holding the previous
  // file's pages.
  Close();
  uint8_t first[kPageHeaderSize + RzvInternalFileHeader::kSize];
  host_.ReadPageRegion(first, start_page_no, sizeof first, 0);
  RzvPageHeader page_header(first);
  if (page_header.PageType() != static_cast<uint16_t>(page_type_)) {
    throw RzvException::Format(20155, "Invalid PageType found: %d but wanted: %d",
                               page_header.PageType(), static_cast<int>(page_type_));
  }
  auto header = RzvInternalFileHeader::Load(first + kPageHeaderSize);
  if (header.marker != RzvInternalFileHeader::kMarker || header.stored_size < 0) {
    throw RzvException::Format(30388, "Internal file header is damaged. StartPageNo=%d",
                               start_page_no);
  }
  // Only as many pages as the stored size needs are followed; links beyond them are never read.
  const int32_t needed = RzvInternalFilePageCount(header.stored_size, data_size_);
  std::vector<int32_t> pages{start_page_no};
  std::unordered_set<int32_t> visited{start_page_no};
  int32_t next = page_header.NextPageNo();
  uint8_t other[kPageHeaderSize];
  while (static_cast<int32_t>(pages.size()) < needed) {
    // A missing link (-1), or a page already seen, before enough pages are found means the chain
    // is damaged; without visited, a loop would list the same page twice.
    if (next < 0 || !visited.insert(next).second) {
      // covered is the content capacity of the pages found so far: their data areas minus the
      // header in the first page.
      int64_t covered =
          static_cast<int64_t>(pages.size()) * data_size_ - RzvInternalFileHeader::kSize;
      throw RzvException::Format(30388,
                                 "Cannot read internal file. FileSize=%d. BytesRead=%d. Count=%d",
                                 header.stored_size, covered, header.stored_size);
    }
    host_.ReadPageRegion(other, next, kPageHeaderSize, 0);
    RzvPageHeader h(other);
    if (h.PageType() != static_cast<uint16_t>(page_type_)) {
      throw RzvException::Format(20155, "Invalid PageType found: %d but wanted: %d", h.PageType(),
                                 static_cast<int>(page_type_));
    }
    pages.push_back(next);
    next = h.NextPageNo();
  }
  pages_ = std::move(pages);
  size_ = header.stored_size;
  start_page_no_ = start_page_no;
}

void RzvInternalDBDirectAccessFile::Close() {
  start_page_no_ = kInvalidPageNo;
  size_ = 0;
  pages_.clear();
}

// Position 0 lies just after the internal-file header, so kSize is added before dividing. With
// 4096-byte pages (data area 4056), position 4056 - kSize gives index 1 and offset 40, the first
// data byte of the second page.
int32_t RzvInternalDBDirectAccessFile::PageOf(int64_t position) const {
  return pages_[static_cast<size_t>((position + RzvInternalFileHeader::kSize) / data_size_)];
}

int32_t RzvInternalDBDirectAccessFile::OffsetOf(int64_t position) const {
  return kPageHeaderSize +
         static_cast<int32_t>((position + RzvInternalFileHeader::kSize) % data_size_);
}

int64_t RzvInternalDBDirectAccessFile::FilePosition(int64_t position) const {
  return host_.PageOffset(PageOf(position)) + OffsetOf(position);
}

template <typename Fn>
void RzvInternalDBDirectAccessFile::ForEachPiece(int64_t position, int64_t count, Fn fn) const {
  int64_t done = 0;
  while (done < count) {
    int32_t offset = OffsetOf(position + done);
    // page_size_ - offset is the room left in this page. With 4096-byte pages and offset 4000, a
    // piece is at most 96 bytes, and the next piece starts at offset 40 of the following page.
    int32_t piece = static_cast<int32_t>(std::min<int64_t>(count - done, page_size_ - offset));
    // done is also the index into the caller's buffer; a count of 0 never calls fn.
    fn(PageOf(position + done), offset, done, piece);
    done += piece;
  }
}

// Each range is an absolute file offset and a length that cover content bytes only; page headers
// and the internal-file header are left out.
std::vector<std::pair<int64_t, int64_t>> RzvInternalDBDirectAccessFile::ContentRanges() const {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  ForEachPiece(0, size_, [&](int32_t page_no, int32_t offset, int64_t, int32_t piece) {
    ranges.emplace_back(host_.PageOffset(page_no) + offset, piece);
  });
  return ranges;
}

int32_t RzvInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t position,
                                                        int32_t count) {
  CheckOpen("DirectReadBuffer");
  CheckPosition(position, size_);
  // Reads stop at the end of the file and return the number of bytes actually read; a negative
  // count, or a position at the end, returns 0.
  int32_t n = std::min(count, size_ - position);
  if (n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  ForEachPiece(position, n, [&](int32_t page_no, int32_t offset, int64_t done, int32_t piece) {
    host_.ReadPageRegion(out + done, page_no, piece, offset);
  });
  return n;
}

void RzvInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, int32_t position,
                                                      int32_t count) {
  CheckOpen("DirectWriteBuffer");
  CheckPosition(position, size_);
  // A write must fit inside the fixed size. The sum is taken in 64 bits so that a huge count
  // cannot wrap around below size_.
  if (count < 0 || static_cast<int64_t>(position) + count > size_) {
    throw RzvException::Format(20158,
                               "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                               size_, position, count);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  ForEachPiece(position, count, [&](int32_t page_no, int32_t offset, int64_t done, int32_t piece) {
    host_.WritePageRegion(in + done, page_no, piece, offset);
  });
}

bool RzvInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  // The whole-file lock is the first byte of the start page, which lies in the page header.
  // Content bytes map to offsets of at least 40, so this lock never overlaps a LockByte.
  return host_.LockFileRegion(1, host_.PageOffset(start_page_no_));
}

bool RzvInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return host_.UnlockFileRegion(1, host_.PageOffset(start_page_no_));
}

bool RzvInternalDBDirectAccessFile::LockByte(int32_t position) {
  CheckOpen("LockByte");
  // With limit size_ - 1, every position fails on an empty file.
  CheckPosition(position, size_ - 1);
  return host_.LockFileRegion(1, FilePosition(position));
}

bool RzvInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  CheckOpen("UnlockByte");
  CheckPosition(position, size_ - 1);
  return host_.UnlockFileRegion(1, FilePosition(position));
}

bool RzvInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  CheckOpen("IsByteLocked");
  CheckPosition(position, size_ - 1);
  return host_.IsFileByteLocked(FilePosition(position));
}

bool RzvInternalDBDirectAccessFile::IsRegionLocked(int32_t count, int32_t position) {
  CheckOpen("IsRegionLocked");
  CheckPosition(position, size_);
  // The end is computed in 64 bits; a negative count or an end past size_ fails with 20159 and
  // reports the end as the position.
  int64_t end = static_cast<int64_t>(position) + count;
  if (count < 0 || end > size_) {
    throw RzvException::Format(
        20159, "Seek position bigger then file size. FileSize=%d. Position=%d", size_, end);
  }
  bool locked = false;
  // Content is not contiguous in the file, so each piece is queried on its own. Once one piece is
  // locked, || skips the remaining host queries, and a count of 0 reports false.
  ForEachPiece(position, count, [&](int32_t page_no, int32_t offset, int64_t, int32_t piece) {
    locked = locked || host_.IsFileRegionLocked(piece, host_.PageOffset(page_no) + offset);
  });
  return locked;
}

}  // namespace rzv
