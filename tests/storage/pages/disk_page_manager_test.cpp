/*
 * Tests RzvDiskPageManager against real files in a scratch directory: creating and opening with
 * each cipher id and password, the 380-byte file header that comes before page 0, finding a
 * database image at an offset inside another file, refusing damaged headers, the repair flag, byte
 * locks held by a second handle, open modes, page-region bounds, truncation and argument checks.
 * Most tests create a file through Create, reopen it through Open, and compare ReadAll snapshots
 * to show that a failing call left the bytes as they were. The offsets the tests poke directly are
 * 26 page size, 28 extent, 30 total pages, 34 last used page, 42 file state, 76 encryption header
 * size and 376 next object id, and the tests read each of these back.
 */
#include "engine/storage/pages/disk_page_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"
#include "storage/file_cut_hook.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using ::rzv::testing::MessageOf;
using ::rzv::testing::ReadAll;
using ::rzv::testing::ScratchDir;
using ::rzv::testing::WriteAll;

// A short retry setting, so tests that expect a lock to time out finish quickly.
constexpr RzvLockRetry kShortRetry{3, std::chrono::milliseconds(1)};

// Holds the in/out flags that OpenDatabaseFile rewrites: the request goes in, and the mode the
// open actually granted comes back.
struct OpenResult {
  bool multi_user = false;
  bool needs_repair = false;
  bool read_only = false;
};

// Passes multi_user and read_only in as requested and returns what OpenDatabaseFile leaves in
// them, so tests can see a fallback to read-only or a cleared multi-user flag.
OpenResult Open(RzvDiskPageManager& m, const std::string& path, const RzvPassword& pw,
                bool read_only = false, bool multi_user = false, bool exclusive = false) {
  // Aggregate order is multi_user, needs_repair, read_only; needs_repair starts false and is only
  // an output.
  OpenResult r{multi_user, false, read_only};
  m.OpenDatabaseFile(path, pw, r.multi_user, exclusive, r.needs_repair, r.read_only);
  return r;
}

// Creates a database with extent 8 and closes it when m goes out of scope, leaving only the
// 380-byte header on disk.
void Create(const std::string& path, const RzvPassword& pw, int32_t page_size = 4096) {
  RzvDiskPageManager m;
  m.CreateDatabaseFile(path, pw, 8, page_size);
}

class RzvDiskPageManagerTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string path_ = dir_.File("db.rzv");
};

TEST_F(RzvDiskPageManagerTest, EveryCipherOpensWithItsPasswordOnly) {
  // Covers every id from 0 to 7; id 8 is refused, both at create and when it is found in a file.
  for (uint8_t id = 0; id <= 7; ++id) {
    SCOPED_TRACE(static_cast<int>(id));
    Create(path_, {"s3cret", id});
    const auto bytes = ReadAll(path_);
    // A freshly created file holds only the header and no pages yet.
    ASSERT_EQ(bytes.size(), 380u);
    EXPECT_EQ(bytes[43], 0xFF);
    // The encryption header is 280 bytes long, and the cipher id sits right after its size field,
    // at offset 78.
    EXPECT_EQ(LoadLE<uint16_t>(&bytes[76]), 280);
    EXPECT_EQ(bytes[78], id);

    // A changed case, a trailing space, an empty password and a shortened one must each fail with
    // 30445 and leave the manager closed.
    for (const char* wrong : {"S3cret", "s3cret ", "", "s3cre"}) {
      RzvDiskPageManager m;
      EXPECT_EQ(CodeOf([&] { Open(m, path_, {wrong, id}); }), 30445) << wrong;
      EXPECT_FALSE(m.IsOpen());
    }
    // Refused opens must not rewrite the file.
    EXPECT_EQ(ReadAll(path_), bytes);

    // The id stored in the file wins over the caller's.
    RzvDiskPageManager m;
    // (id + 3) % 8 is always a different valid id, for example 5 for id 2, so the checks below
    // show which id the open kept.
    OpenResult r = Open(m, path_, {"s3cret", static_cast<uint8_t>((id + 3) % 8)});
    EXPECT_FALSE(r.needs_repair);
    EXPECT_FALSE(r.read_only);
    EXPECT_EQ(m.CryptoAlgorithm(), id);
    EXPECT_EQ(m.Password().algorithm, id);
    EXPECT_TRUE(m.IsEncrypted());
    m.CloseDatabaseFile();
    // An open and a close with no commit leave the bytes as they were created.
    EXPECT_EQ(ReadAll(path_), bytes);
  }
}

