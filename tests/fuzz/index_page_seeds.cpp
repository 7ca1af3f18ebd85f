// Writes seed index images for index_page_fuzz into the directory argv[1]:
// the index pages of a record index and of a page index, each built with
// the engine's own writers and laid out as the fuzz target reads them (one
// selector byte, then the data areas of pages 0, 1, ...).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/btree_page_index.h"
#include "engine/table/btree/btree_record_index.h"
#include "engine/table/records/record_buffer.h"

namespace {

using namespace rzv;

// Must equal the target's page size, or the saved data areas would not line up with its pages.
constexpr int32_t kPageSize = 1024;

class SeedPageManager : public RzvPageManager {
 public:
  SeedPageManager() : RzvPageManager(64) { SetPageSize(kPageSize); }
  int32_t GetTotalPageCount() override { return next_; }
  // Page numbers start at 0 and rise in allocation order; Save writes the areas in that order, and
  // the target loads them back as pages 0, 1, ...
  void AllocatePageNo(RzvPage* page) override { page->SetPageNo(next_++); }
  void FreePageNo(int32_t) override {}
  bool ReadPage(RzvPage* page) override {
    std::memcpy(page->Buffer(), images[page->PageNo()].data(), kPageSize);
    return true;
  }
  void WritePage(RzvPage* page) override {
    images[page->PageNo()].assign(page->Buffer(), page->Buffer() + kPageSize);
  }
  std::map<int32_t, std::vector<uint8_t>> images;
  int32_t next_ = 0;
};

class Records : public RzvIndexRecordSource {
 public:
  std::map<RzvRecordID, std::vector<uint8_t>> records;
  bool ReadRecord(int32_t, const RzvRecordID& id, uint8_t* record) override {
    auto it = records.find(id);
    if (it == records.end()) return false;
    std::memcpy(record, it->second.data(), it->second.size());
    return true;
  }
  void ForEachRecord(
      int32_t, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) override {
    for (const auto& [id, r] : records) visit(id, r.data());
  }
};

// Writes the selector, then the data area of every page in page-number order with headers dropped,
// since the target builds its own headers.
void Save(const std::string& path, uint8_t selector, SeedPageManager& pages) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fputc(selector, f);
  for (const auto& [no, image] : pages.images) {
    std::fwrite(image.data() + kPageHeaderSize, 1, kPageSize - kPageHeaderSize, f);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string dir = argv[1];
  for (int keys : {5, 200}) {
    SeedPageManager pages;
    Records source;
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("NAME", RzvDeclaredType::kString, 25));
    fields.Add(RzvFieldDef("NUM", RzvDeclaredType::kInteger, 0));
    for (int i = 0; i < keys; ++i) {
      std::vector<uint8_t> r(static_cast<size_t>(fields.WorkingRecordSize()));
      InitWorkingRecord(fields, r.data(), false);
      // Names repeat every 13 records, so records 1 and 14 share a NAME and only NUM tells their
      // keys apart.
      std::string text = "abcdefghijklmnopqrst" + std::to_string(i % 13);
      WriteFieldValue(fields, 0, text.c_str(), r.data());
      WriteFieldValue(fields, 1, &i, r.data());
      // Ids {i * 7, i}, the same scheme the target uses for its changes.
      source.records[{i * 7, static_cast<uint16_t>(i)}] = r;
    }
    RzvIndexDef def;
    def.SetName("IX");
    def.AddColumn("NAME");
    def.AddColumn("NUM");
    RzvBTreeRecordIndex index(pages, source, fields, def);
    index.CreateIndex(0);
    // Writes the built pages into images through WritePage; Save reads only images, so this step
    // must come first.
    pages.ApplyChanges(0);
    Save(dir + "/record_index_" + std::to_string(keys), 1, pages);
  }
  {
    SeedPageManager pages;
    RzvBTreePageIndex index(pages, RzvBTreePageIndex::Kind::kBlobPages, kPageSize - 40);
    index.Create(0);
    // 300 entries, with amounts 10 to 309, on pages 50, 53, ..., 947.
    for (int p = 0; p < 300; ++p) index.AddToPage(0, 10 + p, 50 + p * 3);
    pages.ApplyChanges(0);
    // Selector 0, an even first byte, makes the target build a page index.
    Save(dir + "/page_index_300", 0, pages);
  }
  return 0;
}
