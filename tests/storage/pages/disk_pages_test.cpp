// Pages of a database file through RzvDiskPageManager: encryption on the way
// out, decryption and CRC check on the way in, the commit's header bracket,
// system pages and multi-user revalidation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/base/memory_manager.h"
#include "engine/storage/crypto/page_cipher.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using ::rzv::testing::ExpectError;
using ::rzv::testing::ReadAll;
using ::rzv::testing::ScratchDir;
using ::rzv::testing::WriteAll;

// Small pages keep the files short; kData is what remains after the 40-byte page header.
constexpr int32_t kPage = 1024;
constexpr int32_t kData = kPage - 40;
// The session for every change, except where a test needs a second session.
constexpr int32_t kSession = 0;
// The page type that reads expect; kAnyPageType is used where the type does not matter.
constexpr uint8_t kRecord = static_cast<uint8_t>(RzvPageType::kTableRecord);

// A manager with a small cache over one file, opened or created on demand.
struct Db {
  explicit Db(const std::string& file) : path(file) {}
  void Create(const RzvPassword& pw) { m.CreateDatabaseFile(path, pw, 8, kPage); }
  // Returns needs_repair, which tests use to check that a reopen found a clean file; the
  // multi_user and read_only results are dropped.
  bool Open(const RzvPassword& pw, bool multi_user = false) {
    bool needs_repair = false, read_only = false;
    m.OpenDatabaseFile(path, pw, multi_user, false, needs_repair, read_only);
    return needs_repair;
  }
  // Adds a record page filled with fill and commits it; returns its number.
  int32_t AddCommitted(uint8_t fill) {
    RzvPage* p = m.AddPage(kSession, RzvPageType::kTableRecord);
    // Fills the whole data area so that a later read can compare every byte.
    std::memset(p->Data(), fill, kData);
    const int32_t no = p->PageNo();
    // Releases the pin before the commit; a still-pinned new page makes ApplyChanges refuse.
    m.PutPage(p);
    m.ApplyChanges(kSession);
    return no;
  }
  std::vector<uint8_t> DataOf(int32_t page_no, bool revalidate = false) {
    // With revalidate set, the read picks up data another writer committed; otherwise the cached
    // copy is served.
    RzvPage* p = m.GetPage(kSession, page_no, revalidate, kRecord);
    std::vector<uint8_t> data(p->Data(), p->Data() + kData);
    // Releases the page after copying, so no pin is left to block a later commit or close.
    m.PutPage(p);
    return data;
  }
  std::string path;
  RzvDiskPageManager m{50};
};

std::vector<uint8_t> RawPage(const std::string& path, int32_t page_no) {
  auto bytes = ReadAll(path);
  // Pages start after the 380-byte file header, kPage bytes each.
  auto start = bytes.begin() + 380 + static_cast<int64_t>(page_no) * kPage;
  return {start, start + kPage};
}

class RzvDiskPagesTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string path_ = dir_.File("p.rzv");
};

TEST_F(RzvDiskPagesTest, CommittedPagesAreEncryptedOnDiskAndReadBackPlain) {
  // nullopt stands for no password at all; the other entries use password pw with each cipher id.
  const std::optional<uint8_t> ciphers[] = {std::nullopt, 0, 1, 2, 3, 4, 5, 6, 7};
  for (const auto& id : ciphers) {
    SCOPED_TRACE(id ? *id : -1);
    const RzvPassword pw{id ? "pw" : "", id.value_or(0)};
    int32_t no = 0;
    {
      Db db(path_);
      db.Create(pw);
      RzvPage* p = db.m.AddPage(kSession, RzvPageType::kTableRecord);
      for (int i = 0; i < kData; ++i) p->Data()[i] = static_cast<uint8_t>(i * 7);
      p->Header().SetPageVersion(0x7FFFFFFC);  // the next write wraps to 0
      no = p->PageNo();
      db.m.PutPage(p);
      db.m.ApplyChanges(kSession);
      // After the first commit the change counter is 1 and the file state is 2, the value byte 42
      // holds between commits.
      EXPECT_EQ(db.m.Header().change_counter, 1);
      EXPECT_EQ(db.m.Header().file_state, 2);
    }
    EXPECT_EQ(no, 2);
    // The first page allocation grows the file to six pages.
    EXPECT_EQ(ReadAll(path_).size(), 380u + 6 * kPage);
    std::vector<uint8_t> plain(kData);
    for (int i = 0; i < kData; ++i) plain[i] = static_cast<uint8_t>(i * 7);

    const auto raw = RawPage(path_, no);
    RzvPageHeader h(const_cast<uint8_t*>(raw.data()));
    EXPECT_EQ(h.PageVersion(), 0);
    // The raw data equals the plain bytes only when no cipher is set.
    const bool data_is_plain = std::equal(plain.begin(), plain.end(), raw.begin() + 40);
    EXPECT_EQ(data_is_plain, !id);
    // The CRC covers the plain data and is written only for encrypted pages; a plain database
    // stores 0.
    EXPECT_EQ(h.DataCrc(), id ? RzvCrc32(plain.data(), plain.size()) : 0u);
    // The page header records the cipher id, or 0 when there is no encryption.
    EXPECT_EQ(h.PageCryptoAlgorithm(), id.value_or(0));
    // Free-space maps stay readable without the password.
    const auto pfs = RawPage(path_, 0);
    EXPECT_EQ(pfs[40], 0x07);  // pages 0, 1 and 2 in use

    Db db(path_);
    EXPECT_FALSE(db.Open(pw));
    // Reopening decrypts the page, checks its CRC and returns the original bytes.
    EXPECT_EQ(db.DataOf(no), plain);
  }
}

