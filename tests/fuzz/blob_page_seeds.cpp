// Writes seed inputs for blob_page_fuzz into the directory argv[1]: shared
// pages and large values written by the BLOB manager itself, laid out as
// blob_page_input.h describes, with references to them.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/table/blobs/disk_blob_manager.h"
#include "fuzz/blob_page_input.h"

namespace {

using namespace rzv;
using namespace rzv::fuzz;

// Builds seed number n from values of the given sizes, written by the manager itself.
void WriteSeed(const std::string& dir, int n, const std::vector<size_t>& sizes, uint8_t alg) {
  BlobFuzzPageManager m;
  RzvFieldDefs fields;
  fields.Add(RzvFieldDef("M", RzvDeclaredType::kMemo));
  // No free-space callback is passed here, unlike in the fuzz target.
  RzvDiskBlobManager blobs(m, fields, kBlobFuzzTableId, kBlobFuzzDataSize, -1);
  // The index lives above the fuzzed pages, as in the target.
  m.next_ = 100;
  blobs.CreateBlobStorage(0);
  // Resetting next_ makes the values land in pages 1 onward, matching the fuzzed page numbers.
  m.next_ = 1;
  std::vector<RzvBlobReference> refs;
  for (size_t size : sizes) {
    RzvBlobImage image;
    // The bytes follow i * 31 >> 2; for example, i = 4 gives 124 >> 2 = 31.
    for (size_t i = 0; i < size; ++i) image.bytes.push_back(static_cast<uint8_t>(i * 31 >> 2));
    image.stream_size = static_cast<int64_t>(size);
    refs.push_back(blobs.WriteValue(0, image));
  }
  // Session 0's changes are applied before the page images are read below.
  m.ApplyChanges(0);
  // The count field holds only 3 bits, so at most 8 pages are described.
  const int32_t k = std::min<int32_t>(m.next_ - 1, 8);
  // The algorithm byte leaves bits 2-3 clear (1 KiB blocks), and a zero free mask marks every page
  // in use.
  std::vector<uint8_t> out = {static_cast<uint8_t>(k - 1), alg, 0};
  for (int32_t p = 1; p <= k; ++p) {
    RzvPageHeader h(m.images[p].data());
    out.push_back(0);
    uint8_t link[4], value[2];
    StoreLE<int32_t>(link, h.NextPageNo());
    const int32_t listed = blobs.PageIndex().Find(0, p);
    // Find answers negative for an unlisted page, which the layout writes as 0.
    StoreLE<uint16_t>(value, static_cast<uint16_t>(listed < 0 ? 0 : listed));
    out.insert(out.end(), link, link + 4);
    out.insert(out.end(), value, value + 2);
  }
  for (int r = 0; r < kBlobFuzzRefs; ++r) {
    uint8_t ref[6];
    // The references repeat in a cycle; three values fill the slots 0, 1, 2, 0.
    refs[static_cast<size_t>(r) % refs.size()].Store(ref);
    out.insert(out.end(), ref, ref + 6);
  }
  for (int32_t p = 1; p <= k; ++p) {
    const uint8_t* d = m.images[p].data() + kPageHeaderSize;
    out.insert(out.end(), d, d + kBlobFuzzDataSize);
  }
  const std::string path = dir + "/seed" + std::to_string(n);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  WriteSeed(argv[1], 1, {30, 200, 10}, 0);
  WriteSeed(argv[1], 2, {2000}, 0);
  // 1936 bytes is just under two full 984-byte data areas.
  WriteSeed(argv[1], 3, {984 * 2 - 32}, 0);
  WriteSeed(argv[1], 4, {5000, 40}, 0);
  return 0;
}