// The file's modification time, in nanoseconds.
int64_t ModifiedNs(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // Combines the seconds and nanoseconds of st_mtim so that two stamps within the same second
  // still differ.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST_F(RzvDiskPageManagerTest, OpeningWritesNothingBeforeTheFirstCommit) {
  Create(path_, {"s3cret", 0});
  // An old stamp, so that any write, even of the same bytes, shows.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Sets both the access time and the modification time to one fixed past instant.
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), old_times, 0), 0);
  const int64_t before = ModifiedNs(path_);
  {
    RzvDiskPageManager m;
    EXPECT_EQ(CodeOf([&] { Open(m, path_, {"wrong", 0}); }), 30445);
  }
  EXPECT_EQ(ModifiedNs(path_), before) << "a refused open";
  {
    RzvDiskPageManager m;
    OpenResult r = Open(m, path_, {"s3cret", 0});
    EXPECT_FALSE(r.read_only) << "the probe still finds the file writable";
    m.CloseDatabaseFile();
  }
  EXPECT_EQ(ModifiedNs(path_), before) << "an open without a commit";
}

TEST_F(RzvDiskPageManagerTest, DatabaseWithoutPasswordIsPlainAndOpensWithAnyPassword) {
  // An empty password with id 5 and page size 8192: the id is ignored and no encryption is set up.
  Create(path_, {"", 5}, 8192);
  const auto bytes = ReadAll(path_);
  ASSERT_EQ(bytes.size(), 380u);
  // The first 76 bytes as Create writes them: the 16-byte signature followed by the header fields;
  // entries not listed are zero by aggregate initialization.
  uint8_t expected_header[76] = {'R',  'U',  'Z',  'U',  'Z',  'U',  'V', 'E',  'D',  'A',  'T',
                                 'A',  'B',  'A',  'S',  'E',  76,   0,   0x85, 0xEB, 0x51, 0xB8,
                                 0x1E, 0x85, 0x14, 0x40, 0,    0x20, 8,   0,    0,    0,    0,
                                 0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,   0,    0,    2,    0};
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 76, expected_header));
  // The 280 bytes after the main header begin with their own size, 0x18 0x01 little-endian = 280,
  // and are otherwise zero when there is no password.
  std::vector<uint8_t> enc(bytes.begin() + 76, bytes.begin() + 356);
  std::vector<uint8_t> expected_enc(280, 0);
  expected_enc[0] = 0x18;
  expected_enc[1] = 0x01;
  EXPECT_EQ(enc, expected_enc);
  // Offset 356 holds the reserved header size, 20, which ends exactly at 376 where the next object
  // id is kept; all of it is zero in a new file.
  EXPECT_EQ(bytes[356], 20);
  EXPECT_TRUE(std::all_of(bytes.begin() + 357, bytes.end(), [](uint8_t b) { return b == 0; }));

  // Without encryption the password is not checked, so both an empty and a non-empty password open
  // the file.
  for (const char* pw : {"", "anything"}) {
    RzvDiskPageManager m;
    Open(m, path_, {pw, 0});
    EXPECT_FALSE(m.IsEncrypted());
    EXPECT_EQ(m.PageSize(), 8192);
    // The data size is the page size minus the 40-byte page header: 8192 - 40 = 8152.
    EXPECT_EQ(m.DataSize(), 8152);
  }
}