TEST_F(RzvDiskPagesTest, AlteredPageFailsItsCrcCheck) {
  int32_t no = 0;
  {
    Db db(path_);
    db.Create({"pw", 0});
    no = db.AddCommitted(0x5A);
  }
  auto bytes = ReadAll(path_);
  // Flips one bit in data byte 100 of the encrypted page, so the decrypted bytes no longer match
  // the stored CRC.
  bytes[380 + no * kPage + 40 + 100] ^= 0x01;
  WriteAll(path_, bytes);
  Db db(path_);
  db.Open({"pw", 0});
  ExpectError([&] { db.DataOf(no); }, 30446, "Decrypt page error. Check CRC failed. PageNo: 2",
              "no error");
}

TEST_F(RzvDiskPagesTest, PagesMarkedNotEncryptableStayPlain) {
  Db db(path_);
  db.Create({"pw", 0});
  RzvPage* p = db.m.AddPage(kSession, RzvPageType::kActiveSessionList);
  // Marked as not encryptable before its data is written.
  p->SetEncryptable(false);
  std::memset(p->Data(), 0x33, kData);
  const int32_t no = p->PageNo();
  db.m.PutPage(p);
  db.m.ApplyChanges(kSession);
  const auto raw = RawPage(path_, no);
  // The data stays 0x33 on disk and the CRC field at offset 14 is 0, as in a plain database.
  EXPECT_TRUE(std::all_of(raw.begin() + 40, raw.end(), [](uint8_t b) { return b == 0x33; }));
  EXPECT_EQ(LoadLE<uint32_t>(&raw[14]), 0u);
}

TEST_F(RzvDiskPagesTest, SystemPagesAreRefusedAndUnreadablePagesAreMarked) {
  Db db(path_);
  db.Create({"pw", 0});
  db.AddCommitted(1);
  // Pages 0 and 1 are the two free-space maps; reading, deleting or freeing either one fails with
  // 30434.
  for (int32_t no : {0, 1}) {
    const auto maps = ReadAll(path_);
    EXPECT_EQ(CodeOf([&] { db.m.GetPage(kSession, no, false, kAnyPageType); }), 30434);
    EXPECT_EQ(CodeOf([&] { db.m.DeletePage(kSession, no); }), 30434);
    EXPECT_EQ(CodeOf([&] { db.m.FreePageNo(no); }), 30434);
    EXPECT_EQ(ReadAll(path_), maps) << "map page " << no << " keeps its header";
  }
  // Beyond the end of the file: the read fails with the page's number and
  // nothing is cached; deleting it is refused before anything is written.
  const auto before = ReadAll(path_);
  // Page 100 lies past the six-page file.
  ExpectError([&] { db.m.GetPage(kSession, 100, false, kAnyPageType); }, 10473,
              "Cannot read page. PageNo: 100", "no error");
  EXPECT_EQ(db.m.FindCachedPage(100), nullptr);
  // This is the same 30431 the free-space manager gives for a page it cannot address.
  EXPECT_EQ(CodeOf([&] { db.m.DeletePage(kSession, 100); }), 30431);
  EXPECT_EQ(CodeOf([&] { db.m.FreePageNo(100); }), 30431);
  // The refused delete left no pending change in the session.
  EXPECT_FALSE(db.m.HasChanges(kSession));
  EXPECT_EQ(ReadAll(path_), before);
}

