/*
 * Keeps a database file's PFS and EAM maps in step with page allocation and release, reading and
 * writing map pages raw through the host. AllocatePageNo and FreePageNo each take the header lock,
 * reload the two page counters, flip one PFS bit, recompute the EAM entry of that page's extent,
 * and store the counters back only when they moved. A search first finds an EAM entry without its
 * full bit, then the lowest clear bit in the PFS pages covering that extent. When no page is free,
 * Extend grows the file and lays down the map pages the new range needs; a release may shrink the
 * file by whole growth steps.
 */
#include "engine/storage/pages/database_free_space_manager.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/storage/base/exception.h"
#include "engine/storage/pages/header_lock.h"

namespace rzv {

namespace {

// Native codes of the map page type checks, one per kind of access.
constexpr int32_t kTypeErrorSetUsed = 30423;
constexpr int32_t kTypeErrorSetFree = 30424;
constexpr int32_t kTypeErrorEamUpdate = 30428;
constexpr int32_t kTypeErrorLastUsed = 30430;
constexpr int32_t kTypeErrorSearch = 30432;

// Header-lock error codes: allocation and Reload share the first, every release path uses the
// second.
constexpr int32_t kLockErrorAllocate = 20231;
constexpr int32_t kLockErrorRelease = 20232;

constexpr int32_t kFirstGrowth = 6;
constexpr uint8_t kFullByte = 0xFF;

// Bit `bit` of a PFS page's data area: byte bit / 8, least significant first.
bool IsBitSet(const std::vector<uint8_t>& pfs_page, int64_t bit) {
  // Example: bit 13 is byte 1 of the data area, mask 1 << 5.
  return (pfs_page[static_cast<size_t>(kPageHeaderSize + bit / 8)] & (1u << (bit % 8))) != 0;
}

}  // namespace

RzvDatabaseFreeSpaceManager::RzvDatabaseFreeSpaceManager(RzvFreeSpaceHost& host, int32_t page_size,
                                                         int32_t extent_page_count,
                                                         int32_t last_used_page_no,
                                                         int32_t total_page_count)
    : host_(host),
      page_size_(page_size),
      extent_page_count_(extent_page_count),
      data_size_(page_size - kPageHeaderSize),
      pfs_span_(8 * static_cast<int64_t>(page_size - kPageHeaderSize)),
      eam_entries_(4 * static_cast<int64_t>(page_size - kPageHeaderSize)),
      eam_span_(eam_entries_ * extent_page_count),
      last_used_page_no_(last_used_page_no),
      total_page_count_(total_page_count) {
  // A data area of zero or less, or no extent pages, would make the spans zero, and every later
  // division or modulo by them undefined.
  if (data_size_ <= 0 || extent_page_count_ <= 0) {
    throw RzvException(20237, "Invalid database format");
  }
}

// Example with E = 1: M = 4D and P = 8D, so EAM page 1 sits at 4D, while EAM page 2 would collide
// with PFS page 1 at 8D and moves to 8D + 1, which the last test catches. Pages 0 and 1 are always
// map pages.
bool RzvDatabaseFreeSpaceManager::IsSystemPage(int64_t a) const {
  if (a < 0) return false;
  if (a % pfs_span_ == 0 || a % eam_span_ == 0) return true;
  return a >= 1 && (a - 1) % pfs_span_ == 0 && (a - 1) % eam_span_ == 0;
}

void RzvDatabaseFreeSpaceManager::CheckAddressable(int64_t page_no, int64_t total_page_count,
                                                   int32_t error_code) {
  if (page_no < 0 || page_no >= total_page_count) {
    throw RzvException::Format(error_code, "Page: %d cannot be addressed. TotalPageCount=%d",
                               page_no, total_page_count);
  }
}

void RzvDatabaseFreeSpaceManager::ThrowSystemPage(int64_t page_no) {
  throw RzvException::Format(30434, "Cannot delete PFS or EAM page. PageNo=%d", page_no);
}

// Page 0 always holds PFS page 0, so EAM page 0 always lands at page 1.
int64_t RzvDatabaseFreeSpaceManager::EamPagePosition(int64_t k) const {
  int64_t pos = k * eam_span_;
  return pos % pfs_span_ == 0 ? pos + 1 : pos;
}

// Example: 200 pages grow by 20; 30 pages with E = 8 grow by 8, since 30 / 10 = 3 is below one
// extent.
int32_t RzvDatabaseFreeSpaceManager::GrowthPageCount(int32_t total_page_count) const {
  if (total_page_count == 0) return kFirstGrowth;
  return std::max(total_page_count / 10, extent_page_count_);
}

// Every map read checks the page type, and the error code passed in tells which operation met the
// wrong type.
void RzvDatabaseFreeSpaceManager::ReadMapPage(int64_t page_no, RzvPageType type, int32_t error_code,
                                              uint8_t* page) {
  host_.ReadRawPage(static_cast<int32_t>(page_no), page);
  RzvCheckPageType(RzvPageHeader(page).PageType(), type, error_code);
}

void RzvDatabaseFreeSpaceManager::WriteMapPage(int64_t page_no, const uint8_t* page) {
  host_.WriteRawPage(static_cast<int32_t>(page_no), page);
}

void RzvDatabaseFreeSpaceManager::CreateMapPage(int64_t page_no, RzvPageType type) {
  // A fresh map page is all zero but its first byte: for a PFS page that is
  // its own bit, for an EAM page the entry of its own extent (not full).
  std::vector<uint8_t> page(static_cast<size_t>(page_size_));
  RzvInitPageBuffer(page.data(), page_size_);
  RzvPageHeader(page.data()).SetPageType(type);
  page[kPageHeaderSize] = 1;
  WriteMapPage(page_no, page.data());
}

void RzvDatabaseFreeSpaceManager::SetPfsBit(int64_t a, bool used, bool tolerate_same) {
  // The error code depends on the direction: 30430 when setting, 30431 when clearing.
  CheckAddressable(a, total_page_count_, used ? 30430 : 30431);
  std::vector<uint8_t> page(static_cast<size_t>(page_size_));
  int64_t pfs = a / pfs_span_;
  int64_t bit = a % pfs_span_;
  ReadMapPage(PfsPagePosition(pfs), RzvPageType::kPfs, used ? kTypeErrorSetUsed : kTypeErrorSetFree,
              page.data());
  uint8_t& byte = page[static_cast<size_t>(kPageHeaderSize + bit / 8)];
  auto mask = static_cast<uint8_t>(1u << (bit % 8));
  bool is_used = (byte & mask) != 0;
  if (is_used == used) {
    if (tolerate_same) return;
    if (used) throw RzvException::Format(30425, "Page: %d already used", a);
    throw RzvException::Format(30427, "Page: %d already free", a);
  }
  // The bit differs from `used` at this point, so XOR turns it into exactly that value.
  byte = static_cast<uint8_t>(byte ^ mask);
  WriteMapPage(PfsPagePosition(pfs), page.data());
}

void RzvDatabaseFreeSpaceManager::UpdateEamEntry(int64_t a) {
  // Recomputes the whole extent's entry from its PFS bits. The scan stops once it has seen both a
  // used and a free page, and rereads a PFS page only when the extent crosses into the next one.
  int64_t extent = a / extent_page_count_;
  int64_t first = extent * extent_page_count_;
  std::vector<uint8_t> pfs_page(static_cast<size_t>(page_size_));
  int64_t loaded_pfs = -1;
  bool seen = false;
  bool used = false;
  bool free = false;
  for (int64_t p = first; p < first + extent_page_count_ && !(used && free); ++p) {
    // Pages beyond the end of the file count as free: the extent is not full
    // and gets pages when the file grows.
    if (p >= total_page_count_) {
      free = true;
      continue;
    }
    seen = true;
    int64_t pfs = p / pfs_span_;
    if (pfs != loaded_pfs) {
      ReadMapPage(PfsPagePosition(pfs), RzvPageType::kPfs, kTypeErrorEamUpdate, pfs_page.data());
      loaded_pfs = pfs;
    }
    if (IsBitSet(pfs_page, p % pfs_span_)) {
      used = true;
    } else {
      free = true;
    }
  }
  // Example with E = 8 and 22 pages in the file: extent 2 spans pages 16..23, and even with 16..21
  // used it gets 1, because 22 and 23 count as free.
  int value = !seen ? 0 : (used && !free ? 3 : 1);

  int64_t eam = extent / eam_entries_;
  int64_t entry = extent % eam_entries_;
  int64_t eam_pos = EamPagePosition(eam);
  if (eam_pos >= total_page_count_) return;  // created with the range that needs it
  std::vector<uint8_t> eam_page(static_cast<size_t>(page_size_));
  ReadMapPage(eam_pos, RzvPageType::kEam, kTypeErrorEamUpdate, eam_page.data());
  // Four entries per byte, low pair first: entry 5 is byte 1, bits 2 and 3.
  uint8_t& byte = eam_page[static_cast<size_t>(kPageHeaderSize + entry / 4)];
  int shift = static_cast<int>(2 * (entry % 4));
  // An unchanged entry is not rewritten.
  if (((byte >> shift) & 3) == value) return;
  byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (static_cast<unsigned>(value) << shift));
  WriteMapPage(eam_pos, eam_page.data());
}

