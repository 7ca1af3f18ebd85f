// Recovery reading a hostile rollback journal beside a small database image
// (rollback_journal_images.h): the open for writing that finds the journal.
//
// Input: byte 0 chooses the database image (bit 0: the one the cut commit
// left, else the one before it; both carry the journal's ChangeCounter) and
// whether the checksums of the rest are recomputed before it is written
// (bit 1), so that the checks behind them are reached: counter, page size,
// base offset, page numbers, sizes and the allocation list. The rest is the
// journal file.
//
// Beyond not crashing: a journal that fails any condition for being applied,
// as read here from its bytes on its own terms (layout in rollback_journal.h),
// leaves the database file unchanged and is itself left as it was, for
// inspection.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/file/file_header.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "fuzz/rollback_journal_images.h"

namespace {

using rzv::LoadLE;
using rzv::StoreLE;

constexpr int64_t kHeaderSize = 132;
constexpr int64_t kFirstPageOffset = 380;  // of the images made here: S = 0

std::string ScratchDir() {
  return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                         : std::filesystem::temp_directory_path().string();
}

const rzv::fuzz::JournalImages& Images() {
  static const rzv::fuzz::JournalImages images = rzv::fuzz::MakeJournalImages(ScratchDir());
  return images;
}

const std::string& DatabasePath() {
  static const std::string path =
      ScratchDir() + "/rzv_rollback_journal_fuzz_" + std::to_string(::getpid()) + ".rzv";
  return path;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

uint32_t Crc(const uint8_t* head, size_t head_size, const uint8_t* bytes, size_t size) {
  return rzv::RzvCrc32(bytes, size, rzv::RzvCrc32(head, head_size));
}

// Whether the file holds exactly these bytes; its size is compared first, so
// a file grown to gigabytes is never read.
bool Holds(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size == bytes.size() && rzv::fuzz::ReadFileBytes(path) == bytes;
}

// Recomputes every checksum the bytes have room for.
void FixChecksums(std::vector<uint8_t>& j) {
  if (j.size() < kHeaderSize) return;
  StoreLE<uint32_t>(j.data() + 128, rzv::RzvCrc32(j.data(), 128));
  const int32_t page_size = LoadLE<int32_t>(j.data() + 20);
  const int32_t count = LoadLE<int32_t>(j.data() + 44);
  const uint32_t nonce = LoadLE<uint32_t>(j.data() + 48);
  if (page_size <= 0 || page_size > 65536 || count < 0) return;
  const auto entry = static_cast<size_t>(8 + page_size);
  size_t at = kHeaderSize;
  for (int32_t i = 0; i < count; ++i, at += entry) {
    if (at + entry > j.size()) return;
    uint8_t head[8];
    StoreLE<uint32_t>(head, nonce);
    std::memcpy(head + 4, j.data() + at, 4);
    StoreLE<uint32_t>(j.data() + at + 4,
                      Crc(head, sizeof head, j.data() + at + 8, static_cast<size_t>(page_size)));
  }
  if (at + 8 > j.size()) return;
  const int32_t allocated = LoadLE<int32_t>(j.data() + at);
  if (allocated < 0 || at + 8 + static_cast<size_t>(allocated) * 4 > j.size()) return;
  uint8_t head[4];
  StoreLE<uint32_t>(head, nonce);
  StoreLE<uint32_t>(j.data() + at + 4,
                    Crc(head, sizeof head, j.data() + at + 8, static_cast<size_t>(allocated) * 4));
}

// Whether a journal with these bytes may be applied to this database image.
bool MayApply(const std::vector<uint8_t>& j, const std::vector<uint8_t>& db) {
  if (j.size() < kHeaderSize || std::memcmp(j.data(), "RZVROLLBACKJRNL", 16) != 0) return false;
  const int32_t version = LoadLE<int32_t>(j.data() + 16);
  if ((version != 1 && version != 2) ||
      LoadLE<uint32_t>(j.data() + 128) != rzv::RzvCrc32(j.data(), 128))
    return false;
  uint8_t now_bytes[rzv::RzvFileHeader::kSize];
  uint8_t old_bytes[rzv::RzvFileHeader::kSize];
  std::memcpy(now_bytes, db.data(), sizeof now_bytes);
  std::memcpy(old_bytes, j.data() + 52, sizeof old_bytes);
  const rzv::RzvFileHeader now = rzv::RzvFileHeader::Parse(now_bytes);
  const rzv::RzvFileHeader old = rzv::RzvFileHeader::Parse(old_bytes);
  const int32_t page_size = LoadLE<int32_t>(j.data() + 20);
  const int64_t database_size = LoadLE<int64_t>(j.data() + 32);
  const int32_t count = LoadLE<int32_t>(j.data() + 44);
  const uint32_t nonce = LoadLE<uint32_t>(j.data() + 48);
  if (page_size != now.page_size || LoadLE<int64_t>(j.data() + 24) != 0 ||
      LoadLE<int32_t>(j.data() + 40) != now.change_counter || !old.HasSignature() ||
      old.page_size != now.page_size || old.header_size != now.header_size || count < 0 ||
      database_size < kFirstPageOffset)
    return false;
  const auto entry = static_cast<size_t>(8 + page_size);
  size_t at = kHeaderSize;
  for (int32_t i = 0; i < count; ++i, at += entry) {
    if (at + entry > j.size()) return false;
    const int32_t page_no = LoadLE<int32_t>(j.data() + at);
    uint8_t head[8];
    StoreLE<uint32_t>(head, nonce);
    StoreLE<int32_t>(head + 4, page_no);
    if (page_no < 0 ||
        LoadLE<uint32_t>(j.data() + at + 4) !=
            Crc(head, sizeof head, j.data() + at + 8, static_cast<size_t>(page_size)) ||
        kFirstPageOffset + (int64_t{page_no} + 1) * page_size > database_size)
      return false;
  }
  if (version == 1) return true;
  if (at + 8 > j.size()) return false;
  const int32_t allocated = LoadLE<int32_t>(j.data() + at);
  if (allocated < 0 || at + 8 + static_cast<size_t>(allocated) * 4 > j.size()) return false;
  uint8_t head[4];
  StoreLE<uint32_t>(head, nonce);
  return LoadLE<uint32_t>(j.data() + at + 4) ==
         Crc(head, sizeof head, j.data() + at + 8, static_cast<size_t>(allocated) * 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const rzv::fuzz::JournalImages& images = Images();
  const std::vector<uint8_t>& db = (data[0] & 1) ? images.hot : images.before;
  std::vector<uint8_t> journal(data + 1, data + size);
  if (data[0] & 2) FixChecksums(journal);
  const std::string& path = DatabasePath();
  const std::string journal_path = rzv::RzvDiskPageManager::JournalPathFor(path);
  if (!WriteFile(path, db.data(), db.size()) ||
      !WriteFile(journal_path, journal.data(), journal.size()))
    return 0;

  {
    rzv::RzvDiskPageManager m(16);
    m.SetSynchronous(rzv::RzvSynchronous::kOff);
    bool multi_user = false, needs_repair = false, read_only = false;
    try {
      m.OpenDatabaseFile(path, rzv::RzvPassword{}, multi_user, false, needs_repair, read_only);
      m.CloseDatabaseFile();
    } catch (const rzv::RzvException&) {
      // A restored header may describe a file the open then refuses.
    }
  }

  // A journal that must not apply leaves both files exactly as they were.
  if (!MayApply(journal, db) && (!Holds(path, db) || !Holds(journal_path, journal))) {
    std::fprintf(stderr, "a journal that must not apply was applied or changed\n");
    std::abort();
  }
  return 0;
}
