// RzvDiskBlobManager: the BLOB values of a disk table in BLOB pages (type
// 11). A value whose image (S bytes) fits with its entry header into a
// shared page (S + 24 < DataSize) is small and shares a page with other
// small values; any other is large and has pages of its own. The BLOB page
// index lists every shared page with the bytes its entries use; its root is
// the manager's block in the table metadata.
//
// Entry header, 22 bytes (little-endian):
//   +0  int16  BlobID      id inside a shared page; -1 in a large value
//   +2  uint32 BlockCount  blocks of the compressed image (low 32 bits)
//   +6  int64  StoredSize  image bytes S
//   +14 int64  StreamSize  length of the value (UncompressedSize)
//
// Shared page, data area:
//   [0, 2)          uint16 entry count N
//   [2, 2 + U)      N entries back to back: header, then its S image bytes
//   [2 + U, D)      unused; U is the page's value in the BLOB page index
//
// Large value:
//   first page  [0, 22)   entry header (BlobID -1)
//               [22, 26)  int32  ListPageNo  page where the page list starts
//               [26, 28)  uint16 ListOffset  its data offset there
//               [28, 32)  int32  ListCount   n, the number of data pages
//               [32, D)   the first D - 32 image bytes
//   data pages 2..n: the next image bytes from offset 0, in order;
//   page list: n int32 page numbers of the data pages, the first included,
//   written as one byte run: right after the image in the last data page
//   while at least one byte is left there, else from offset 0 of a new page;
//   it runs on from offset 0 of further pages, each reached through the
//   NextPageNo of the page before (a page number may straddle two pages).
//   n = 1 + ceil(max(0, S - (D - 32)) / D).
//
// Every BLOB page carries the table id in OwnerTableId, as record pages do.
//
// Invariants:
//   - a reference (PageNo, BlobID) written here is (first page, -1) for a
//     large value and (shared page, id) with 0 <= id <= 32767, id != 255,
//     for a small one; ids are unique within their page;
//   - a shared page is listed in the index with U > 0 exactly while it holds
//     entries; a page is freed with its last entry.
// Nothing read from a page is trusted: counts, sizes, offsets, links and
// page types are checked and a cycle is refused before anything is read,
// changed or freed. A reference with BlobID 255 (written as either layout by
// an older writer) is read or freed only when exactly one layout validates
// completely; otherwise it raises, leaking the value rather than freeing
// pages that may be another structure's.
// The table data's database critical section serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/blobs/base_blob_manager.h"
#include "engine/table/btree/btree_page_index.h"

namespace rzv {

inline constexpr int32_t kBlobEntryHeaderSize = 22;
inline constexpr int32_t kLargeBlobDataOffset = 32;
inline constexpr int16_t kLargeBlobID = -1;
// Written by older writers as either a small id or a large value.
inline constexpr int16_t kAmbiguousBlobID = 255;

struct RzvBlobEntryHeader {
  int16_t blob_id = 0;
  uint32_t block_count = 0;
  int64_t stored_size = 0;
  int64_t stream_size = 0;

  static RzvBlobEntryHeader Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// One entry of a shared page, as found and checked.
struct RzvSharedBlobEntry {
  RzvBlobEntryHeader header;
  int32_t offset = 0;  // data offset of the header
};

// The pages of a large value, as found and checked.
struct RzvLargeBlobLayout {
  RzvBlobEntryHeader header;
  std::vector<int32_t> data_pages;
  // The chain holding the page list, from ListPageNo on.
  std::vector<int32_t> list_pages;
  int32_t list_offset = 0;
};

class RzvDiskBlobManager : public RzvBaseBlobManager {
 public:
  // data_size: bytes of a page's data area. index_root: the BLOB page index
  // root, -1 when the table has none yet (one is made on first need; the
  // owner then rewrites its metadata). page_in_use, when given, tells
  // whether the free-space maps hold a page as used.
  RzvDiskBlobManager(RzvPageManager& page_manager, const RzvFieldDefs& fields, int32_t table_id,
                     int32_t data_size, int32_t index_root,
                     std::function<bool(int32_t)> page_in_use = {});

  // The number of data pages of a large value of stored_size image bytes.
  static int64_t LargePageCount(int64_t stored_size, int32_t data_size);
  bool IsSmall(int64_t stored_size) const { return stored_size + 24 < data_size_; }

  // An empty index; returns its root.
  int32_t CreateBlobStorage(int32_t session);
  int32_t IndexRoot() const { return index_.RootPageNo(); }
  // After a cancel: the index as the file has it.
  void SetIndexRoot(int32_t root);
  RzvBTreePageIndex& PageIndex() { return index_; }

  RzvBlobReference WriteValue(int32_t session, const RzvBlobImage& image) override;
  RzvBlobImage ReadValue(int32_t session, const RzvBlobReference& ref) override;
  void FreeValue(int32_t session, const RzvBlobReference& ref) override;
  // Large values are freed record by record, shared pages by walking the
  // index; a value that does not validate is left (leaked) rather than
  // failing the whole table operation. The index is emptied; its root stays.
  void FreeAllBlobs(int32_t session,
                    const std::function<void(const std::function<void(const uint8_t*)>&)>&
                        for_each_record) override;

  // Checks, for the integrity walk and the fuzz target. Each raises on the
  // first fault it finds.
  // The entries of shared page page_no; used receives U.
  std::vector<RzvSharedBlobEntry> ReadSharedPage(int32_t session, int32_t page_no, int32_t* used);
  // check_in_use: also ask the free-space maps about every page (a file
  // read each), as freeing and the integrity walk do; reading relies on the
  // page checks alone, a freed page carrying the failed-read version.
  RzvLargeBlobLayout ReadLargeLayout(int32_t session, int32_t first_page, bool check_in_use = true);
  // Whether ref names a large value (after the 255 test).
  bool IsLargeReference(int32_t session, const RzvBlobReference& ref);

 private:
  // Pinned BLOB page of this table, or raises.
  RzvPage* GetBlobPage(int32_t session, int32_t page_no);
  RzvPage* AddBlobPage(int32_t session);
  std::vector<RzvSharedBlobEntry> ParseSharedPage(const RzvPage* page, int32_t* used) const;
  RzvBlobReference WriteSmall(int32_t session, const RzvBlobImage& image);
  RzvBlobReference WriteLarge(int32_t session, const RzvBlobImage& image);
  void FreeSmall(int32_t session, const RzvBlobReference& ref);
  void FreeLarge(int32_t session, const RzvLargeBlobLayout& layout);
  void EnsureIndex(int32_t session);
  [[noreturn]] void Damaged(int32_t page_no, const char* what) const;

  RzvPageManager& page_manager_;
  int32_t table_id_;
  int32_t data_size_;
  RzvBTreePageIndex index_;
  std::function<bool(int32_t)> page_in_use_;
};

}  // namespace rzv
