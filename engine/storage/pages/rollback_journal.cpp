/*
 * Writes and reads back a rollback journal. Start lays out a header in a memory buffer, AddPage
 * appends each page image behind its number and a CRC, and Write fills in the entry count and
 * header CRC, appends a trailer holding the list of allocated page numbers, and writes the whole
 * buffer at offset 0. Invalidate zeroes the header so that HasValidHeader and Load refuse the
 * file. Load checks the header, every entry and the trailer, returning nullopt at the first
 * mismatch. A random nonce drawn by each Start enters every CRC, so entry bytes left over from an
 * earlier journal fail the checks under the new header.
 */
#include "engine/storage/pages/rollback_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

constexpr char kSignature[16] = "RZVROLLBACKJRNL";
constexpr int32_t kLayoutVersion = 2;
// Journals of the first layout end after their entries.
constexpr int32_t kLayoutWithoutAllocations = 1;
// More allocations than this in one journal are a damaged count.
constexpr int32_t kMaxAllocatedPages = 1 << 26;
// The header CRC covers bytes 0 to 127 and is stored at byte 128.
constexpr int32_t kCrcOffset = 128;

// Seeding the page CRC with the nonce and page number ties each entry to this journal and to its
// slot, so a page image moved under another number does not verify.
uint32_t EntryCrc(uint32_t nonce, int32_t page_no, const uint8_t* bytes, int32_t page_size) {
  uint8_t head[8];
  StoreLE<uint32_t>(head, nonce);
  StoreLE<int32_t>(head + 4, page_no);
  return RzvCrc32(bytes, static_cast<size_t>(page_size), RzvCrc32(head, sizeof head));
}

uint32_t AllocationCrc(uint32_t nonce, const uint8_t* list, size_t bytes) {
  uint8_t head[4];
  StoreLE<uint32_t>(head, nonce);
  return RzvCrc32(list, bytes, RzvCrc32(head, sizeof head));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Checks signature, version and CRC of a header; fills what it names.
bool ParseHeader(const uint8_t* h, RzvJournalImage* image, int32_t* count, uint32_t* nonce,
                 int32_t* version) {
  // Checked in order: signature, layout version, then the CRC, so a zeroed header (see Invalidate)
  // fails at the first test.
  if (std::memcmp(h, kSignature, sizeof kSignature) != 0) return false;
  *version = LoadLE<int32_t>(h + 16);
  if (*version != kLayoutVersion && *version != kLayoutWithoutAllocations) return false;
  if (LoadLE<uint32_t>(h + kCrcOffset) != RzvCrc32(h, kCrcOffset)) return false;
  image->page_size = LoadLE<int32_t>(h + 20);
  image->base_offset = LoadLE<int64_t>(h + 24);
  image->database_size = LoadLE<int64_t>(h + 32);
  image->change_counter = LoadLE<int32_t>(h + 40);
  *count = LoadLE<int32_t>(h + 44);
  *nonce = LoadLE<uint32_t>(h + 48);
  std::memcpy(image->file_header, h + 52, RzvFileHeader::kSize);
  // Bounds the fields that Load later multiplies and allocates with.
  return image->page_size > 0 && image->page_size <= 65536 && *count >= 0 &&
         image->base_offset >= 0 && image->database_size >= 0;
}

}  // namespace

void RzvRollbackJournal::Start(int32_t page_size, int64_t base_offset, int64_t database_size,
                               const uint8_t (&file_header)[RzvFileHeader::kSize]) {
  // One generator per thread, seeded once, so concurrent Starts draw nonces without sharing state.
  static thread_local std::mt19937 gen{std::random_device{}()};
  page_size_ = page_size;
  nonce_ = static_cast<uint32_t>(gen());
  count_ = 0;
  allocated_.clear();
  // The count at byte 44 and the CRC at byte 128 stay zero here; Write fills them in.
  buffer_.assign(kHeaderSize, 0);
  uint8_t* h = buffer_.data();
  std::memcpy(h, kSignature, sizeof kSignature);
  StoreLE<int32_t>(h + 16, kLayoutVersion);
  StoreLE<int32_t>(h + 20, page_size);
  StoreLE<int64_t>(h + 24, base_offset);
  StoreLE<int64_t>(h + 32, database_size);
  StoreLE<int32_t>(h + 40, RzvFileHeader::Parse(file_header).change_counter);
  StoreLE<uint32_t>(h + 48, nonce_);
  std::memcpy(h + 52, file_header, RzvFileHeader::kSize);
}

