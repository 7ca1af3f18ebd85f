/*
 * Stores BLOB images in the table's own pages, using one of two layouts chosen by IsSmall. Small
 * images share a page whose data starts with a 16-bit entry count followed by packed entries, each
 * an entry header and its bytes. The BLOB page index records how many bytes each shared page uses,
 * which WriteSmall uses to find room. A large image fills its first page from kLargeBlobDataOffset
 * and then whole pages, followed by a list of its data page numbers that may run on through pages
 * chained by NextPageNo; the first page records where that list starts. Reads go through
 * GetBlobPage and the layout checks, which raise 30745 through Damaged.
 */
#include "engine/table/blobs/disk_blob_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/pages/page_pin.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

namespace {

// The large-value locator on the first page, placed after the entry header: the list page number
// (int32), the list offset in that page (uint16) and the data page count (int32).
constexpr int32_t kListPageNoOffset = 22;
constexpr int32_t kListOffsetOffset = 26;
constexpr int32_t kListCountOffset = 28;
// The largest int16, the top of the id range WriteSmall cycles through.
constexpr int32_t kMaxBlobID = 32767;

}  // namespace

// Little-endian fields at offsets 0, 2, 6 and 14, 22 bytes in all; Store writes the same layout.
RzvBlobEntryHeader RzvBlobEntryHeader::Load(const uint8_t* p) {
  RzvBlobEntryHeader h;
  h.blob_id = LoadLE<int16_t>(p);
  h.block_count = LoadLE<uint32_t>(p + 2);
  h.stored_size = LoadLE<int64_t>(p + 6);
  h.stream_size = LoadLE<int64_t>(p + 14);
  return h;
}

void RzvBlobEntryHeader::Store(uint8_t* p) const {
  StoreLE<int16_t>(p, blob_id);
  StoreLE<uint32_t>(p + 2, block_count);
  StoreLE<int64_t>(p + 6, stored_size);
  StoreLE<int64_t>(p + 14, stream_size);
}

// data_size must leave room for an entry header after kLargeBlobDataOffset and must fit in 16
// bits, because the shared-page count and the list offset are stored as uint16. A root of 0 or
// less means the index does not exist yet; EnsureIndex builds it on the first small write.
RzvDiskBlobManager::RzvDiskBlobManager(RzvPageManager& page_manager, const RzvFieldDefs& fields,
                                       int32_t table_id, int32_t data_size, int32_t index_root,
                                       std::function<bool(int32_t)> page_in_use)
    : RzvBaseBlobManager(fields),
      page_manager_(page_manager),
      table_id_(table_id),
      data_size_(data_size),
      index_(page_manager, RzvBTreePageIndex::Kind::kBlobPages, data_size),
      page_in_use_(std::move(page_in_use)) {
  if (data_size_ <= kLargeBlobDataOffset + kBlobEntryHeaderSize || data_size_ > 0xFFFF) {
    throw RzvException::Format(30755, "Invalid page data size for BLOB pages: %d", data_size_);
  }
  index_.SetRoot(index_root);
}

// The first page holds data_size - kLargeBlobDataOffset bytes and every later page holds
// data_size, rounded up. If data_size is 4096 and the first page holds 4000, a 10000-byte image
// needs 1 + (6000 + 4095) / 4096 = 3 pages.
int64_t RzvDiskBlobManager::LargePageCount(int64_t stored_size, int32_t data_size) {
  const int64_t first = data_size - kLargeBlobDataOffset;
  if (stored_size <= first) return 1;
  return 1 + (stored_size - first + data_size - 1) / data_size;
}

int32_t RzvDiskBlobManager::CreateBlobStorage(int32_t session) {
  const int32_t root = index_.Create(session);
  index_.SetRoot(root);
  return root;
}

void RzvDiskBlobManager::SetIndexRoot(int32_t root) {
  index_.SetRoot(root);
}

void RzvDiskBlobManager::EnsureIndex(int32_t session) {
  if (index_.RootPageNo() <= 0) CreateBlobStorage(session);
}

void RzvDiskBlobManager::Damaged(int32_t page_no, const char* what) const {
  throw RzvException::Format(30745, "Damaged BLOB page. PageNo=%d: %s", page_no, std::string(what));
}