int64_t RzvDatabaseFreeSpaceManager::SearchEam(int64_t k) {
  int64_t eam_pos = EamPagePosition(k);
  if (eam_pos >= total_page_count_) return -1;
  std::vector<uint8_t> page(static_cast<size_t>(page_size_));
  ReadMapPage(eam_pos, RzvPageType::kEam, kTypeErrorSearch, page.data());
  const uint8_t* data = page.data() + kPageHeaderSize;
  int64_t extent = -1;
  for (int64_t i = 0; i < data_size_ && extent < 0; ++i) {
    // A byte of 0xFF holds four entries of 3, so every extent in it is full.
    if (data[i] == kFullByte) continue;
    for (int e = 0; e < 4; ++e) {
      // Entries 0 and 1 both lack the full bit, so never-touched extents qualify as well as partly
      // free ones.
      if (((data[i] >> (2 * e)) & 2) == 0) {
        extent = k * eam_entries_ + i * 4 + e;
        break;
      }
    }
  }
  if (extent < 0) return -1;

  // An extent can straddle two PFS pages whenever P is not a multiple of E.
  int64_t first_pfs = extent * extent_page_count_ / pfs_span_;
  int64_t last_pfs = (extent * extent_page_count_ + extent_page_count_ - 1) / pfs_span_;
  for (int64_t pfs = first_pfs; pfs <= last_pfs; ++pfs) {
    // A PFS position past the end has no page, and neither do the pages it would cover.
    if (PfsPagePosition(pfs) >= total_page_count_) break;
    ReadMapPage(PfsPagePosition(pfs), RzvPageType::kPfs, kTypeErrorSearch, page.data());
    for (int64_t i = 0; i < data_size_; ++i) {
      if (data[i] == kFullByte) continue;
      // countr_one counts the low set bits, which is the index of the lowest clear bit: 0b00000111
      // gives 3.
      int bit = std::countr_one(data[i]);
      // The lowest free page of this PFS page, whichever extent it is in.
      int64_t found = pfs * pfs_span_ + i * 8 + bit;
      // A clear bit past the end of the file is not a page, and the search ends with -1 there
      // rather than looking further.
      return found < total_page_count_ ? found : -1;
    }
  }
  return -1;
}