TEST_F(RzvDiskPagesTest, PageCutShortByTheEndOfTheFileIsAFailedRead) {
  for (const char* password : {"pw", ""}) {
    SCOPED_TRACE(password);
    int32_t no = 0;
    {
      Db db(path_);
      db.Create({password, 0});
      no = db.AddCommitted(0x5A);
    }
    // The header still counts the page; the file ends inside its data area.
    // Such a file is refused for writing (no crash leaves it) and read
    // read-only.
    auto bytes = ReadAll(path_);
    // 600 bytes into page no: past its 40-byte header and inside its data area.
    const size_t end = 380 + static_cast<size_t>(no) * kPage + 600;
    ASSERT_LT(end, bytes.size());
    bytes.resize(end);
    WriteAll(path_, bytes);
    Db db(path_);
    EXPECT_EQ(CodeOf([&] { db.Open({password, 0}); }), 30455);
    // read_only goes in as true, so this open asks for read-only mode.
    bool multi_user = false, needs_repair = false, read_only = true;
    db.m.OpenDatabaseFile(path_, {password, 0}, multi_user, false, needs_repair, read_only);
    ExpectError([&] { db.DataOf(no); }, 10473, "Cannot read page. PageNo: " + std::to_string(no));
    // The failed read leaves nothing in the cache.
    EXPECT_EQ(db.m.FindCachedPage(no), nullptr);
  }
}

TEST_F(RzvDiskPagesTest, PageClaimingAnotherCipherIsRefusedInAnEncryptedDatabase) {
  // Without the key an attacker can still write a plain data area with its
  // CRC and any id into the page header.
  struct Plant {
    const char* what;
    uint8_t id;
  } plants[] = {{"an id that encrypts nothing", 255}, {"an id above 7", 8}, {"another cipher", 4}};
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    int32_t no = 0;
    {
      Db db(path_);
      db.Create({"pw", 0});
      no = db.AddCommitted(0x5A);
    }
    auto bytes = ReadAll(path_);
    uint8_t* page = bytes.data() + 380 + static_cast<size_t>(no) * kPage;
    // The data is filled with 'A' and encrypted with the planted id under the right password when
    // that id is a cipher; the CRC of the plain 'A's goes at offset 14 and the id at offset 20.
    std::memset(page + 40, 'A', kData);
    if (plant.id <= 7) EncryptBuffer(plant.id, page + 40, kData, "pw");
    StoreLE<uint32_t>(page + 14, RzvCrc32(std::vector<uint8_t>(kData, 'A').data(), kData));
    page[20] = plant.id;
    WriteAll(path_, bytes);
    Db db(path_);
    db.Open({"pw", 0});
    // Every plant fails with the CRC error, including id 4, whose data really is 'A' under cipher
    // 4 and the right password, so a page's own id does not replace the database's cipher.
    ExpectError([&] { db.DataOf(no); }, 30446,
                "Decrypt page error. Check CRC failed. PageNo: " + std::to_string(no));
  }
}

TEST_F(RzvDiskPagesTest, FreedPagesAreStampedAndReused) {
  Db db(path_);
  db.Create({"pw", 3});
  // Three single-page commits take pages 2, 3 and 4 in order.
  const int32_t a = db.AddCommitted(1), b = db.AddCommitted(2), c = db.AddCommitted(3);
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({2, 3, 4}));
  db.m.DeletePage(kSession, b);
  db.m.ApplyChanges(kSession);
  // Deleting writes kFailedPageVersion into the freed page's version field at offset 4 on disk.
  EXPECT_EQ(LoadLE<int32_t>(&RawPage(path_, b)[4]), kFailedPageVersion);
  // Four commits so far: three adds and the delete.
  EXPECT_EQ(db.m.Header().change_counter, 4);
  // The lowest free page, b = 3, is handed out again.
  EXPECT_EQ(db.AddCommitted(4), b);
  EXPECT_EQ(db.DataOf(c), std::vector<uint8_t>(kData, 3));
  // Reusing page 3 did not grow the file past six pages.
  EXPECT_EQ(db.m.GetTotalPageCount(), 6);
}