// The page number is checked against the file before any fetch. A page of the wrong type, of
// another table or of the failed version is put back before Damaged throws, so only a page that
// passes leaves here, and the caller must put it back; callers wrap it in RzvPagePin.
RzvPage* RzvDiskBlobManager::GetBlobPage(int32_t session, int32_t page_no) {
  if (page_no <= 0 || page_no >= page_manager_.GetTotalPageCount()) {
    Damaged(page_no, "page number outside the file");
  }
  RzvPage* page = page_manager_.GetPage(session, page_no, true, kAnyPageType);
  RzvPageHeader header = page->Header();
  const char* fault = nullptr;
  if (header.PageType() != static_cast<uint16_t>(RzvPageType::kTableBlob)) {
    fault = "not a BLOB page";
  } else if (header.OwnerTableId() != table_id_) {
    fault = "BLOB page of another table";
  } else if (header.PageVersion() == kFailedPageVersion) {
    fault = "freed or unreadable page";
  }
  if (fault) {
    page_manager_.PutPage(page);
    Damaged(page_no, fault);
  }
  return page;
}

RzvPage* RzvDiskBlobManager::AddBlobPage(int32_t session) {
  RzvPage* page = page_manager_.AddPage(session, RzvPageType::kTableBlob);
  page->Header().SetOwnerTableId(table_id_);
  std::memset(page->Data(), 0, static_cast<size_t>(data_size_));
  return page;
}

// Walks the entries from offset 2. It refuses a count of 0, an entry that runs past data_size_, a
// stored size of 0 or less, a negative stream size and a repeated id. used is the bytes the
// entries take after the count: entries of 10 and 30 bytes give 2 * kBlobEntryHeaderSize + 40, and
// the next entry would go at 2 + used.
std::vector<RzvSharedBlobEntry> RzvDiskBlobManager::ParseSharedPage(const RzvPage* page,
                                                                    int32_t* used) const {
  const uint8_t* data = page->Data();
  const int32_t count = LoadLE<uint16_t>(data);
  if (count == 0) Damaged(page->PageNo(), "shared page without entries");
  std::vector<RzvSharedBlobEntry> entries;
  std::unordered_set<int16_t> ids;
  int32_t offset = 2;
  for (int32_t i = 0; i < count; ++i) {
    if (offset + kBlobEntryHeaderSize > data_size_)
      Damaged(page->PageNo(), "entry count too large");
    RzvSharedBlobEntry entry;
    entry.header = RzvBlobEntryHeader::Load(data + offset);
    entry.offset = offset;
    const RzvBlobEntryHeader& h = entry.header;
    if (h.stored_size <= 0 || h.stored_size > data_size_ - offset - kBlobEntryHeaderSize) {
      Damaged(page->PageNo(), "entry size outside the page");
    }
    if (h.stream_size < 0) Damaged(page->PageNo(), "negative value size");
    if (!ids.insert(h.blob_id).second) Damaged(page->PageNo(), "BlobID used twice");
    offset += kBlobEntryHeaderSize + static_cast<int32_t>(h.stored_size);
    entries.push_back(entry);
  }
  if (used) *used = offset - 2;
  return entries;
}

std::vector<RzvSharedBlobEntry> RzvDiskBlobManager::ReadSharedPage(int32_t session, int32_t page_no,
                                                                   int32_t* used) {
  RzvPagePin pin(page_manager_, GetBlobPage(session, page_no));
  return ParseSharedPage(pin.get(), used);
}

