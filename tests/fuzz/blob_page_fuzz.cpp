// BLOB pages read from a file (layout in blob_page_input.h): every reference
// is read, its image decoded as the field's compressed stream, and freed;
// the listed shared pages are walked; then a small and a large value are
// written over what is left. Every damage must end in an RzvException.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/streams/compressed_blob_stream.h"
#include "engine/storage/streams/memory_stream.h"
#include "engine/table/blobs/disk_blob_manager.h"
#include "fuzz/blob_page_input.h"

namespace {

using namespace rzv;
using namespace rzv::fuzz;

void Run(const uint8_t* data, size_t size) {
  // The three header bytes must be present before any of them is read.
  if (size < 3) return;
  // The low 3 bits give 1 to 8 pages; for example, data[0] = 0x0B gives 3 + 1 = 4 pages.
  const int32_t k = (data[0] & 7) + 1;
  const uint8_t alg = data[1] & 3;
  // With data[1] = 0x09, alg is 9 & 3 = 1 and the block size is 1024 << ((9 >> 2) & 3) = 4096.
  const int32_t block_size = 1024 << ((data[1] >> 2) & 3);
  const uint8_t free_mask = data[2];
  size_t at = 3;
  // Only the descriptions and references must be complete. For example, k = 4 needs 3 + 28 + 24 =
  // 55 bytes; data areas may be short or missing.
  if (size < at + k * kBlobFuzzPageDescSize + kBlobFuzzRefs * 6) return;
  BlobFuzzPageManager m;
  std::vector<uint16_t> listed(static_cast<size_t>(k));
  const size_t descs = at;
  at += k * kBlobFuzzPageDescSize;
  const size_t refs = at;
  at += kBlobFuzzRefs * 6;
  for (int32_t p = 0; p < k; ++p) {
    const uint8_t* d = data + descs + p * kBlobFuzzPageDescSize;
    std::vector<uint8_t> page(kBlobFuzzPageSize);
    RzvInitPageBuffer(page.data(), kBlobFuzzPageSize);
    RzvPageHeader h(page.data());
    // Kind 1 makes a record page, kind 2 a page owned by the next table id, and kind 3 a page with
    // the failed-read version; any other kind stays a plain BLOB page of the table.
    h.SetPageType((d[0] & 3) == 1 ? RzvPageType::kTableRecord : RzvPageType::kTableBlob);
    h.SetOwnerTableId((d[0] & 3) == 2 ? kBlobFuzzTableId + 1 : kBlobFuzzTableId);
    h.SetPageVersion((d[0] & 3) == 3 ? kFailedPageVersion : 1);
    h.SetNextPageNo(LoadLE<int32_t>(d + 1));
    listed[static_cast<size_t>(p)] = LoadLE<uint16_t>(d + 5);
    // Page p's data area lies p * 984 bytes past the references; a short area is copied in part,
    // and a missing one leaves the initialised buffer.
    const size_t from = at + static_cast<size_t>(p) * kBlobFuzzDataSize;
    if (from < size) {
      std::memcpy(h.Data(), data + from, std::min<size_t>(kBlobFuzzDataSize, size - from));
    }
    // Input page p is stored as page number p + 1, so the fuzzed pages are 1..k.
    m.images[p + 1] = page;
  }
  // Pages allocated from here on, such as the index and the later writes, get numbers above the
  // fuzzed ones.
  m.next_ = k + 1;
  RzvFieldDefs fields;
  RzvFieldDef memo("M", RzvDeclaredType::kMemo);
  memo.SetBlobCompressionAlgorithm(alg);
  memo.SetBlobCompressionMode(alg == 0 ? 0 : 1);
  memo.SetBlobBlockSize(block_size);
  fields.Add(memo);
  RzvDiskBlobManager blobs(m, fields, kBlobFuzzTableId, kBlobFuzzDataSize, -1,
                           [&](int32_t no) { return no > k || !(free_mask >> (no - 1) & 1); });
  constexpr int32_t kSession = 0;
  // The storage must exist before its page index is filled below.
  blobs.CreateBlobStorage(kSession);
  for (int32_t p = 0; p < k; ++p) {
    // A zero value means the page is unlisted.
    if (listed[static_cast<size_t>(p)] == 0) continue;
    try {
      // A refused listing is skipped, so the remaining pages are still listed.
      blobs.PageIndex().AddToPage(kSession, listed[static_cast<size_t>(p)], p + 1);
    } catch (const RzvException&) {
    }
  }
  for (int r = 0; r < kBlobFuzzRefs; ++r) {
    const RzvBlobReference ref = RzvBlobReference::Load(data + refs + 6 * r);
    try {
      RzvBlobImage image = blobs.ReadValue(kSession, ref);
      RzvMemoryStream under;
      if (!image.bytes.empty())
        under.Write(image.bytes.data(), static_cast<int64_t>(image.bytes.size()));
      RzvCompressedStreamSettings s;
      s.block_size = block_size;
      // The compressed stream is rebuilt from the block count and stream size the read reported.
      s.block_count = image.block_count;
      s.uncompressed_size = image.stream_size;
      s.comp_alg = alg;
      s.comp_mode = 1;
      RzvCompressedBLOBStream value(under, s, false, false);
      std::vector<uint8_t> piece(4096);
      // At most 64 pieces of 4096 bytes (256 KiB) are read, stopping at the first read that
      // returns nothing.
      for (int i = 0; i < 64 && value.Read(piece.data(), 4096) > 0; ++i) {
      }
    } catch (const RzvException&) {
    }
    // Freeing is tried even when the read failed, in its own try block.
    try {
      blobs.FreeValue(kSession, ref);
    } catch (const RzvException&) {
    }
  }
  for (int32_t p = 1; p <= k; ++p) {
    try {
      int32_t used = 0;
      blobs.ReadSharedPage(kSession, p, &used);
      blobs.ReadLargeLayout(kSession, p);
    } catch (const RzvException&) {
    }
  }
  // 40 bytes fit within one 984-byte data area, while 3000 bytes need more than one.
  for (size_t n : {size_t{40}, size_t{3000}}) {
    RzvBlobImage image;
    image.bytes.assign(n, 0x5A);
    image.stream_size = static_cast<int64_t>(n);
    try {
      const RzvBlobReference ref = blobs.WriteValue(kSession, image);
      // A write that succeeds must read back byte for byte.
      if (blobs.ReadValue(kSession, ref).bytes != image.bytes) __builtin_trap();
    } catch (const RzvException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Run(data, size);
  } catch (const RzvException&) {
  }
  return 0;
}