void RzvRollbackJournal::AddPage(int32_t page_no, const uint8_t* bytes) {
  // Appended as ranges: growing the buffer by resize would zero every page
  // image only to overwrite it.
  uint8_t entry[kEntryHeaderSize];
  StoreLE<int32_t>(entry, page_no);
  StoreLE<uint32_t>(entry + 4, EntryCrc(nonce_, page_no, bytes, page_size_));
  // Each entry is the entry header (page number, then CRC) followed by page_size bytes of image.
  buffer_.insert(buffer_.end(), entry, entry + kEntryHeaderSize);
  buffer_.insert(buffer_.end(), bytes, bytes + page_size_);
  ++count_;
}

void RzvRollbackJournal::OpenFile() {
  if (file_.IsOpen()) return;
  if (!FileExists(path_)) {
    // CreateFile shares nothing; other processes must be able to open the
    // journal to roll it back, so it is reopened shared.
    file_.CreateFile(path_);
    file_.CloseFile();
    // A journal whose directory entry is lost with the power is no journal:
    // the new name is made durable once, with the file.
    const size_t slash = path_.rfind('/');
    // A path without a slash names a file in the current directory; otherwise dir keeps the
    // trailing slash, which open accepts.
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
      ::fsync(dir_fd);
      ::close(dir_fd);
    }
  }
  file_.OpenFile(path_, kRzvAccessReadWrite, kRzvShareReadWrite);
}

void RzvRollbackJournal::Write(bool flush) {
  uint8_t* h = buffer_.data();
  StoreLE<int32_t>(h + 44, count_);
  // The count is stored before the CRC is computed, because bytes 44 to 47 lie inside the CRC
  // range.
  StoreLE<uint32_t>(h + kCrcOffset, RzvCrc32(h, kCrcOffset));
  const size_t at = buffer_.size();
  const size_t list_bytes = allocated_.size() * sizeof(int32_t);
  // Trailer layout: allocation count (4 bytes), its CRC (4 bytes), then each allocated page number
  // as 4 little-endian bytes.
  buffer_.resize(at + 8 + list_bytes);
  uint8_t* list = buffer_.data() + at + 8;
  for (size_t i = 0; i < allocated_.size(); ++i) StoreLE<int32_t>(list + 4 * i, allocated_[i]);
  StoreLE<int32_t>(buffer_.data() + at, static_cast<int32_t>(allocated_.size()));
  StoreLE<uint32_t>(buffer_.data() + at + 4, AllocationCrc(nonce_, list, list_bytes));
  OpenFile();
  file_.WriteBuffer(buffer_.data(), 0, static_cast<int64_t>(buffer_.size()), 30450);
  if (flush) file_.FlushFileBuffers();
}

// With no open file and none on disk there is nothing to invalidate and no file is created.
void RzvRollbackJournal::Invalidate(bool flush) {
  if (!file_.IsOpen() && !FileExists(path_)) return;
  OpenFile();
  const uint8_t zero[kHeaderSize] = {};
  file_.WriteBuffer(zero, 0, kHeaderSize, 30451);
  if (flush) file_.FlushFileBuffers();
}

void RzvRollbackJournal::Close() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (file_.IsOpen()) file_.CloseFile();
}