// Checks every part of a large value before anything trusts it. That covers the first page's
// header and locator (its pin is put back at the end of the block), a stored size that is large
// and no bigger than the whole file, the count against LargePageCount, the list offset, the list
// chain and each listed page. With check_in_use set and a page_in_use_ callback present, each list
// and data page must also be in use.
RzvLargeBlobLayout RzvDiskBlobManager::ReadLargeLayout(int32_t session, int32_t first_page,
                                                       bool check_in_use) {
  const bool in_use_known = check_in_use && page_in_use_;
  RzvLargeBlobLayout layout;
  int32_t list_page = 0;
  int64_t count = 0;
  {
    RzvPagePin pin(page_manager_, GetBlobPage(session, first_page));
    const uint8_t* data = pin->Data();
    layout.header = RzvBlobEntryHeader::Load(data);
    list_page = LoadLE<int32_t>(data + kListPageNoOffset);
    layout.list_offset = LoadLE<uint16_t>(data + kListOffsetOffset);
    count = LoadLE<int32_t>(data + kListCountOffset);
  }
  const int64_t size = layout.header.stored_size;
  const int64_t total = page_manager_.GetTotalPageCount();
  if (IsSmall(size) || size > total * data_size_) {
    Damaged(first_page, "stored size of a large value out of range");
  }
  if (layout.header.stream_size < 0) Damaged(first_page, "negative value size");
  if (count != LargePageCount(size, data_size_)) {
    Damaged(first_page, "page list count does not match the stored size");
  }
  // Bytes of the image in the last data page, counted from its offset 0.
  const int64_t last_used =
      count == 1 ? kLargeBlobDataOffset + size
                 : size - (data_size_ - kLargeBlobDataOffset) - (count - 2) * int64_t{data_size_};
  const bool list_in_last = last_used < data_size_;
  if (layout.list_offset != (list_in_last ? last_used : 0)) {
    Damaged(first_page, "page list offset does not follow the image");
  }
  // The page list, one byte run along the NextPageNo chain.
  std::vector<uint8_t> list(static_cast<size_t>(count) * 4);
  size_t done = 0;
  int32_t offset = layout.list_offset;
  std::unordered_set<int32_t> chain;
  // The list runs from list_offset on the first list page, then from offset 0 on each page named
  // by the previous page's NextPageNo, until count * 4 bytes are copied. A page seen twice raises
  // instead of looping.
  for (int32_t no = list_page;;) {
    if (!chain.insert(no).second) Damaged(no, "page list chain loops");
    RzvPagePin pin(page_manager_, GetBlobPage(session, no));
    if (in_use_known && !page_in_use_(no)) Damaged(no, "page list page is free");
    layout.list_pages.push_back(no);
    const size_t take = std::min(list.size() - done, static_cast<size_t>(data_size_ - offset));
    std::memcpy(list.data() + done, pin->Data() + offset, take);
    done += take;
    if (done == list.size()) break;
    no = pin->Header().NextPageNo();
    offset = 0;
  }
  std::unordered_set<int32_t> data_pages;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t no = LoadLE<int32_t>(list.data() + 4 * i);
    if (!data_pages.insert(no).second) Damaged(first_page, "data page listed twice");
    layout.data_pages.push_back(no);
  }
  if (layout.data_pages.front() != first_page) {
    Damaged(first_page, "page list does not start with the first page");
  }
  // Only the first list page may also be a data page, and only as the last data page when the list
  // starts after the image there.
  for (size_t i = 0; i < layout.list_pages.size(); ++i) {
    const bool shared_with_data = i == 0 && list_in_last;
    if (shared_with_data ? layout.list_pages[0] != layout.data_pages.back()
                         : data_pages.count(layout.list_pages[i]) != 0) {
      Damaged(layout.list_pages[i], "page list and data pages overlap");
    }
  }
  for (int32_t no : layout.data_pages) {
    // Each data page other than the first is fetched only for GetBlobPage's checks and is put back
    // at once.
    if (no != first_page) page_manager_.PutPage(GetBlobPage(session, no));
    if (in_use_known && !page_in_use_(no)) Damaged(no, "data page is free");
  }
  return layout;
}

// kLargeBlobID means large, and any other id except kAmbiguousBlobID means small. An ambiguous id
// is tried both ways, with a raised exception counting as that layout failing. Large needs a valid
// layout on a page the index does not list; small needs an entry with that id on an in-use page
// that the index lists with exactly its used bytes. Both or neither raises 30746.
bool RzvDiskBlobManager::IsLargeReference(int32_t session, const RzvBlobReference& ref) {
  if (ref.BlobID == kLargeBlobID) return true;
  if (ref.BlobID != kAmbiguousBlobID) return false;
  // Each layout must validate completely, and the other must not: a shared
  // page is listed in the index with the bytes its entries use, a large
  // value's first page never is.
  bool large = false, small = false;
  try {
    ReadLargeLayout(session, ref.PageNo);
    large = index_.RootPageNo() <= 0 || index_.Find(session, ref.PageNo) < 0;
  } catch (const RzvException&) {
  }
  try {
    int32_t used = 0;
    for (const RzvSharedBlobEntry& e : ReadSharedPage(session, ref.PageNo, &used)) {
      if (e.header.blob_id == kAmbiguousBlobID) {
        small = index_.RootPageNo() > 0 && index_.Find(session, ref.PageNo) == used;
      }
    }
    if (small && page_in_use_ && !page_in_use_(ref.PageNo)) small = false;
  } catch (const RzvException&) {
  }
  if (large == small) {
    throw RzvException::Format(30746,
                               "Cannot tell the layout of BLOB reference. PageNo=%d, BlobID=%d",
                               ref.PageNo, static_cast<int32_t>(ref.BlobID));
  }
  return large;
}

