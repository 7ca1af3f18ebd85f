// Index pages read from a file: the input is cut into the data areas of
// up to 24 index pages (page 0 the root), and a record index or a page
// index is walked, searched, checked and changed over them. Every damage
// must end in an RzvException.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/btree_page_index.h"
#include "engine/table/btree/btree_record_index.h"
#include "engine/table/records/record_buffer.h"

namespace {

using namespace rzv;

// Must equal the seed writer's page size, since each input area is taken as kPageSize -
// kPageHeaderSize bytes.
constexpr int32_t kPageSize = 1024;
constexpr int32_t kSession = 0;
constexpr int kMaxPages = 24;

// Page images in memory; pages past the input read as empty pages.
class FuzzPageManager : public RzvPageManager {
 public:
  FuzzPageManager() : RzvPageManager(64) { SetPageSize(kPageSize); }
  // next_ starts as the number of loaded pages and grows as AllocatePageNo hands out the following
  // numbers; FreePageNo keeps nothing, so numbers are never reused.
  int32_t GetTotalPageCount() override { return next_; }
  void AllocatePageNo(RzvPage* page) override { page->SetPageNo(next_++); }
  void FreePageNo(int32_t) override {}
  // A page number absent from images, such as a child that damaged data names, reads as a freshly
  // initialized empty page; reading never fails.
  bool ReadPage(RzvPage* page) override {
    auto it = images.find(page->PageNo());
    if (it == images.end()) {
      RzvInitPageBuffer(page->Buffer(), kPageSize);
    } else {
      std::memcpy(page->Buffer(), it->second.data(), kPageSize);
    }
    return true;
  }
  // Stores the page back, so later reads within the same input see the change.
  void WritePage(RzvPage* page) override {
    images[page->PageNo()].assign(page->Buffer(), page->Buffer() + kPageSize);
  }

  std::map<int32_t, std::vector<uint8_t>> images;
  int32_t next_ = 0;
};

// Records derived from their RecordID, so full-key ties can be resolved
// for any id a damaged leaf names; page numbers above 1000 do not exist.
class DerivedSource : public RzvIndexRecordSource {
 public:
  explicit DerivedSource(const RzvFieldDefs& fields) : fields_(fields) {}
  // The same id always yields the same record: NAME is built from letters 'a' + (PageNo + i *
  // SlotNo) % 26 and cut at 20 + SlotNo % 6 characters, and NUM is SlotNo. For {7, 1} the name
  // starts "hij" and has 21 characters; ids whose page lies outside 0..1000 return false.
  bool ReadRecord(int32_t, const RzvRecordID& id, uint8_t* record) override {
    if (id.PageNo < 0 || id.PageNo > 1000) return false;
    InitWorkingRecord(fields_, record, false);
    char text[26];
    for (int i = 0; i < 25; ++i)
      text[i] = static_cast<char>('a' + (id.PageNo + i * id.SlotNo) % 26);
    text[20 + id.SlotNo % 6] = 0;
    WriteFieldValue(fields_, 0, text, record);
    int32_t n = id.SlotNo;
    WriteFieldValue(fields_, 1, &n, record);
    return true;
  }
  void ForEachRecord(int32_t,
                     const std::function<void(const RzvRecordID&, const uint8_t*)>&) override {}