TEST_F(RzvDiskPageManagerTest, ImageInsideAnotherFileIsFound) {
  Create(path_, {"pw", 0});
  const auto image = ReadAll(path_);
  // A signature with the wrong HeaderSize is passed over, and a signature
  // across the boundary of two search windows is still found, also where
  // only its HeaderSize crosses the boundary (9983, 19967).
  for (int64_t base : {int64_t{12345}, int64_t{9990}, int64_t{20}, int64_t{9983}, int64_t{19967}}) {
    SCOPED_TRACE(base);
    // Filler bytes before the image; for a base above 40, a decoy signature is planted at offset
    // 3.
    std::vector<uint8_t> host(base, 'x');
    if (base > 40) {
      std::memcpy(&host[3], "RUZUZUVEDATABASE", 16);
      // Its HeaderSize at offset 19 is 77, not 76, so the search must reject this signature and
      // keep looking.
      host[19] = 77;
      host[20] = 0;
    }
    // The signature of the appended image starts exactly at base; with base 9983 it covers
    // 9983..9998 and its HeaderSize covers 9999..10000.
    host.insert(host.end(), image.begin(), image.end());
    const std::string hosted = dir_.File("hosted.bin");
    WriteAll(hosted, host);
    RzvDiskPageManager m;
    Open(m, hosted, {"pw", 0});
    // Every offset shifts by base: page 0 starts 380 bytes after it.
    EXPECT_EQ(m.BaseOffset(), base);
    EXPECT_EQ(m.PageOffset(0), base + 380);
    // The open leaves no lock behind, in the image or before it.
    RzvDatabaseFile other;
    other.OpenFile(hosted, kRzvAccessRead, kRzvShareReadWrite);
    // Checked from a separate handle at the start of page 0.
    EXPECT_FALSE(other.IsRegionLocked(base + 380, 0));
    EXPECT_EQ(m.GetNextObjectID(), 1);
    m.CloseDatabaseFile();
    // The stored counter equals the last id handed out, here 1, and it is written at base + 376
    // rather than at 376.
    EXPECT_EQ(LoadLE<int32_t>(&ReadAll(hosted)[base + 376]), 1);
  }
}

TEST_F(RzvDiskPageManagerTest, DamagedFilesAreRefusedAndLeftAlone) {
  Create(path_, {"pw", 0});
  const auto good = ReadAll(path_);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int32_t code;
  };
  // Truncating to 50 bytes cuts into the 76-byte main header and truncating to 200 cuts into the
  // encryption header, and each gets its own code; writing 0 at offset 34 against a page count of
  // 0 puts the last used page beyond the count.
  const Case cases[] = {
      {"no signature", [](auto& b) { std::memcpy(&b[0], "NOT A DATABASE!!", 16); }, 10470},
      {"truncated header", [](auto& b) { b.resize(50); }, 10464},
      {"truncated encryption header", [](auto& b) { b.resize(200); }, 30439},
      {"page size", [](auto& b) { StoreLE<uint16_t>(&b[26], 1000); }, 10465},
      {"zero extent", [](auto& b) { StoreLE<uint16_t>(&b[28], 0); }, 10466},
      {"cipher id", [](auto& b) { b[78] = 8; }, 10468},
      {"encryption header size", [](auto& b) { StoreLE<uint16_t>(&b[76], 279); }, 20237},
      {"reserved header size", [](auto& b) { StoreLE<uint16_t>(&b[356], 3); }, 20237},
      {"negative page count", [](auto& b) { StoreLE<int32_t>(&b[30], -6); }, 20237},
      {"last used page beyond the count", [](auto& b) { StoreLE<int32_t>(&b[34], 0); }, 20237},
      {"check block", [](auto& b) { b[100] ^= 1; }, 30445},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of the good bytes.
    auto bytes = good;
    c.damage(bytes);
    WriteAll(path_, bytes);
    RzvDiskPageManager m;
    EXPECT_EQ(CodeOf([&] { Open(m, path_, {"pw", 0}); }), c.code);
    EXPECT_FALSE(m.IsOpen());
    // A refused open must not repair or rewrite the damaged file.
    EXPECT_EQ(ReadAll(path_), bytes);
  }
  // 20000 bytes of '#' contain no signature anywhere, so the message quotes 16 bytes of what was
  // found.
  WriteAll(path_, std::vector<uint8_t>(20000, '#'));
  RzvDiskPageManager m;
  EXPECT_EQ(MessageOf([&] {
              Open(m, path_, {"", 0});
            }),
            "Invalid file format. Found signature: '################', expected: "
            "'RUZUZUVEDATABASE'");
}