// IsSmall on the byte count picks the layout.
RzvBlobReference RzvDiskBlobManager::WriteValue(int32_t session, const RzvBlobImage& image) {
  const auto size = static_cast<int64_t>(image.bytes.size());
  if (size <= 0) throw RzvException(30742, "Invalid blob field size");
  return IsSmall(size) ? WriteSmall(session, image) : WriteLarge(session, image);
}

// The index names a page with room for the entry and its header. That page's parsed use must match
// what the index records and the entry must fit, else 30747 is raised; without such a page a fresh
// zeroed page is added. The entry goes at 2 + used, and the count is raised only after the bytes
// are in place.
RzvBlobReference RzvDiskBlobManager::WriteSmall(int32_t session, const RzvBlobImage& image) {
  EnsureIndex(session);
  const auto size = static_cast<int32_t>(image.bytes.size());
  const int32_t amount = size + kBlobEntryHeaderSize;
  int32_t page_no = index_.FindPageWithRoom(session, amount);
  RzvPagePin pin(page_manager_, nullptr);
  std::vector<RzvSharedBlobEntry> entries;
  int32_t used = 0;
  if (page_no > 0) {
    pin.Reset(GetBlobPage(session, page_no));
    entries = ParseSharedPage(pin.get(), &used);
    const int32_t listed = index_.Find(session, page_no);
    if (listed != used || 2 + used + amount > data_size_) {
      throw RzvException::Format(30747,
                                 "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, "
                                 "BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d",
                                 static_cast<int32_t>(entries.size()), 2 + used, amount, data_size_,
                                 listed);
    }
  } else {
    pin.Reset(AddBlobPage(session));
    page_no = pin->PageNo();
  }
  // Ids count up from the entry count, skipping 255 (which older readers
  // take for a large value) and wrapping within 0..32767; a page never holds
  // that many entries, so one is always free.
  std::unordered_set<int16_t> taken;
  for (const RzvSharedBlobEntry& e : entries) taken.insert(e.header.blob_id);
  // Ids start at the entry count: a page holding ids 0, 1 and 2 tries 3 first. If 3 is taken the
  // search moves to 4, wraps from 32767 to 0 and skips kAmbiguousBlobID, raising 30744 after 32768
  // tries.
  int32_t id = static_cast<int32_t>(entries.size());
  for (int32_t tries = 0;; ++tries, ++id) {
    if (tries > kMaxBlobID) throw RzvException(30744, "Invalid blob field ID");
    if (id > kMaxBlobID) id = 0;
    if (id != kAmbiguousBlobID && !taken.count(static_cast<int16_t>(id))) break;
  }
  // The index first: when it refuses, the page is untouched.
  index_.AddToPage(session, amount, page_no);
  uint8_t* data = pin->Data();
  RzvBlobEntryHeader header;
  header.blob_id = static_cast<int16_t>(id);
  header.block_count = image.block_count;
  header.stored_size = size;
  header.stream_size = image.stream_size;
  header.Store(data + 2 + used);
  std::memcpy(data + 2 + used + kBlobEntryHeaderSize, image.bytes.data(), image.bytes.size());
  StoreLE<uint16_t>(data, static_cast<uint16_t>(entries.size() + 1));
  pin->SetDirty(true);
  return {page_no, static_cast<int16_t>(id)};
}

