// A database image caught in the middle of a commit, with the journal that
// commit wrote: the starting point of rollback_journal_fuzz and its seeds.
// A small plain database (1024-byte pages) gets a first commit; a second one
// rewrites pages, frees one and allocates two, and its commit hook (which
// runs once FileState 1 is written, before any page) copies both files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/pages/disk_page_manager.h"

namespace rzv::fuzz {

struct JournalImages {
  std::vector<uint8_t> before;   // the database after the first commit
  std::vector<uint8_t> hot;      // the database as the second commit left it
  std::vector<uint8_t> journal;  // the second commit's journal
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline JournalImages MakeJournalImages(const std::string& dir) {
  const std::string path = dir + "/rzv_journal_images_" + std::to_string(::getpid()) + ".rzv";
  const std::string journal = RzvDiskPageManager::JournalPathFor(path);
  std::filesystem::remove(journal);
  JournalImages images;
  constexpr int32_t kSession = 0;
  RzvDiskPageManager m(16);
  m.SetSynchronous(RzvSynchronous::kOff);
  m.CreateDatabaseFile(path, RzvPassword{}, 8, 1024);
  std::vector<int32_t> pages;
  for (int i = 0; i < 6; ++i) {
    RzvPage* p = m.AddPage(kSession, RzvPageType::kTableRecord);
    std::memset(p->Data(), 'a' + i, 100);
    pages.push_back(p->PageNo());
    m.PutPage(p);
  }
  m.ApplyChanges(kSession);
  images.before = ReadFileBytes(path);
  for (int i = 0; i < 3; ++i) {
    RzvPage* p = m.GetPage(kSession, pages[static_cast<size_t>(i)], false, kAnyPageType);
    std::memset(p->Data(), 'z' - i, 200);
    p->SetDirty(true);
    m.PutPage(p);
  }
  m.DeletePage(kSession, pages[5]);
  for (int i = 0; i < 2; ++i) m.PutPage(m.AddPage(kSession, RzvPageType::kTableRecord));
  m.SetCommitHookForTest([&] {
    images.hot = ReadFileBytes(path);
    images.journal = ReadFileBytes(journal);
  });
  m.ApplyChanges(kSession);
  m.CloseDatabaseFile();
  std::filesystem::remove(path);
  std::filesystem::remove(journal);
  return images;
}

}  // namespace rzv::fuzz