// The counter changes only after the host call returns.
void RzvDatabaseFreeSpaceManager::Resize(int64_t total_page_count) {
  host_.ResizeFile(static_cast<int32_t>(total_page_count));
  total_page_count_ = static_cast<int32_t>(total_page_count);
}

int64_t RzvDatabaseFreeSpaceManager::Extend() {
  // The page after the last used one, moved past any map positions, is where the allocation goes;
  // the file grows until it lies inside.
  int64_t candidate = static_cast<int64_t>(last_used_page_no_) + 1;
  while (IsSystemPage(candidate)) ++candidate;
  int64_t total = total_page_count_;
  int64_t n = GrowthPageCount(total_page_count_);
  // Example: 30 pages, a step of 8 and candidate 40 give n = 11, so page 40 becomes the new last
  // page.
  if (candidate >= total + n) n = candidate - total + 1;
  while (IsSystemPage(total + n - 1)) ++n;
  // Page numbers are int32 in the header and in every host call.
  if (total + n > std::numeric_limits<int32_t>::max()) {
    throw RzvException(20064, "Invalid page number");
  }
  Resize(total + n);

  // On a file with no page in use the maps are rebuilt from scratch.
  int64_t from = last_used_page_no_ == -1 ? 0 : total;
  int64_t end = total + n;
  std::vector<int64_t> new_pfs;
  std::vector<int64_t> new_eam;
  // Rounds from up to a PFS index and creates each PFS page that now falls inside the file.
  for (int64_t k = (from + pfs_span_ - 1) / pfs_span_; PfsPagePosition(k) < end; ++k) {
    CreateMapPage(PfsPagePosition(k), RzvPageType::kPfs);
    new_pfs.push_back(PfsPagePosition(k));
  }
  // Starts at least one EAM index below the page that holds from; positions already inside the old
  // file are skipped by the next line.
  for (int64_t k = std::max<int64_t>(from / eam_span_ - 1, 0); EamPagePosition(k) < end; ++k) {
    if (EamPagePosition(k) < from) continue;
    CreateMapPage(EamPagePosition(k), RzvPageType::kEam);
    new_eam.push_back(EamPagePosition(k));
  }
  // A surviving PFS page may still mark an EAM position that a shrink cut
  // off; the bit is then already set.
  for (int64_t eam : new_eam) {
    SetPfsBit(eam, true, /*tolerate_same=*/true);
    // The new EAM page's own bit is now set, so the entry of the extent holding it is recomputed.
    UpdateEamEntry(eam);
  }
  // CreateMapPage already set each new PFS page's own bit; only their extents' entries need
  // refreshing.
  for (int64_t pfs : new_pfs) UpdateEamEntry(pfs);
  // The candidate comes back unmarked; AllocatePageNo sets its bit.
  return candidate;
}