// The page count is capped so that the count * 4 list length fits an int32. The image fills the
// first page from kLargeBlobDataOffset and then whole new pages. The list follows the image in the
// last data page, and new pages linked by SetNextPageNo take the rest. The locator is written into
// the first page last.
RzvBlobReference RzvDiskBlobManager::WriteLarge(int32_t session, const RzvBlobImage& image) {
  const auto size = static_cast<int64_t>(image.bytes.size());
  const int64_t count = LargePageCount(size, data_size_);
  if (count > std::numeric_limits<int32_t>::max() / 4) {
    throw RzvException(30742, "Invalid blob field size");
  }
  RzvPagePin first(page_manager_, AddBlobPage(session));
  const int32_t first_no = first->PageNo();
  RzvBlobEntryHeader header;
  header.blob_id = kLargeBlobID;
  header.block_count = image.block_count;
  header.stored_size = size;
  header.stream_size = image.stream_size;
  header.Store(first->Data());

  std::vector<uint8_t> list(static_cast<size_t>(count) * 4);
  const uint8_t* src = image.bytes.data();
  int64_t left = size;
  int64_t chunk = std::min<int64_t>(left, data_size_ - kLargeBlobDataOffset);
  std::memcpy(first->Data() + kLargeBlobDataOffset, src, static_cast<size_t>(chunk));
  src += chunk;
  left -= chunk;
  StoreLE<int32_t>(list.data(), first_no);
  int64_t last_used = kLargeBlobDataOffset + chunk;
  RzvPagePin last(page_manager_, nullptr);
  for (int64_t i = 1; i < count; ++i) {
    last.Reset(AddBlobPage(session));
    chunk = std::min<int64_t>(left, data_size_);
    std::memcpy(last->Data(), src, static_cast<size_t>(chunk));
    src += chunk;
    left -= chunk;
    last_used = chunk;
    StoreLE<int32_t>(list.data() + 4 * i, last->PageNo());
  }
  // last pins the last data page and current pins the list pages added after it; each Reset puts
  // back the page held before.
  RzvPage* tail = last.get() ? last.get() : first.get();
  RzvPagePin current(page_manager_, nullptr);
  int32_t offset = static_cast<int32_t>(last_used);
  // last_used equals data_size when the image fills its last page exactly. The list then starts at
  // offset 0 of a fresh page, which is what ReadLargeLayout expects when list_in_last is false.
  if (last_used >= data_size_) {
    current.Reset(AddBlobPage(session));
    tail = current.get();
    offset = 0;
  }
  const int32_t list_page = tail->PageNo();
  const auto list_offset = static_cast<uint16_t>(offset);
  size_t done = 0;
  for (;;) {
    const size_t take = std::min(list.size() - done, static_cast<size_t>(data_size_ - offset));
    std::memcpy(tail->Data() + offset, list.data() + done, take);
    tail->SetDirty(true);
    done += take;
    if (done == list.size()) break;
    RzvPage* next = AddBlobPage(session);
    tail->Header().SetNextPageNo(next->PageNo());
    current.Reset(next);
    tail = next;
    offset = 0;
  }
  uint8_t* data = first->Data();
  StoreLE<int32_t>(data + kListPageNoOffset, list_page);
  StoreLE<uint16_t>(data + kListOffsetOffset, list_offset);
  StoreLE<int32_t>(data + kListCountOffset, static_cast<int32_t>(count));
  first->SetDirty(true);
  return {first_no, kLargeBlobID};
}

// A large value is checked without the in-use test. Its bytes are copied from the listed data
// pages in order, from kLargeBlobDataOffset on the first page and from 0 on the rest, each page
// giving at most what is left. A small value is the entry with a matching id; no match raises
// 30743.
RzvBlobImage RzvDiskBlobManager::ReadValue(int32_t session, const RzvBlobReference& ref) {
  if (ref.PageNo <= 0) throw RzvException(30743, "Cannot read BLOB field value");
  RzvBlobImage image;
  if (IsLargeReference(session, ref)) {
    const RzvLargeBlobLayout layout = ReadLargeLayout(session, ref.PageNo, false);
    image.block_count = layout.header.block_count;
    image.stream_size = layout.header.stream_size;
    image.bytes.resize(static_cast<size_t>(layout.header.stored_size));
    uint8_t* dst = image.bytes.data();
    int64_t left = layout.header.stored_size;
    for (size_t i = 0; i < layout.data_pages.size(); ++i) {
      RzvPagePin pin(page_manager_, GetBlobPage(session, layout.data_pages[i]));
      const int32_t from = i == 0 ? kLargeBlobDataOffset : 0;
      const int64_t take = std::min<int64_t>(left, data_size_ - from);
      std::memcpy(dst, pin->Data() + from, static_cast<size_t>(take));
      dst += take;
      left -= take;
    }
    return image;
  }
  RzvPagePin pin(page_manager_, GetBlobPage(session, ref.PageNo));
  for (const RzvSharedBlobEntry& e : ParseSharedPage(pin.get(), nullptr)) {
    if (e.header.blob_id != ref.BlobID) continue;
    image.block_count = e.header.block_count;
    image.stream_size = e.header.stream_size;
    const uint8_t* src = pin->Data() + e.offset + kBlobEntryHeaderSize;
    image.bytes.assign(src, src + e.header.stored_size);
    return image;
  }
  throw RzvException(30743, "Cannot read BLOB field value");
}

void RzvDiskBlobManager::FreeValue(int32_t session, const RzvBlobReference& ref) {
  if (ref.PageNo <= 0) Damaged(ref.PageNo, "invalid BLOB reference");
  if (IsLargeReference(session, ref)) {
    FreeLarge(session, ReadLargeLayout(session, ref.PageNo));
  } else {
    FreeSmall(session, ref);
  }
}