TEST_F(RzvDiskPagesTest, RefusedCommitKeepsTheFileConsistent) {
  Db db(path_);
  db.Create({"", 0});
  const int32_t committed = db.AddCommitted(1);
  // A new page still pinned, and a read page still pinned beside a change.
  RzvPage* added = db.m.AddPage(kSession, RzvPageType::kTableRecord);
  // The commit is refused with 20086 while the new page is pinned, and byte 42 still reads 2, the
  // state between commits.
  EXPECT_EQ(CodeOf([&] { db.m.ApplyChanges(kSession); }), 20086);
  EXPECT_EQ(ReadAll(path_)[42], 2);
  db.m.PutPage(added);
  RzvPage* read = db.m.GetPage(kSession, committed, false, kRecord);
  EXPECT_EQ(CodeOf([&] { db.m.ApplyChanges(kSession); }), 20152);
  EXPECT_EQ(ReadAll(path_)[42], 2);

  // Close is refused too while a page is pinned, and the manager stays open.
  EXPECT_EQ(CodeOf([&] { db.m.CloseDatabaseFile(); }), 20097);
  EXPECT_TRUE(db.m.IsOpen());
  db.m.PutPage(read);
  // Drops the session's pending new page, so the close can go ahead.
  db.m.CancelChanges(kSession);
  db.m.CloseDatabaseFile();
  Db again(path_);
  EXPECT_FALSE(again.Open({"", 0}));
}

TEST_F(RzvDiskPagesTest, CommitDeletingAFreePageFailsBeforeFreeingAnything) {
  // The free page comes after a used one in the deleted list; it was either
  // never handed out or released meanwhile by another session's commit.
  for (bool freed_by_other_session : {false, true}) {
    SCOPED_TRACE(freed_by_other_session);
    Db db(path_);
    db.Create({"pw", 0});
    const int32_t kept = db.AddCommitted(1);
    // Page 5 lies inside the six-page file but was never handed out.
    int32_t free_page = 5;
    // Otherwise a real page is used, which session 1 deletes and commits before session 0 commits.
    if (freed_by_other_session) free_page = db.AddCommitted(2);
    db.m.DeletePage(kSession, kept);
    db.m.DeletePage(kSession, free_page);
    if (freed_by_other_session) {
      db.m.DeletePage(kSession + 1, free_page);
      db.m.ApplyChanges(kSession + 1);
    }
    const auto before = ReadAll(path_);
    // The error names the free page although kept comes first in the list, and the file is
    // unchanged byte for byte, so kept was not freed.
    ExpectError([&] { db.m.ApplyChanges(kSession); }, 30427,
                "Page: " + std::to_string(free_page) + " already free");
    EXPECT_EQ(ReadAll(path_), before);

    // Cancel clears both pending deletes, so the next commit starts clean.
    db.m.CancelChanges(kSession);
    EXPECT_FALSE(db.m.HasChanges(kSession));
    db.AddCommitted(3);
    db.m.CloseDatabaseFile();
    EXPECT_FALSE(db.Open({"pw", 0})) << "no repair needed";
    // kept still holds its data, because its delete was never applied.
    EXPECT_EQ(db.DataOf(kept), std::vector<uint8_t>(kData, 1));
  }
}