int32_t RzvDatabaseFreeSpaceManager::AllocatePageNo() {
  RzvHeaderLock lock(host_, kLockErrorAllocate);
  // Other processes may have allocated since the last call, so the counters are reread under the
  // lock before any search.
  host_.ReloadHeader(&last_used_page_no_, &total_page_count_);
  int32_t old_last_used = last_used_page_no_;
  int32_t old_total = total_page_count_;

  int64_t result = -1;
  if (total_page_count_ > 0) {
    // The map covering the end of the file first, then the others in order.
    int64_t last = (total_page_count_ - 1) / eam_span_;
    result = SearchEam(last);
    for (int64_t k = 0; k < last && result < 0; ++k) result = SearchEam(k);
  }
  if (result < 0) result = Extend();
  // Runs after any growth and before the bit is set, the order RzvFreeSpaceHost promises for this
  // call.
  host_.BeforeMarkingAllocated(static_cast<int32_t>(result));
  SetPfsBit(result, true);
  UpdateEamEntry(result);

  // The counter only rises here; a reused page below it leaves it as it was.
  last_used_page_no_ = std::max(last_used_page_no_, static_cast<int32_t>(result));
  if (last_used_page_no_ != old_last_used || total_page_count_ != old_total) {
    host_.StoreHeader(last_used_page_no_, total_page_count_);
  }
  return static_cast<int32_t>(result);
}

int32_t RzvDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (total_page_count_ <= 0) return -1;
  std::vector<uint8_t> page(static_cast<size_t>(page_size_));
  const uint8_t* data = page.data() + kPageHeaderSize;
  // Scans from the end of the file, bytes and bits from high to low. Map pages are always set and
  // are skipped, as are bits past the end. If only map pages are in use, the result is -1.
  for (int64_t k = (total_page_count_ - 1) / pfs_span_; k >= 0; --k) {
    ReadMapPage(PfsPagePosition(k), RzvPageType::kPfs, kTypeErrorLastUsed, page.data());
    for (int64_t i = data_size_ - 1; i >= 0; --i) {
      if (data[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        int64_t p = k * pfs_span_ + i * 8 + bit;
        if ((data[i] & (1u << bit)) && p < total_page_count_ && !IsSystemPage(p)) {
          return static_cast<int32_t>(p);
        }
      }
    }
  }
  return -1;
}

void RzvDatabaseFreeSpaceManager::ShrinkAfterRelease() {
  // Example: 200 pages with the last used page at 150 give a step of 20 and 49 trailing pages, so
  // 40 are cut, leaving 160.
  int64_t growth = GrowthPageCount(total_page_count_);
  int64_t trailing = static_cast<int64_t>(total_page_count_) - last_used_page_no_ - 1;
  // Fewer trailing pages than one step: nothing is cut.
  if (trailing < growth) return;
  int64_t cut = trailing / growth * growth;
  // Never leave a map page as the last page: a PFS page whose EAM neighbour
  // was cut would have no EAM page covering it.
  while (total_page_count_ - cut - 1 > last_used_page_no_ &&
         IsSystemPage(total_page_count_ - cut - 1)) {
    ++cut;
  }
  Resize(total_page_count_ - cut);
}