// The page must be in use, must hold the id (else 30756) and must be listed in the index with
// exactly its used bytes. The index is lowered first; then later entries slide down over the
// removed one and the vacated tail is zeroed. With used 84, freeing a first entry of 32 bytes
// moves 52 bytes from offset 34 to 2 and zeroes offsets 54 to 85. Removing the page's only entry
// deletes the page.
void RzvDiskBlobManager::FreeSmall(int32_t session, const RzvBlobReference& ref) {
  RzvPagePin pin(page_manager_, GetBlobPage(session, ref.PageNo));
  if (page_in_use_ && !page_in_use_(ref.PageNo)) Damaged(ref.PageNo, "shared page is free");
  int32_t used = 0;
  const std::vector<RzvSharedBlobEntry> entries = ParseSharedPage(pin.get(), &used);
  auto it = std::find_if(entries.begin(), entries.end(), [&](const RzvSharedBlobEntry& e) {
    return e.header.blob_id == ref.BlobID;
  });
  if (it == entries.end()) throw RzvException(30756, "Cannot find blob field");
  if (index_.RootPageNo() <= 0 || index_.Find(session, ref.PageNo) != used) {
    Damaged(ref.PageNo, "shared page not listed in the BLOB page index with its size");
  }
  const int32_t amount = kBlobEntryHeaderSize + static_cast<int32_t>(it->header.stored_size);
  // The index first: when it refuses, the page is untouched.
  index_.SetPage(session, amount, used - amount, ref.PageNo);
  uint8_t* data = pin->Data();
  const int32_t end = 2 + used;
  std::memmove(data + it->offset, data + it->offset + amount,
               static_cast<size_t>(end - it->offset - amount));
  std::memset(data + end - amount, 0, static_cast<size_t>(amount));
  StoreLE<uint16_t>(data, static_cast<uint16_t>(entries.size() - 1));
  pin->SetDirty(true);
  if (entries.size() == 1) page_manager_.DeletePage(session, ref.PageNo);
}

// Deletes the pages ReadLargeLayout collected, data pages before list pages.
void RzvDiskBlobManager::FreeLarge(int32_t session, const RzvLargeBlobLayout& layout) {
  for (int32_t no : layout.data_pages) page_manager_.DeletePage(session, no);
  for (int32_t no : layout.list_pages) page_manager_.DeletePage(session, no);
}

// References are gathered from every record before anything is freed. Each large value is freed
// once per first page; one that does not validate or cannot be classified is left in place. Small
// values are not freed one by one: every page the index lists is checked through GetBlobPage,
// deleted, and then the index is cleared.
void RzvDiskBlobManager::FreeAllBlobs(
    int32_t session,
    const std::function<void(const std::function<void(const uint8_t*)>&)>& for_each_record) {
  const RzvFieldDefs& fields = Fields();
  std::vector<RzvBlobReference> refs;
  for_each_record([&](const uint8_t* record) {
    for (int f = 0; f < fields.Count(); ++f) {
      if (!IsBlobStorageType(fields.Item(f).StorageType()) || IsNullBitSet(record, f)) continue;
      const RzvBlobReference ref = SlotReference(record, f);
      if (IsStoredBlobReference(ref)) refs.push_back(ref);
    }
  });
  // Small values go with their shared pages below.
  std::unordered_set<int32_t> freed;
  for (const RzvBlobReference& ref : refs) {
    try {
      if (ref.PageNo <= 0 || !IsLargeReference(session, ref) || freed.count(ref.PageNo)) continue;
      const RzvLargeBlobLayout layout = ReadLargeLayout(session, ref.PageNo);
      freed.insert(ref.PageNo);
      FreeLarge(session, layout);
    } catch (const RzvException&) {
      // Left in place: freeing pages that do not check out could free
      // another structure's.
    }
  }
  if (index_.RootPageNo() > 0) {
    std::vector<int32_t> shared;
    for (bool ok = index_.First(session); ok; ok = index_.Next(session)) {
      shared.push_back(index_.CurrentPageNo(session));
    }
    for (int32_t no : shared) {
      try {
        RzvPagePin pin(page_manager_, GetBlobPage(session, no));
        page_manager_.DeletePage(session, no);
      } catch (const RzvException&) {
      }
    }
    index_.Clear(session);
  }
}

}  // namespace rzv