TEST_F(RzvDiskPageManagerTest, RepairIsNeededAfterAnInterruptedCommitOrForOldFiles) {
  Create(path_, {"", 0});
  const auto good = ReadAll(path_);
  struct Case {
    uint8_t file_state;
    double version;
    bool needs_repair;
  };
  // File state 1 needs repair at any version shown, and version 2.5 needs it even with state 2,
  // while 2.99 with state 2 does not.
  for (const Case& c : {Case{2, 5.13, false}, Case{1, 5.13, true}, Case{2, 2.5, true},
                        Case{2, 2.99, false}, Case{1, 2.99, true}}) {
    SCOPED_TRACE(c.version);
    auto bytes = good;
    bytes[42] = c.file_state;
    // The version is a double, stored as its raw little-endian bits at offset 18.
    StoreLE<uint64_t>(&bytes[18], std::bit_cast<uint64_t>(c.version));
    WriteAll(path_, bytes);
    RzvDiskPageManager m;
    EXPECT_EQ(Open(m, path_, {"", 0}).needs_repair, c.needs_repair);
  }
}

TEST_F(RzvDiskPageManagerTest, NextObjectIdCountsOnlyWhenTheFileIsWritable) {
  Create(path_, {"pw", 2});
  {
    RzvDiskPageManager m;
    Open(m, path_, {"pw", 0});
    // Ids start at 1 in a new file; a writable open stores the last id handed out, so 2 is on disk
    // after the close.
    EXPECT_EQ(m.GetNextObjectID(), 1);
    EXPECT_EQ(m.GetNextObjectID(), 2);
  }
  const auto bytes = ReadAll(path_);
  EXPECT_EQ(LoadLE<int32_t>(&bytes[376]), 2);

  auto check_read_only = [&](bool ask_read_only) {
    RzvDiskPageManager m;
    // Multi-user is requested; the check below requires it to come back false whenever read-only
    // was not asked for and the open fell back to it.
    OpenResult r = Open(m, path_, {"pw", 0}, ask_read_only, /*multi_user=*/true);
    EXPECT_TRUE(r.read_only);
    EXPECT_FALSE(r.multi_user && !ask_read_only);
    // Read-only ids start after the stored 2 and stay within 10000 values of 3.
    for (int i = 0; i < 20; ++i) {
      int32_t id = m.GetNextObjectID();
      EXPECT_GE(id, 3);
      EXPECT_LE(id, 3 + 9999);
    }
    // Every header write is refused with 10462 while the file is read-only.
    EXPECT_EQ(CodeOf([&] { m.WriteHeader(); }), 10462);
  };
  check_read_only(true);
  // A file without write permission falls back to read-only by itself.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  check_read_only(false);
  // Neither read-only open changed the file, so the counter on disk is still 2.
  EXPECT_EQ(ReadAll(path_), bytes);
}

TEST_F(RzvDiskPageManagerTest, HeaderLockNestsAndOnlyTheOutermostTouchesTheFile) {
  Create(path_, {"", 0});
  RzvDiskPageManager m;
  Open(m, path_, {"", 0}, false, true);
  RzvDatabaseFile other;
  other.OpenFile(path_, kRzvAccessReadWrite, kRzvShareReadWrite);
  // 20213 is the error code LockHeader throws when it cannot take the lock.
  m.LockHeader(20213);
  m.LockHeader(20213);
  EXPECT_EQ(m.HeaderLockDepth(), 2);
  // Byte 360 is the header lock, and a second handle on the same file can see it.
  EXPECT_TRUE(other.IsByteLocked(360));
  EXPECT_EQ(m.GetTotalPageCount(), 0);  // nests inside the held lock
  m.UnlockHeader();
  // The byte is still held after the inner unlock; only returning to depth 0 releases it.
  EXPECT_TRUE(other.IsByteLocked(360));
  m.UnlockHeader();
  EXPECT_FALSE(other.IsByteLocked(360));
  EXPECT_EQ(m.HeaderLockDepth(), 0);
}