void RzvDatabaseFreeSpaceManager::FreePageNo(int32_t page_no) {
  RzvHeaderLock lock(host_, kLockErrorRelease);
  host_.ReloadHeader(&last_used_page_no_, &total_page_count_);
  int32_t old_last_used = last_used_page_no_;
  int32_t old_total = total_page_count_;
  // Map pages inside the file are refused; a number past the end reaches SetPfsBit's range check.
  if (IsSystemPage(page_no) && page_no < total_page_count_) ThrowSystemPage(page_no);
  SetPfsBit(page_no, false);
  UpdateEamEntry(page_no);
  // The freed page may have been the last used one, so the counter is recomputed from the maps.
  last_used_page_no_ = FindLastUsedPage();
  ShrinkAfterRelease();
  if (last_used_page_no_ != old_last_used || total_page_count_ != old_total) {
    host_.StoreHeader(last_used_page_no_, total_page_count_);
  }
}

void RzvDatabaseFreeSpaceManager::CheckReleasable(const std::vector<int32_t>& pages) {
  // Runs FreePageNo's checks over the whole batch without changing anything. A PFS page is reread
  // only when the next page lies in another one, so sorted input reads each once. A page listed
  // twice passes both times, since no bit is cleared here.
  if (pages.empty()) return;
  RzvHeaderLock lock(host_, kLockErrorRelease);
  host_.ReloadHeader(&last_used_page_no_, &total_page_count_);
  std::vector<uint8_t> page(static_cast<size_t>(page_size_));
  int64_t loaded_pfs = -1;
  for (int32_t a : pages) {
    CheckAddressable(a, total_page_count_, 30431);
    if (IsSystemPage(a)) ThrowSystemPage(a);
    int64_t pfs = a / pfs_span_;
    if (pfs != loaded_pfs) {
      ReadMapPage(PfsPagePosition(pfs), RzvPageType::kPfs, kTypeErrorSetFree, page.data());
      loaded_pfs = pfs;
    }
    if (!IsBitSet(page, a % pfs_span_)) {
      throw RzvException::Format(30427, "Page: %d already free", a);
    }
  }
}

void RzvDatabaseFreeSpaceManager::DropTrailingFreePages() {
  RzvHeaderLock lock(host_, kLockErrorRelease);
  host_.ReloadHeader(&last_used_page_no_, &total_page_count_);
  // Unlike ShrinkAfterRelease this cuts every trailing free page; with no page in use (-1) the
  // file goes to zero pages.
  int64_t trailing = static_cast<int64_t>(total_page_count_) - 1 - last_used_page_no_;
  if (trailing <= 0) return;
  Resize(static_cast<int64_t>(last_used_page_no_) + 1);
  host_.StoreHeader(last_used_page_no_, total_page_count_);
}

void RzvDatabaseFreeSpaceManager::Reload() {
  RzvHeaderLock lock(host_, kLockErrorAllocate);
  host_.ReloadHeader(&last_used_page_no_, &total_page_count_);
}

bool RzvDatabaseFreeSpaceManager::IsPageUsed(int32_t page_no) {
  // Out-of-range pages count as unused rather than failing; the range comes from the last reload.
  if (page_no < 0 || page_no >= total_page_count_) return false;
  std::vector<uint8_t> page(static_cast<size_t>(page_size_));
  ReadMapPage(PfsPagePosition(page_no / pfs_span_), RzvPageType::kPfs, kTypeErrorSearch,
              page.data());
  return IsBitSet(page, page_no % pfs_span_);
}

int RzvDatabaseFreeSpaceManager::EamEntry(int64_t extent) {
  int64_t eam_pos = EamPagePosition(extent / eam_entries_);
  // An EAM page past the end gives 0, the same value as a never-touched entry.
  if (eam_pos >= total_page_count_) return 0;
  std::vector<uint8_t> page(static_cast<size_t>(page_size_));
  ReadMapPage(eam_pos, RzvPageType::kEam, kTypeErrorSearch, page.data());
  int64_t entry = extent % eam_entries_;
  return (page[static_cast<size_t>(kPageHeaderSize + entry / 4)] >> (2 * (entry % 4))) & 3;
}

}  // namespace rzv
