// Opening a hostile database image, plain or encrypted, and reading
// everything a reader of the file reads: every page in use (as `rzv pages`
// does), the system directory, the sessions file, the table list, and each
// listed table's metadata, most-updated and lock files.
//
// Input: the whole file. Encrypted images are opened with the password
// "fuzz" (the seeds use it); plain ones ignore it. The image is opened
// read-only, so the engine never writes the scratch file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/storage/base/exception.h"
#include "engine/storage/file/page_header.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/internal_files/internal_db_direct_access_file.h"
#include "engine/storage/internal_files/internal_db_transacted_access_file.h"
#include "engine/storage/pages/disk_page_manager.h"

namespace {

using rzv::RzvException;

// The tables whose files are read; the seeds list one or two.
constexpr size_t kMaxTables = 8;
// Pages looked at, whatever the header claims.
constexpr int64_t kMaxPages = 4096;

// In memory where the system offers it: every input is written there.
const std::string& ScratchPath() {
  static const std::string path = [] {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path dir =
        std::filesystem::is_directory(shm, ec) && ::access("/dev/shm", W_OK) == 0
            ? shm
            : std::filesystem::temp_directory_path();
    return (dir / ("rzv_database_image_fuzz_" + std::to_string(::getpid()) + ".rzv")).string();
  }();
  return path;
}

bool WriteScratch(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(ScratchPath().c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Every page the maps mark in use: its plain header, then a checked read
// through the cache for all but the map pages.
void ReadPages(rzv::RzvDiskPageManager& m, size_t file_size) {
  const int64_t first = m.PageOffset(0);
  const int64_t in_file =
      file_size > static_cast<size_t>(first)
          ? (static_cast<int64_t>(file_size) - first + m.PageSize() - 1) / m.PageSize()
          : 0;
  // One page past the end shows how a page beyond the file is refused.
  const int64_t limit = std::min<int64_t>({m.GetTotalPageCount(), in_file + 1, kMaxPages});
  for (int32_t no = 0; no < limit; ++no) {
    try {
      if (!m.FreeSpace()->IsPageUsed(no)) continue;
      uint8_t head[rzv::kPageHeaderSize];
      m.ReadPageRegion(head, no, sizeof head, 0);
      if (m.IsSystemPage(no)) continue;
      m.PutPage(m.GetPage(rzv::kSystemSessionId, no, false, rzv::kAnyPageType));
    } catch (const RzvException&) {
    }
  }
}

void ReadTransacted(rzv::RzvDiskPageManager& m, rzv::RzvPageType type, int32_t start) {
  try {
    rzv::RzvInternalDBTransactedAccessFile file(m, type);
    file.Open(start);
    file.ReadFile(rzv::kSystemSessionId);
  } catch (const RzvException&) {
  }
}

// The first bytes and the lock state of the last one.
void ReadDirect(rzv::RzvInternalDBDirectAccessFile& file) {
  uint8_t buffer[64];
  file.DirectReadBuffer(buffer, 0, std::min<int32_t>(file.FileSize(), sizeof buffer));
  if (file.FileSize() > 0) file.IsByteLocked(file.FileSize() - 1);
}

void ReadSystemFiles(rzv::RzvDiskPageManager& m) {
  rzv::RzvDatabaseSystemFiles system_files(m);
  system_files.Open();
  ReadDirect(system_files.SessionsFile());
  const auto& tables = system_files.TableList().Entries();
  for (size_t i = 0; i < std::min(tables.size(), kMaxTables); ++i) {
    const rzv::RzvTableListEntry& t = tables[i];
    ReadTransacted(m, rzv::RzvPageType::kTableMetaData, t.metadata_page_no);
    ReadTransacted(m, rzv::RzvPageType::kTableMostUpdated, t.most_updated_page_no);
    try {
      rzv::RzvInternalDBDirectAccessFile locks(m, m.PageSize(), rzv::RzvPageType::kTableLocks);
      locks.Open(t.lock_file_page_no);
      ReadDirect(locks);
    } catch (const RzvException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteScratch(data, size)) return 0;
  rzv::RzvDiskPageManager m(16);
  // One process holds every lock it asks for; a refused one must not stall.
  m.SetLockRetry({1, std::chrono::milliseconds(0)});
  try {
    bool multi_user = false, needs_repair = false, read_only = true;
    m.OpenDatabaseFile(ScratchPath(), {"fuzz", 0}, multi_user, false, needs_repair, read_only);
    ReadPages(m, size);
    ReadSystemFiles(m);
    m.CloseDatabaseFile();
  } catch (const RzvException&) {
  }
  return 0;
}