TEST_F(RzvDiskPagesTest, ProcessKilledInsideACommitIsRolledBackAtTheNextOpen) {
  int32_t no = 0;
  {
    Db db(path_);
    db.Create({"pw", 0});
    no = db.AddCommitted(0x11);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child process changes the page and is killed from the commit hook, partway through the
  // commit.
  if (child == 0) {
    Db db(path_);
    db.Open({"pw", 0});
    RzvPage* p = db.m.GetPage(kSession, no, false, kRecord);
    std::memset(p->Data(), 0x22, kData);
    // SetDirty makes the commit write this page.
    p->SetDirty(true);
    db.m.PutPage(p);
    db.m.SetCommitHookForTest([] { raise(SIGKILL); });
    db.m.ApplyChanges(kSession);
    _exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(ReadAll(path_)[42], 1) << "a reader ignoring the journal sees the mark";
  Db db(path_);
  EXPECT_FALSE(db.Open({"pw", 0})) << "rolled back: no repair needed";
  // The page's last committed fill, 0x11, not the 0x22 of the killed commit.
  EXPECT_EQ(db.DataOf(no), std::vector<uint8_t>(kData, 0x11));
}

TEST_F(RzvDiskPagesTest, FailedCommitIsRolledBackAtOnce) {
  Db db(path_);
  db.Create({"", 0});
  const int32_t kept = db.AddCommitted(1);
  // The hook throws inside the commit, as a failing write would.
  db.m.SetCommitHookForTest([] { throw std::runtime_error("disk full"); });
  RzvPage* p = db.m.AddPage(kSession, RzvPageType::kTableRecord);
  db.m.PutPage(p);
  EXPECT_THROW(db.m.ApplyChanges(kSession), std::runtime_error);
  // Cancel drops the failed session's pending page.
  db.m.CancelChanges(kSession);
  // Removes the hook so the next commit runs normally.
  db.m.SetCommitHookForTest(nullptr);
  EXPECT_EQ(ReadAll(path_)[42], 2) << "back at the last complete commit";
  db.AddCommitted(2);
  // A normal commit afterwards leaves the state at 2 again.
  EXPECT_EQ(ReadAll(path_)[42], 2);
  db.m.CloseDatabaseFile();
  EXPECT_FALSE(db.Open({"", 0}));
  EXPECT_EQ(db.DataOf(kept), std::vector<uint8_t>(kData, 1));
}

TEST_F(RzvDiskPagesTest, MultiUserRevalidationSeesOtherWriters) {
  Db a(path_);
  a.Create({"pw", 0});
  const int32_t no = a.AddCommitted(1);
  a.m.CloseDatabaseFile();
  // Reopened in multi-user mode so that a second manager can share the file for writing.
  a.Open({"pw", 0}, true);
  Db b(path_);
  b.Open({"pw", 0}, true);
  EXPECT_EQ(a.DataOf(no), std::vector<uint8_t>(kData, 1));

  // b reads with revalidation, writes new data and commits, which raises its own counter to 2.
  RzvPage* p = b.m.GetPage(kSession, no, true, kRecord);
  std::memset(p->Data(), 2, kData);
  p->SetDirty(true);
  b.m.PutPage(p);
  b.m.ApplyChanges(kSession);

  EXPECT_EQ(a.DataOf(no, false), std::vector<uint8_t>(kData, 1)) << "cached copy";
  EXPECT_EQ(a.DataOf(no, true), std::vector<uint8_t>(kData, 2)) << "revalidated";
  EXPECT_EQ(a.m.Header().change_counter, 1) << "a did not commit";
  EXPECT_EQ(b.m.Header().change_counter, 2);
}

TEST_F(RzvDiskPagesTest, PageThatFailsItsCheckWhenRevalidatedIsNotServedLater) {
  Db a(path_);
  a.Create({"pw", 0});
  const int32_t no = a.AddCommitted(1);
  a.m.CloseDatabaseFile();
  a.Open({"pw", 0}, true);
  EXPECT_EQ(a.DataOf(no), std::vector<uint8_t>(kData, 1));

  // Another writer leaves the page with a new version and a damaged data area.
  auto bytes = ReadAll(path_);
  uint8_t* page = &bytes[380 + no * kPage];
  // The version goes up by one, so a revalidating read sees the page as changed and rereads it.
  StoreLE<int32_t>(page + 4, LoadLE<int32_t>(page + 4) + 1);
  page[40 + 100] ^= 0x01;
  WriteAll(path_, bytes);

  // Two revalidating reads and then a plain one all fail with 30446, so the page that failed its
  // check is not served from the cache with its old data.
  for (bool revalidate : {true, true, false}) {
    SCOPED_TRACE(revalidate);
    EXPECT_EQ(CodeOf([&] { a.DataOf(no, revalidate); }), 30446);
  }
}

TEST_F(RzvDiskPagesTest, PageWithoutMemoryForItsBufferTakesNoPageNumber) {
  Db db(path_);
  db.Create({"", 0});
  db.AddCommitted(1);
  const std::vector<uint8_t> before = ReadAll(path_);
  RzvMemoryManager& memory = RzvMemoryManager::Instance();
  const int64_t limit = memory.Limit();
  // Sets the memory limit one byte short of a page buffer, so allocating the new page fails.
  memory.SetLimit(memory.TotalAllocated() + kPage - 1);
  const int32_t code = CodeOf([&] { db.m.AddPage(kSession, RzvPageType::kTableRecord); });
  // The limit is restored before any check, so a failing expectation cannot leave it lowered.
  memory.SetLimit(limit);
  EXPECT_EQ(code, 30004);
  EXPECT_EQ(ReadAll(path_), before);
  // Page 2 went to the first commit and page 3 is next, so the failed AddPage used up no page
  // number.
  EXPECT_EQ(db.AddCommitted(2), 3);
}

TEST_F(RzvDiskPagesTest, SystemFilesAreCreatedAndReadBack) {
  // 3000 connections need ceil((3000 + 10) / 984) = 4 pages of sessions file.
  {
    Db db(path_);
    // Cipher 6; the reopen below passes id 0, and the file's own id still decrypts the pages.
    db.Create({"pw", 6});
    RzvDatabaseSystemFiles files(db.m);
    files.Create(3000);
    EXPECT_EQ(files.SessionsFile().Pages(), std::vector<int32_t>({3, 4, 5, 6}));
    RzvTableListEntry entry;
    entry.name = "Log";
    // The first object id of this file, which is why it reads back as 1.
    entry.table_id = db.m.GetNextObjectID();
    files.TableList().Add(kSystemSessionId, entry);
    db.m.ApplyChanges(kSystemSessionId);
  }
  Db db(path_);
  EXPECT_FALSE(db.Open({"pw", 0}));
  RzvDatabaseSystemFiles files(db.m);
  files.Open();
  EXPECT_EQ(files.MaxConnections(), 3000);
  ASSERT_EQ(files.TableList().Entries().size(), 1u);
  EXPECT_EQ(files.TableList().Entries()[0].name, "Log");
  EXPECT_EQ(files.TableList().Entries()[0].table_id, 1);

  // The pages in use are exactly the maps and the three files' chains.
  std::vector<int32_t> used;
  // Checks every page of the file against the free-space map.
  for (int32_t no = 0; no < db.m.GetTotalPageCount(); ++no) {
    if (db.m.FreeSpace()->IsPageUsed(no)) used.push_back(no);
  }
  std::vector<int32_t> expected{0, 1, 2};
  for (int32_t no : files.SessionsFile().Pages()) expected.push_back(no);
  expected.push_back(files.TableList().StartPageNo());
  std::sort(expected.begin(), expected.end());
  // Only maps 0 and 1, page 2, the sessions chain and the table list's start page are in use.
  EXPECT_EQ(used, expected);
  // The sessions file is plain on disk, the directory is not.
  EXPECT_EQ(LoadLE<uint32_t>(&RawPage(path_, 3)[14]), 0u);
  EXPECT_NE(LoadLE<uint32_t>(&RawPage(path_, 2)[14]), 0u);
}

TEST_F(RzvDiskPagesTest, SystemFilesCanBeCreatedAgainAfterAFailedCreate) {
  Db db(path_);
  db.Create({"", 0});
  RzvDatabaseSystemFiles files(db.m);
  // A page the system session still holds makes the commit refuse, after
  // all three files were created in the session. Page 5 is read from bytes
  // the file already has, before any page is allocated.
  db.m.File().SetSize(380 + 6 * kPage);
  // The system session pins page 5 by reading it.
  RzvPage* held = db.m.GetPage(kSystemSessionId, 5, false, kAnyPageType);
  EXPECT_EQ(CodeOf([&] { files.Create(500); }), 20152);
  // The failed Create left no changes behind in the system session.
  EXPECT_FALSE(db.m.HasChanges(kSystemSessionId));
  db.m.PutPage(held);
  // With the page released, a second Create with another connection count commits.
  files.Create(700);
  EXPECT_EQ(files.Directory().StartPageNo(RzvSystemDirectory::kSessionsFileKind), 3);

  db.m.CloseDatabaseFile();
  EXPECT_FALSE(db.Open({"", 0}));
  RzvDatabaseSystemFiles reopened(db.m);
  reopened.Open();
  // The second Create's 700 is stored, not the 500 of the failed attempt.
  EXPECT_EQ(reopened.MaxConnections(), 700);
}

TEST_F(RzvDiskPagesTest, SystemFilesRefuseABadStart) {
  Db db(path_);
  db.Create({"", 0});
  RzvDatabaseSystemFiles files(db.m);
  // Zero connections is refused with 10479.
  EXPECT_EQ(CodeOf([&] { files.Create(0); }), 10479);
  db.AddCommitted(1);  // page 2 is taken
  // The directory has to land on page 2; with page 2 already taken it gets page 3, and Create
  // refuses that.
  ExpectError([&] { files.Create(500); }, 30392,
              "Error Creating SystemDirectory. SystemDirectoryPageNo=2. Real PageNo=3.",
              "no error");
  EXPECT_FALSE(db.m.HasChanges(kSystemSessionId));
  // Page 3, which the directory received, is free again after the refusal.
  EXPECT_FALSE(db.m.FreeSpace()->IsPageUsed(3));
}

}  // namespace
}  // namespace rzv