// Only the header is checked; entries and trailer are not read.
bool RzvRollbackJournal::HasValidHeader(const std::string& path) {
  if (!FileExists(path)) return false;
  RzvDatabaseFile file;
  file.OpenFile(path, kRzvAccessRead, kRzvShareReadWrite);
  uint8_t h[kHeaderSize];
  RzvJournalImage image;
  int32_t count = 0, version = 0;
  uint32_t nonce = 0;
  return file.ReadBuffer(h, 0, kHeaderSize) && ParseHeader(h, &image, &count, &nonce, &version);
}

std::optional<RzvJournalImage> RzvRollbackJournal::Load(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  RzvDatabaseFile file;
  file.OpenFile(path, kRzvAccessRead, kRzvShareReadWrite);
  uint8_t h[kHeaderSize];
  RzvJournalImage image;
  int32_t count = 0, version = 0;
  uint32_t nonce = 0;
  if (!file.ReadBuffer(h, 0, kHeaderSize) || !ParseHeader(h, &image, &count, &nonce, &version))
    return std::nullopt;
  // Entry i starts at kHeaderSize + i * entry_size; for example, with a count of 3 the file must
  // hold at least kHeaderSize + 3 * entry_size bytes before any buffer is sized.
  const int64_t entry_size = kEntryHeaderSize + static_cast<int64_t>(image.page_size);
  // A count the file cannot hold is a torn or foreign header, not a reason to
  // allocate.
  if (kHeaderSize + count * entry_size > file.GetSize()) return std::nullopt;
  image.page_numbers.reserve(static_cast<size_t>(count));
  image.pages.resize(static_cast<size_t>(count) * static_cast<size_t>(image.page_size));
  uint8_t e[kEntryHeaderSize];
  for (int32_t i = 0; i < count; ++i) {
    const int64_t at = kHeaderSize + i * entry_size;
    uint8_t* bytes = image.pages.data() + static_cast<size_t>(i) * image.page_size;
    if (!file.ReadBuffer(e, at, kEntryHeaderSize) ||
        !file.ReadBuffer(bytes, at + kEntryHeaderSize, image.page_size))
      return std::nullopt;
    const int32_t page_no = LoadLE<int32_t>(e);
    // A negative page number or a CRC mismatch means a torn or foreign entry, so the whole image
    // is refused rather than partly applied.
    if (page_no < 0 || LoadLE<uint32_t>(e + 4) != EntryCrc(nonce, page_no, bytes, image.page_size))
      return std::nullopt;
    image.page_numbers.push_back(page_no);
  }
  // First-layout journals have no trailer, so allocated_pages stays empty.
  if (version == kLayoutWithoutAllocations) return image;
  // The allocation list is part of the one write: missing or damaged, the
  // journal is torn.
  const int64_t at = kHeaderSize + count * entry_size;
  uint8_t trailer[8];
  if (!file.ReadBuffer(trailer, at, sizeof trailer)) return std::nullopt;
  const int32_t allocated = LoadLE<int32_t>(trailer);
  // The count is bounded before it is multiplied, and the list must fit inside the file.
  if (allocated < 0 || allocated > kMaxAllocatedPages ||
      at + 8 + int64_t{allocated} * 4 > file.GetSize())
    return std::nullopt;
  std::vector<uint8_t> list(static_cast<size_t>(allocated) * 4);
  // An empty list needs no read; its CRC is then the CRC of the nonce alone, as Write computed it.
  if (!list.empty() && !file.ReadBuffer(list.data(), at + 8, static_cast<int64_t>(list.size())))
    return std::nullopt;
  if (LoadLE<uint32_t>(trailer + 4) != AllocationCrc(nonce, list.data(), list.size()))
    return std::nullopt;
  image.allocated_pages.resize(static_cast<size_t>(allocated));
  for (size_t i = 0; i < image.allocated_pages.size(); ++i) {
    image.allocated_pages[i] = LoadLE<int32_t>(list.data() + 4 * i);
  }
  return image;
}

}  // namespace rzv
