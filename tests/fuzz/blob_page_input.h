// The input of blob_page_fuzz, shared with its seed writer: BLOB pages of a
// 1024-byte-page file as the BLOB manager of table 7 finds them.
//
//   +0      page count k - 1 (low 3 bits): the pages are 1..k
//   +1      bits 0-1 algorithm, bits 2-3 block size (1 KiB << n) of the field
//   +2      bit i set: page i + 1 is free in the free-space maps
//   +3      k page descriptions of 7 bytes:
//             +0 kind: 0 BLOB page of table 7, 1 record page, 2 BLOB page
//                of table 8, 3 BLOB page with the failed-read version
//             +1 int32  NextPageNo
//             +5 uint16 the page's value in the BLOB page index (0: unlisted)
//   then    4 references of 6 bytes (int32 PageNo, int16 BlobID)
//   then    the data areas of pages 1..k, 984 bytes each, cut short or
//           zero-filled.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/storage/pages/page_manager.h"

namespace rzv::fuzz {

constexpr int32_t kBlobFuzzPageSize = 1024;
constexpr int32_t kBlobFuzzDataSize = kBlobFuzzPageSize - kPageHeaderSize;
constexpr int32_t kBlobFuzzTableId = 7;
constexpr size_t kBlobFuzzPageDescSize = 7;
constexpr int kBlobFuzzRefs = 4;

class BlobFuzzPageManager : public RzvPageManager {
 public:
  BlobFuzzPageManager() : RzvPageManager(64) { SetPageSize(kBlobFuzzPageSize); }
  int32_t GetTotalPageCount() override { return next_; }
  void AllocatePageNo(RzvPage* page) override {
    page->AllocateNewPageBuffer(kBlobFuzzPageSize);
    page->SetPageNo(next_++);
  }
  void FreePageNo(int32_t) override {}
  bool ReadPage(RzvPage* page) override {
    auto it = images.find(page->PageNo());
    if (it == images.end()) {
      RzvInitPageBuffer(page->Buffer(), kBlobFuzzPageSize);
    } else {
      std::memcpy(page->Buffer(), it->second.data(), kBlobFuzzPageSize);
    }
    return true;
  }
  void WritePage(RzvPage* page) override {
    images[page->PageNo()].assign(page->Buffer(), page->Buffer() + kBlobFuzzPageSize);
  }
  std::map<int32_t, std::vector<uint8_t>> images;
  int32_t next_ = 1;
};

}  // namespace rzv::fuzz
