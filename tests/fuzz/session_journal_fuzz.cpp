// Recovery reading a hostile session journal beside a database whose open
// died holding pages (session_journal_images.h): the open for writing that
// frees what the journal lists.
//
// Input: byte 0, bit 0: recompute the header checksum and every entry's
// checksum under the tag the bytes carry, so that the checks behind them are
// reached (page size, base offset, page numbers, stamps); the rest is the
// journal file.
//
// Beyond not crashing: whatever the journal says, every page in use before
// the dead open stays in use, and nothing but the dead open's pages is
// freed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"
#include "fuzz/session_journal_images.h"

namespace {

using rzv::LoadLE;
using rzv::StoreLE;

constexpr size_t kHeaderSize = rzv::RzvSessionJournal::kHeaderSize;

std::string ScratchDir() {
  return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                         : std::filesystem::temp_directory_path().string();
}

const rzv::fuzz::SessionImages& Images() {
  static const rzv::fuzz::SessionImages images = rzv::fuzz::MakeSessionImages(ScratchDir());
  return images;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

void FixChecksums(std::vector<uint8_t>& j) {
  if (j.size() < kHeaderSize) return;
  StoreLE<uint32_t>(j.data() + 40, rzv::RzvCrc32(j.data(), 40));
  const uint64_t tag = LoadLE<uint64_t>(j.data() + 32);
  for (size_t at = kHeaderSize, i = 0; at + 8 <= j.size(); at += 8, ++i) {
    uint8_t bytes[20];
    StoreLE<uint64_t>(bytes, tag);
    StoreLE<int64_t>(bytes + 8, static_cast<int64_t>(i));
    std::copy(j.data() + at, j.data() + at + 4, bytes + 16);
    StoreLE<uint32_t>(j.data() + at + 4, rzv::RzvCrc32(bytes, sizeof bytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const rzv::fuzz::SessionImages& images = Images();
  std::vector<uint8_t> journal(data + 1, data + size);
  if (data[0] & 1) FixChecksums(journal);
  static const std::string path =
      ScratchDir() + "/rzv_session_journal_fuzz_" + std::to_string(::getpid()) + ".rzv";
  if (!WriteFile(path, images.database.data(), images.database.size()) ||
      !WriteFile(rzv::RzvSessionJournal::PathFor(path, 1), journal.data(), journal.size()))
    return 0;
  std::filesystem::remove(rzv::RzvDiskPageManager::JournalPathFor(path));

  rzv::RzvDiskPageManager m(16);
  m.SetSynchronous(rzv::RzvSynchronous::kOff);
  bool multi_user = false, needs_repair = false, read_only = false;
  try {
    m.OpenDatabaseFile(path, rzv::RzvPassword{}, multi_user, false, needs_repair, read_only);
  } catch (const rzv::RzvException&) {
    return 0;
  }
  const std::set<int32_t> used = rzv::fuzz::UsedPages(m);
  for (int32_t page_no : images.committed) {
    if (!used.count(page_no)) {
      std::fprintf(stderr, "committed page %d was freed\n", page_no);
      std::abort();
    }
  }
  for (int32_t page_no : used) {
    if (!images.committed.count(page_no) && !images.held.count(page_no)) {
      std::fprintf(stderr, "page %d is in use but was never allocated\n", page_no);
      std::abort();
    }
  }
  m.CloseDatabaseFile();
  return 0;
}