 private:
  const RzvFieldDefs& fields_;
};

// Walks forward from First and backward from Last, each capped at 4000 steps so a cycle in damaged
// links cannot run forever, then calls change for n = 0 to 39; each stage and each change has its
// own try, so an exception ends only that part and the next runs on the state the tree was left
// in.
void Exercise(RzvBTree& tree, const std::function<void(int)>& change) {
  RzvKeyPath path;
  try {
    if (tree.First(kSession, path)) {
      for (int steps = 0; steps < 4000 && tree.Next(kSession, path); ++steps) {
        tree.RecNo(kSession, path);
      }
    }
  } catch (const RzvException&) {
  }
  try {
    if (tree.Last(kSession, path)) {
      for (int steps = 0; steps < 4000 && tree.Prior(kSession, path); ++steps) {
      }
    }
  } catch (const RzvException&) {
  }
  try {
    tree.EntryCount(kSession);
    tree.LeafPageCount(kSession);
  } catch (const RzvException&) {
  }
  for (int n = 0; n < 40; ++n) {
    try {
      change(n);
    } catch (const RzvException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool record_index = (data[0] & 1) != 0;
  FuzzPageManager pages;
  // area is the data bytes per page; count rounds up, so a tail shorter than area still fills a
  // page whose remaining data stays as initialized, and an input holding only the selector loads
  // no page.
  const size_t area = kPageSize - kPageHeaderSize;
  size_t count = (size - 1 + area - 1) / area;
  if (count > kMaxPages) count = kMaxPages;
  for (size_t p = 0; p < count; ++p) {
    std::vector<uint8_t> image(kPageSize);
    RzvInitPageBuffer(image.data(), kPageSize);
    // Only the data area comes from the input; the header is built here with the index page type.
    RzvPageHeader(image.data()).SetPageType(RzvPageType::kTableIndex);
    size_t from = 1 + p * area;
    size_t n = size - from < area ? size - from : area;
    std::memcpy(image.data() + kPageHeaderSize, data + from, n);
    pages.images[static_cast<int32_t>(p)] = std::move(image);
  }
  // At least 1, so page 0, the root, lies within the page count even when no page was loaded.
  pages.next_ = static_cast<int32_t>(count > 0 ? count : 1);
  try {
    if (record_index) {
      RzvFieldDefs fields;
      fields.Add(RzvFieldDef("NAME", RzvDeclaredType::kString, 25));
      fields.Add(RzvFieldDef("NUM", RzvDeclaredType::kInteger, 0));
      DerivedSource source(fields);
      RzvIndexDef def;
      def.SetName("IX");
      def.AddColumn("NAME");
      def.AddColumn("NUM");
      def.SetRootPageNo(0);
      RzvBTreeRecordIndex index(pages, source, fields, def);
      try {
        index.CheckIntegrity(kSession);
      } catch (const RzvException&) {
      }
      std::vector<uint8_t> record(static_cast<size_t>(fields.WorkingRecordSize()));
      Exercise(index.Tree(), [&](int n) {
        // Ids {n * 7, n} follow the seed writer's {i * 7, i}; the n % 4 cycle inserts on 0, passes
        // DeleteKey the id inserted one step earlier on 1, and reads by position otherwise.
        RzvRecordID id{n * 7, static_cast<uint16_t>(n)};
        source.ReadRecord(kSession, id, record.data());
        RzvKeyPath path;
        index.FindKey(kSession, record.data(), 1 + n % 2, static_cast<RzvKeyCondition>(1 + n % 5),
                      n % 3 == 0, path);
        if (n % 4 == 0) {
          index.InsertKey(kSession, record.data(), id);
        } else if (n % 4 == 1) {
          index.DeleteKey(kSession, record.data(), {(n - 1) * 7, static_cast<uint16_t>(n - 1)});
        } else {
          index.RecordAtRecNo(kSession, n);
        }
      });
    } else {
      RzvBTreePageIndex index(pages, RzvBTreePageIndex::Kind::kBlobPages, kPageSize - 40);
      index.SetRoot(0);
      try {
        index.CheckIntegrity(kSession);
      } catch (const RzvException&) {
      }
      Exercise(index.Tree(), [&](int n) {
        index.FindPageWithRoom(kSession, 1 + n * 10);
        if (n % 3 == 0) {
          // A step with n % 3 == 0 adds to page 100 + n, and the next step passes that same page
          // number to SetPage.
          index.AddToPage(kSession, 1 + n, 100 + n);
        } else if (n % 3 == 1) {
          index.SetPage(kSession, 1, -1, 100 + n - 1);
        } else {
          index.SetPage(kSession, 0, n, n);
        }
      });
    }
    pages.CancelChanges(kSession);
  } catch (const RzvException&) {
  }
  return 0;
}
