/*
 * Tests the system directory, a transacted file at page 2 that maps file kinds to start pages.
 * Each entry is a kind byte followed by a four-byte start page, kept in the order kinds were first
 * set. Reopening reads the directory back from page 2.
 */
#include "engine/storage/internal_files/system_directory.h"

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "rzv_test_support.h"
#include "storage/memory_page_manager.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;

TEST(RzvSystemDirectoryTest, EntriesRoundTripAtPageTwo) {
  MemoryPageManager pm;
  // Pages 0 and 1 are taken so the directory is created at page 2.
  pm.Store(0, RzvPageType::kPfs, 1);
  pm.Store(1, RzvPageType::kEam, 1);
  RzvSystemDirectory dir(pm);
  dir.Create(kSystemSessionId);
  dir.SetStartPageNo(RzvSystemDirectory::kSessionsFileKind, 3);
  dir.SetStartPageNo(RzvSystemDirectory::kTableListKind, 5);
  // Setting kind 2 again updates its entry in place, so it stays first.
  dir.SetStartPageNo(RzvSystemDirectory::kSessionsFileKind, 4);
  dir.Write(kSystemSessionId);
  pm.ApplyChanges(kSystemSessionId);

  const uint8_t* content = pm.disk.at(2).data() + kPageHeaderSize + 10;
  EXPECT_EQ(pm.disk.at(2)[8], 4) << "FileSystemDirectory page";
  EXPECT_EQ(content[0], 2);
  EXPECT_EQ(LoadLE<int32_t>(content + 1), 4);
  EXPECT_EQ(content[5], 1);
  EXPECT_EQ(LoadLE<int32_t>(content + 6), 5);

  RzvSystemDirectory reopened(pm);
  reopened.Open(0);
  EXPECT_EQ(reopened.Entries().size(), 2u);
  EXPECT_EQ(reopened.StartPageNo(RzvSystemDirectory::kTableListKind), 5);
  EXPECT_EQ(reopened.StartPageNo(RzvSystemDirectory::kSessionsFileKind), 4);
  // A kind with no entry gives -1.
  EXPECT_EQ(reopened.StartPageNo(7), -1);
}

TEST(RzvSystemDirectoryTest, DirectoryElsewhereThanPageTwoIsRefused) {
  MemoryPageManager pm;
  RzvSystemDirectory dir(pm);
  // With no pages taken, the directory would land at page 0, so Create refuses.
  ExpectError([&] { dir.Create(kSystemSessionId); }, 30392,
              "Error Creating SystemDirectory. SystemDirectoryPageNo=2. Real PageNo=0.");
}

}  // namespace
}  // namespace rzv