TEST_F(RzvDiskPageManagerTest, LocksHeldElsewhereTimeOut) {
  Create(path_, {"", 0});
  RzvDiskPageManager m;
  m.SetLockRetry(kShortRetry);
  Open(m, path_, {"", 0}, false, true);
  RzvDatabaseFile other;
  other.OpenFile(path_, kRzvAccessReadWrite, kRzvShareReadWrite);
  struct Case {
    int64_t byte;
    std::function<void()> call;
    std::function<void()> undo;
    int32_t code;
    const char* message;
  };
  // Byte 360 guards the header, 359 the tables and 376 the next object id; GetTotalPageCount takes
  // the header byte but reports its own code, 20236.
  const Case cases[] = {
      {360, [&] { m.LockHeader(20213); }, [&] { m.UnlockHeader(); }, 20213, "Database is locked"},
      {360, [&] { m.GetTotalPageCount(); }, [] {}, 20236, "Database is locked"},
      {359, [&] { m.LockTables(); }, [&] { m.UnlockTables(); }, 20210,
       "Database tables are locked"},
      {376, [&] { m.GetNextObjectID(); }, [] {}, 30401,
       "Cannot get NextObjectID. File area is Locked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The second handle holds the byte, so the manager's retries run out.
    ASSERT_TRUE(other.LockByte(1, c.byte));
    EXPECT_EQ(CodeOf(c.call), c.code);
    EXPECT_EQ(MessageOf(c.call), c.message);
    ASSERT_TRUE(other.UnlockByte(1, c.byte));
    // Once the byte is released, the same call succeeds with code 0.
    EXPECT_EQ(CodeOf(c.call), 0);
    // Releases whatever the successful call took, so the next case starts with nothing locked.
    c.undo();
    EXPECT_FALSE(other.IsByteLocked(c.byte));
  }
  // Unlocking tables that are not locked is an error, 20211.
  EXPECT_EQ(CodeOf([&] { m.UnlockTables(); }), 20211);

  ASSERT_TRUE(other.LockByte(1, 360));
  RzvDiskPageManager second;
  second.SetLockRetry(kShortRetry);
  // A multi-user open fails with 20230 while the other handle holds byte 360.
  EXPECT_EQ(CodeOf([&] { Open(second, path_, {"", 0}, false, true); }), 20230);
  EXPECT_FALSE(second.IsOpen());
}

TEST_F(RzvDiskPageManagerTest, OpenModesKeepOtherOpenersOutOrReadOnly) {
  Create(path_, {"", 0});
  {
    RzvDiskPageManager exclusive;
    OpenResult r = Open(exclusive, path_, {"", 0}, false, true, /*exclusive=*/true);
    // An exclusive open clears multi_user even though multi-user was requested.
    EXPECT_FALSE(r.multi_user);
    EXPECT_TRUE(exclusive.IsExclusive());
    RzvDiskPageManager other;
    // Any other open is refused with 30364 while the exclusive manager holds the file.
    EXPECT_EQ(CodeOf([&] { Open(other, path_, {"", 0}); }), 30364);
  }
  RzvDiskPageManager single;
  Open(single, path_, {"", 0});
  // A second single-user opener cannot have the file to itself: read-only.
  RzvDiskPageManager second;
  EXPECT_TRUE(Open(second, path_, {"", 0}).read_only);
  // A multi-user opener shares it for writing.
  RzvDiskPageManager shared;
  EXPECT_FALSE(Open(shared, path_, {"", 0}, false, true).read_only);
}

TEST_F(RzvDiskPageManagerTest, PageRegionsStayInsideTheirPage) {
  Create(path_, {"", 0}, 1024);
  RzvDiskPageManager m;
  Open(m, path_, {"", 0});
  // Three pages of 1024 bytes after the header, pages 0..2, so page 3 is beyond the file.
  m.File().SetSize(380 + 3 * 1024);
  const char text[] = "region";
  // Offset 1018 plus 6 bytes ends exactly at 1024, the last region that fits.
  m.WritePageRegion(text, 2, 6, 1018);
  char back[6];
  m.ReadPageRegion(back, 2, 6, 1018);
  EXPECT_EQ(std::memcmp(back, text, 6), 0);
  EXPECT_EQ(std::memcmp(&ReadAll(path_)[380 + 2 * 1024 + 1018], text, 6), 0);

  // 1019 + 6 = 1025 overruns the page, and the message reports that end offset.
  EXPECT_EQ(MessageOf([&] { m.ReadPageRegion(back, 2, 6, 1019); }),
            "Error - invalid page offset = 1025, page size = 1024");
  EXPECT_EQ(CodeOf([&] { m.ReadPageRegion(back, 2, 6, 1019); }), 10476);
  EXPECT_EQ(CodeOf([&] { m.WritePageRegion(back, 2, 6, 1019); }), 10477);
  // A negative length is refused in the same way as an overrun.
  EXPECT_EQ(CodeOf([&] { m.WritePageRegion(back, 2, -1, 0); }), 10477);
  EXPECT_EQ(MessageOf([&] { m.ReadPageRegion(back, -1, 1, 0); }), "Invalid PageNo = -1");
  EXPECT_EQ(CodeOf([&] { m.WritePageRegion(back, -1, 1, 0); }), 10471);
  EXPECT_EQ(CodeOf([&] { m.ReadPageRegion(back, 3, 1, 0); }), 10474);  // beyond the file
}

TEST_F(RzvDiskPageManagerTest, TruncateDropsPagesFromTheEnd) {
  Create(path_, {"", 0}, 1024);
  RzvDiskPageManager m;
  Open(m, path_, {"", 0});
  m.File().SetSize(380 + 6 * 1024);
  // The header is edited in memory and then written: 6 pages, last used page 1.
  m.MutableHeader().total_page_count = 6;
  m.MutableHeader().last_used_page_no = 1;
  m.WriteHeader();
  // Truncate(2) drops two pages from the end: 6 - 2 = 4 pages, a file of 380 + 4 * 1024 bytes.
  m.Truncate(2);
  EXPECT_EQ(m.GetTotalPageCount(), 4);
  EXPECT_EQ(ReadAll(path_).size(), 380u + 4 * 1024);
  // Pages up to LastUsedPageNo stay.
  m.Truncate(5);
  // Dropping 5 of 4 pages would go below page 1, so the count stops at last used + 1 = 2.
  EXPECT_EQ(m.GetTotalPageCount(), 2);
  EXPECT_EQ(ReadAll(path_).size(), 380u + 2 * 1024);
}

// A header claiming more pages than the file holds: a writable open lowers
// it to the file when that is what a crash between a shrink's cut and its
// header write leaves (here: a real Truncate killed at its header write),
// and refuses it otherwise; a read-only open takes it as it is.
TEST_F(RzvDiskPageManagerTest, HeaderClaimingMorePagesThanTheFileHoldsAtOpen) {
  Create(path_, {"", 0}, 1024);
  {
    RzvDiskPageManager m;
    Open(m, path_, {"", 0});
    // Commits ten record pages so the file has real content before its header is altered.
    for (int i = 0; i < 10; ++i) m.PutPage(m.AddPage(0, RzvPageType::kTableRecord));
    m.ApplyChanges(0);
    m.CloseDatabaseFile();
  }
  const std::vector<uint8_t> grown = ReadAll(path_);
  // The page count, read from offset 30 of the grown file.
  const int32_t total = LoadLE<int32_t>(&grown[30]);
  {
    // Eight free pages more at the end, then Truncate cuts them off and is
    // killed between the cut (ftruncate) and the header write.
    RzvDiskPageManager m;
    Open(m, path_, {"", 0});
    // Eight more free pages, added both to the file and to the header's count.
    m.File().SetSize(380 + (total + 8) * 1024);
    m.MutableHeader().total_page_count = total + 8;
    m.WriteHeader();
    // The kill happens in a child process, so the parent survives to inspect what the interrupted
    // Truncate left behind.
    pid_t child = fork();
    if (child == 0) {
      testing::RunCutAt(2, testing::Cut::kKill, [&] { m.Truncate(8); });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must die by a signal; a normal exit would mean the cut point was never reached.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  const std::vector<uint8_t> cut = ReadAll(path_);
  // The number of whole pages actually present after the cut.
  const int64_t in_file = (static_cast<int64_t>(cut.size()) - 380) / 1024;
  ASSERT_LT(in_file, LoadLE<int32_t>(&cut[30])) << "the header still claims the cut pages";
  {
    RzvDiskPageManager m;
    Open(m, path_, {"", 0}, /*read_only=*/true);
    // A read-only open takes the header's larger count as it is.
    EXPECT_EQ(m.GetTotalPageCount(), LoadLE<int32_t>(&cut[30]));
  }
  {
    RzvDiskPageManager m;
    Open(m, path_, {"", 0});
    // A writable open lowers the count to the pages present, and the last used page falls inside
    // that count.
    EXPECT_EQ(m.GetTotalPageCount(), in_file);
    EXPECT_LT(m.Header().last_used_page_no, in_file);
    // A further commit shows that the corrected file is usable.
    m.PutPage(m.AddPage(0, RzvPageType::kTableRecord));
    m.ApplyChanges(0);
  }
  // Not that state: a page past the end marked in use, or a part page.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"used page past the end",
       [&](auto& b) {
         // The page count claims in_file + 4 pages, and the PFS data area at 380 + 40, one bit per
         // page, marks page in_file + 2 as in use.
         StoreLE<int32_t>(&b[30], static_cast<int32_t>(in_file) + 4);
         b[380 + 40 + static_cast<size_t>(in_file + 2) / 8] |=
             static_cast<uint8_t>(1u << ((in_file + 2) % 8));
       }},
      {"part page",
       [&](auto& b) {
         StoreLE<int32_t>(&b[30], static_cast<int32_t>(in_file) + 1);
         // 100 extra bytes leave part of a page after the last whole one, while the count claims
         // one page more than the file holds.
         b.resize(b.size() + 100);
       }},
  };
  const std::vector<uint8_t> good = ReadAll(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteAll(path_, bytes);
    RzvDiskPageManager m;
    // A writable open refuses both cases with 30455 and leaves the bytes alone; a read-only open
    // still succeeds.
    EXPECT_EQ(CodeOf([&] { Open(m, path_, {"", 0}); }), 30455);
    EXPECT_FALSE(m.IsOpen());
    EXPECT_EQ(ReadAll(path_), bytes);
    EXPECT_NO_THROW(Open(m, path_, {"", 0}, /*read_only=*/true));
  }
}

TEST_F(RzvDiskPageManagerTest, WrongCallsAndArgumentsAreRefusedBeforeTouchingTheFile) {
  WriteAll(path_, {1, 2, 3});
  struct Case {
    int32_t page_size, extent;
    RzvPassword pw;
    int32_t code;
  };
  // Each case fails exactly one check, so the codes tell which: 10465 for page size, 10466 for
  // extent, 10467 for a cipher id given with a password.
  const Case cases[] = {
      {512, 8, {"", 0}, 10465},    {1000, 8, {"", 0}, 10465},     {65536, 8, {"", 0}, 10465},
      {0, 8, {"", 0}, 10465},      {4096, 0, {"", 0}, 10466},     {4096, 5000, {"", 0}, 10466},
      {4096, 8, {"pw", 8}, 10467}, {4096, 8, {"pw", 255}, 10467},
  };
  for (const auto& c : cases) {
    RzvDiskPageManager m;
    EXPECT_EQ(CodeOf([&] { m.CreateDatabaseFile(path_, c.pw, c.extent, c.page_size); }), c.code)
        << c.page_size << " " << c.extent;
    EXPECT_FALSE(m.IsOpen());
  }
  // The three-byte file is unchanged after every refusal.
  EXPECT_EQ(ReadAll(path_), std::vector<uint8_t>({1, 2, 3}));
  // An unknown id without a password means no encryption at all.
  Create(path_, {"", 200});

  RzvDiskPageManager m;
  // On a closed manager each call reports that the file is not open, each with its own code.
  EXPECT_EQ(MessageOf([&] { m.ReadHeader(); }), "Error - database file is not opened.");
  EXPECT_EQ(CodeOf([&] { m.WriteHeader(); }), 10460);
  EXPECT_EQ(CodeOf([&] { m.ReadEncryptionHeader(); }), 30436);
  EXPECT_EQ(CodeOf([&] { m.GetNextObjectID(); }), 30399);
  Open(m, path_, {"", 0});
  EXPECT_EQ(MessageOf([&] {
              // A second open on an already open manager names the path in its message.
              Open(m, path_, {"", 0});
            }),
            "Error - database file " + path_ + " is in use.");
  // Creating a file while one is open is refused with 10461.
  EXPECT_EQ(CodeOf([&] { m.CreateDatabaseFile(path_, {"", 0}); }), 10461);
}

}  // namespace
}  // namespace rzv
