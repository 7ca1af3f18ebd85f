// A small database left behind by an open that died with pages allocated:
// its bytes, its session journal's bytes, the pages committed before and the
// pages the dead open held. Shared by session_journal_fuzz and its seeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/session_journal.h"

namespace rzv::fuzz {

struct SessionImages {
  std::vector<uint8_t> database;
  std::vector<uint8_t> journal;
  std::set<int32_t> committed;  // every page in use before the dead open
  std::set<int32_t> held;       // the pages the dead open took
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::set<int32_t> UsedPages(RzvDiskPageManager& m) {
  std::set<int32_t> used;
  m.FreeSpace()->Reload();
  for (int32_t p = 0; p < m.GetTotalPageCount(); ++p)
    if (m.FreeSpace()->IsPageUsed(p)) used.insert(p);
  return used;
}

inline SessionImages MakeSessionImages(const std::string& dir) {
  const std::string path = dir + "/rzv_session_journal_image.rzv";
  SessionImages images;
  {
    RzvDiskPageManager m(16);
    m.SetSynchronous(RzvSynchronous::kOff);
    m.CreateDatabaseFile(path, RzvPassword{}, 8, 1024);
    for (int i = 0; i < 6; ++i) m.PutPage(m.AddPage(0, RzvPageType::kTableRecord));
    m.ApplyChanges(0);
    images.committed = UsedPages(m);
    for (int i = 0; i < 12; ++i) {
      RzvPage* p = m.AddPage(0, RzvPageType::kTableRecord);
      images.held.insert(p->PageNo());
      m.PutPage(p);
    }
    // Destroyed without commit or cancel: its journal keeps the list.
  }
  images.database = ReadBytes(path);
  images.journal = ReadBytes(RzvSessionJournal::PathFor(path, 1));
  std::filesystem::remove(path);
  std::filesystem::remove(RzvDiskPageManager::JournalPathFor(path));
  std::filesystem::remove(RzvSessionJournal::PathFor(path, 1));
  return images;
}

}  // namespace rzv::fuzz
