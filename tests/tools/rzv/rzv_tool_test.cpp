/*
 * Drives the rzv binary end to end: each test runs it through the shell with stdout and stderr
 * captured to files, then checks the exit code and the exact text. Some tests first build or
 * damage a database directly, through the page manager and system files or by patching bytes of
 * the file image. Those patches assume 380 bytes before page 0, then 4096-byte pages that each
 * have a 40-byte page header and 4056 data bytes. Fork and a cut hook produce a commit killed
 * midway, so the journal handling of info, check and recover can be tested.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "storage/db_test_files.h"
#include "storage/decompression_bomb.h"
#include "storage/file_cut_hook.h"

namespace rzv {
namespace {

using ::rzv::testing::ReadAll;
using ::rzv::testing::ScratchDir;
using ::rzv::testing::WriteAll;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Result of one tool run; exit_code is -1 when the process did not exit normally, for instance
// when a signal killed it.
struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RzvToolTest : public ::testing::Test {
 protected:
  // Runs the tool with a shell-quoted argument string.
  ToolRun Run(const std::string& args) {
    // Both files are overwritten by every run, so a ToolRun holds only its own output.
    const std::string out = dir_.File("out.txt"), err = dir_.File("err.txt");
    // args goes into the shell command unquoted, so callers quote values with spaces themselves,
    // as in --password 'p w'.
    const std::string cmd = std::string(RZV_TOOL_PATH) + " " + args + " >" + out + " 2>" + err;
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  ScratchDir dir_;
  // Each test gets a fresh scratch directory; db_ names t.rzv inside it, and the file does not
  // exist until a test runs create.
  std::string db_ = dir_.File("t.rzv");
};

TEST_F(RzvToolTest, CreateThenInfoShowsTheHeader) {
  ToolRun created = Run("create " + db_);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  // 380 bytes before page 0 plus six pages of 4096 bytes gives 24956 bytes.
  EXPECT_EQ(ReadAll(db_).size(), 380u + 6 * 4096);
  ToolRun info = Run("info " + db_);
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_THAT(info.out,
              AllOf(HasSubstr("Signature: RUZUZUVEDATABASE\n"), HasSubstr("Version: 5.13\n"),
                    HasSubstr("PageSize: 4096\n"), HasSubstr("ExtentPageCount: 8\n"),
                    HasSubstr("TotalPageCount: 6\n"), HasSubstr("LastUsedPageNo: 4\n"),
                    HasSubstr("ChangeCounter: 1\n"), HasSubstr("FileState: 2 (consistent)\n"),
                    HasSubstr("Encrypted: 0 (no)\n"), HasSubstr("Password: not needed\n"),
                    HasSubstr("NeedsRepair: no\n"), HasSubstr("MaxConnections: 500\n"),
                    HasSubstr("Tables: 0\n")));
}

TEST_F(RzvToolTest, InfoListsTheTables) {
  ASSERT_EQ(Run("create " + db_ + " --password pw --max-connections 7").exit_code, 0);
  {
    RzvDiskPageManager m(10);
    bool multi_user = false, needs_repair = false, read_only = false;
    // The file is open for writing in this process, so the tool runs only after the enclosing
    // scope has destroyed the manager.
    m.OpenDatabaseFile(db_, {"pw", 0}, multi_user, false, needs_repair, read_only);
    RzvDatabaseSystemFiles files(m);
    files.Open();
    for (const char* name : {"GND", "adminlc"}) {
      RzvTableListEntry entry;
      entry.name = name;
      entry.table_id = m.GetNextObjectID();
      // With ids 1 and 2 from GetNextObjectID, this gives metadata pages 11 and 12, as the
      // expected output below shows.
      entry.metadata_page_no = 10 + entry.table_id;
      files.TableList().Add(kSystemSessionId, entry);
    }
    // Without ApplyChanges the two entries would never reach the file the tool reads.
    m.ApplyChanges(kSystemSessionId);
  }
  ToolRun info = Run("info " + db_ + " --password pw");
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("MaxConnections: 7\nTables: 2\n"
                                  "Table: GND id=1 metadata=11 most-updated=-1 locks=-1\n"
                                  "Table: adminlc id=2 metadata=12 most-updated=-1 locks=-1\n"));
}

TEST_F(RzvToolTest, InfoTellsWhetherThePasswordFits) {
  ASSERT_EQ(Run("create " + db_ + " --password 'p w' --cipher 4 --page-size 8192").exit_code, 0);
  // Kept to show at the end that neither info nor pages writes to the file, whatever password it
  // gets.
  const auto bytes = ReadAll(db_);
  ToolRun right = Run("info " + db_ + " --password 'p w'");
  EXPECT_EQ(right.exit_code, 0);
  EXPECT_THAT(right.out,
              AllOf(HasSubstr("PageSize: 8192\n"), HasSubstr("Encrypted: 255 (yes)\n"),
                    HasSubstr("CryptoAlgorithm: 4 (Blowfish)\n"), HasSubstr("Password: fits\n")));
  // A wrong password and no password at all: info still exits 0 but stops before anything stored
  // in pages, while pages fails with the engine's password error and exits 1.
  for (const char* wrong : {" --password pw", ""}) {
    ToolRun r = Run("info " + db_ + wrong);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("Password: does not fit\n"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("MaxConnections")));
    ToolRun pages = Run("pages " + db_ + wrong);
    EXPECT_EQ(pages.exit_code, 1);
    EXPECT_THAT(pages.err,
                HasSubstr("Cannot open database because incorrect password - Native error: 30445"));
  }
  EXPECT_EQ(ReadAll(db_), bytes);
}

// Every page in use reads back: system pages and the sessions file plain,
// the rest decrypting to its DataCrc; and the pages in use are exactly the
// free-space maps, the directory, the sessions file and the table list.
TEST_F(RzvToolTest, NewDatabasesOfEveryCipherReadPageByPage) {
  // id -1 creates an unencrypted file; 0 to 7 pass that cipher id with a password, so id 3 gives
  // --password 'pass 3' --cipher 3.
  for (int id = -1; id <= 7; ++id) {
    SCOPED_TRACE(id);
    const std::string pw = id < 0 ? "" : " --password 'pass " + std::to_string(id) + "'";
    const std::string cipher = id < 0 ? "" : " --cipher " + std::to_string(id);
    const std::string enc = id < 0 ? "plain" : "encrypted";
    // 5000 connections take two pages of 4056 bytes.
    ToolRun created = Run("create " + db_ + pw + cipher + " --max-connections 5000");
    ASSERT_EQ(created.exit_code, 0) << created.err;
    ToolRun pages = Run("pages " + db_ + pw);
    ASSERT_EQ(pages.exit_code, 0) << pages.err;

    std::vector<std::string> rows;
    std::istringstream lines(pages.out);
    std::string line;
    std::getline(lines, line);  // column titles
    // Reading stops at the summary line, which stays in line for the check after the loop.
    while (std::getline(lines, line) && line.rfind("Pages:", 0) != 0) {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
      // Seven tab-separated columns: PageNo, Type, NextPageNo, OwnerTableId, PageVersion, Storage,
      // Check.
      ASSERT_EQ(cells.size(), 7u) << line;
      if (cells[5] != "system") cells[4] = "#";  // PageVersion starts random
      std::string row = cells[0];
      for (size_t i = 1; i < cells.size(); ++i) row += "\t" + cells[i];
      rows.push_back(row);
    }
    // Page 3 links to page 4 through NextPageNo because the sessions file spans both, which pushes
    // the table list to page 5.
    const std::vector<std::string> expected = {
        "0\tPFS Page\t-1\t-1\t0\tsystem\tok",
        "1\tEAM Page\t-1\t-1\t0\tsystem\tok",
        "2\tFileSystemDirectory Page\t-1\t-1\t#\t" + enc + "\tok",
        "3\tActiveSessionList Page\t4\t-1\t#\tplain\tok",
        "4\tActiveSessionList Page\t-1\t-1\t#\tplain\tok",
        "5\tTableList Page\t-1\t-1\t#\t" + enc + "\tok",
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(line, "Pages: 6, in use: 6");
    EXPECT_THAT(Run("info " + db_ + pw).out, HasSubstr("MaxConnections: 5000\n"));
  }
}

// A table-list page (page 4 of a new file) replaced by someone without the
// key: plain content stamped with crypto id 255 and its own DataCrc, or a
// bzip2 bomb declared as one 272-byte entry. Neither is trusted, and the bomb
// fails at once.
TEST_F(RzvToolTest, PlantedTableListPagesAreRefused) {
  // Each plant carries the password the file is created with, the Check column expected for page 4
  // and the line info must print about the system files.
  struct Plant {
    const char* what;
    std::string password;
    std::string pages_check;
    std::string info_error;
  } plants[] = {
      {"plain page in an encrypted file", " --password pw",
       "Decrypt page error. Check CRC failed. PageNo: 4 - Native error: 30446",
       "SystemFiles: unreadable: Decrypt page error. Check CRC failed. PageNo: 4 - Native error: "
       "30446\n"},
      {"decompression bomb", "", "ok",
       "SystemFiles: unreadable: Table file decompression error. Probably table is corrupted - "
       "Native error: 20189\n"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    ASSERT_EQ(Run("create " + db_ + plant.password).exit_code, 0);
    auto bytes = ReadAll(db_);
    // Page 4 starts after the 380 leading bytes and four pages of 4096; its data area follows the
    // 40-byte page header.
    uint8_t* page = bytes.data() + 380 + 4 * 4096;
    uint8_t* data = page + 40;
    // The whole 4056-byte data area is cleared so nothing of the real table list survives.
    std::fill(data, data + 4056, uint8_t{0});
    data[0] = 10;  // internal-file header
    // Bytes 5 to 8 hold 272, the size both plants declare.
    StoreLE<int32_t>(data + 5, 272);
    if (plant.password.empty()) {
      const std::vector<uint8_t> bomb = ::rzv::testing::Bzip2Bomb();
      // Bytes 1 to 4 take the bomb's own length rather than 272.
      StoreLE<int32_t>(data + 1, static_cast<int32_t>(bomb.size()));
      data[9] = 2;  // BZIP
      std::copy(bomb.begin(), bomb.end(), data + 10);
    } else {
      StoreLE<int32_t>(data + 1, 272);
      data[10] = 4;
      std::memcpy(data + 11, "EVIL", 4);
      // With the DataCrc recomputed over the planted data and the crypto id set to 255, the page
      // header and CRC look consistent; the test still expects the CRC check to fail once the page
      // goes through decryption.
      StoreLE<uint32_t>(page + 14, RzvCrc32(data, 4056));
      page[20] = 255;
    }
    WriteAll(db_, bytes);

    ToolRun pages = Run("pages " + db_ + plant.password);
    // pages exits 0 even when a page fails its check; the failure shows only in the Check column.
    EXPECT_EQ(pages.exit_code, 0) << pages.err;
    EXPECT_THAT(pages.out, HasSubstr("\t" + plant.pages_check + "\n"));
    ToolRun info = Run("info " + db_ + plant.password);
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr(plant.info_error));
    // The planted text must never reach the output.
    EXPECT_THAT(info.out, ::testing::Not(HasSubstr("EVIL")));
  }
}

// The page walk ends at the file's end, whatever TotalPageCount claims; a
// file longer than its count is listed up to the count.
TEST_F(RzvToolTest, PagesWalksNoFurtherThanTheFileHolds) {
  // claimed overwrites TotalPageCount; appended bytes of 0xEE are added after the last page.
  struct Case {
    int32_t page_size;
    int32_t claimed;
    size_t appended;
    std::string summary;
  } cases[] = {
      {4096, INT32_MAX, 0,
       "Pages: 2147483647, in use: 5\nTotalPageCount 2147483647 exceeds the 6 pages the file "
       "holds; pages from 6 on are not listed\n"},
      {32768, INT32_MAX - 1, 0,
       "Pages: 2147483646, in use: 5\nTotalPageCount 2147483646 exceeds the 6 pages the file "
       "holds; pages from 6 on are not listed\n"},
      {1024, 7, 1000,
       "Pages: 7, in use: 5\nTotalPageCount 7 exceeds the 6 pages the file holds; pages from 6 "
       "on are not listed\n"},
      {4096, 6, 5000, "Pages: 6, in use: 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page_size) + " " + std::to_string(c.claimed));
    ASSERT_EQ(Run("create " + db_ + " --page-size " + std::to_string(c.page_size)).exit_code, 0);
    auto bytes = ReadAll(db_);
    StoreLE<int32_t>(bytes.data() + 30, c.claimed);  // TotalPageCount
    // 1000 bytes at page size 1024 make no whole page, so the file still holds 6 pages against a
    // claim of 7; 5000 bytes at 4096 make a seventh whole page, but the claim of 6 bounds the walk
    // and no warning is printed.
    bytes.resize(bytes.size() + c.appended, 0xEE);
    WriteAll(db_, bytes);
    ToolRun pages = Run("pages " + db_);
    EXPECT_EQ(pages.exit_code, 0) << pages.err;
    EXPECT_THAT(pages.out, HasSubstr("\n4\tTableList Page\t"));
    // Page 5 exists in every case but is free, so it is never listed.
    EXPECT_THAT(pages.out, ::testing::Not(HasSubstr("\n5\t")));
    // The last page row is the table list's, and the summary follows it directly.
    EXPECT_THAT(pages.out, ::testing::EndsWith("\tok\n" + c.summary));
  }
}

TEST_F(RzvToolTest, ErrorsCarryTheEngineMessageAndUsageErrorsExitTwo) {
  WriteAll(dir_.File("junk.bin"), std::vector<uint8_t>(200, 'j'));
  struct Case {
    std::string args;
    int exit_code;
    std::string err;
  };
  // Exit code 1 cases carry the engine's message; exit code 2 cases fail argument parsing before
  // any file is opened.
  const Case cases[] = {
      {"create " + db_ + " --page-size 1000", 1,
       "Invalid page size = 1000. The page size must be a power of two from 1024 to 32768 - "
       "Native error: 10465"},
      {"create " + db_ + " --password x --cipher 9", 1,
       "Unknown crypto algorithm id = 9 - Native error: 10467"},
      {"create " + db_ + " --max-connections 0", 1,
       "Invalid maximum number of connections = 0. It must be from 1 to 100000 - Native error: "
       "10479"},
      {"info " + dir_.File("none.rzv"), 1, "Native error: 30364"},
      {"info " + dir_.File("junk.bin"), 1,
       "Invalid file format. Found signature: 'jjjjjjjjjjjjjjjj', expected: 'RUZUZUVEDATABASE' - "
       "Native error: 10470"},
      {"", 2, "usage: rzv"},
      {"frobnicate " + db_, 2, "unknown command"},
      {"create", 2, "FILE is missing"},
      {"create " + db_ + " --cipher seven", 2, "--cipher needs a whole number"},
      {"info " + db_ + " --page-size 1024", 2, "unknown option --page-size"},
      {"info " + db_ + " --password", 2, "needs a value"},
  };
  // A refused create leaves an existing file of that name alone.
  WriteAll(db_, {'k', 'e', 'e', 'p'});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_THAT(r.err, HasSubstr(c.err));
    // Every usage error also prints the full usage text, whose first line starts with usage: rzv
    // create FILE.
    if (c.exit_code == 2) {
      EXPECT_THAT(r.err, HasSubstr("usage: rzv create FILE"));
    }
  }
  // None of the refused creates replaced the four-byte file.
  EXPECT_EQ(ReadAll(db_), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));

  // A header the engine refuses is still shown before the error.
  ASSERT_EQ(Run("create " + db_).exit_code, 0);
  auto bytes = ReadAll(db_);
  // 1000 is 0x03E8, stored low byte first at offset 26.
  bytes[26] = 0xE8;  // PageSize 1000
  bytes[27] = 0x03;
  WriteAll(db_, bytes);
  // info prints the header before it rethrows the open's error, so stdout has the page size and
  // stderr has the refusal.
  ToolRun r = Run("info " + db_);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("PageSize: 1000\n"));
  EXPECT_THAT(r.err, HasSubstr("Invalid page size = 1000"));
}

TEST_F(RzvToolTest, InfoReportsAHotJournalAndRecoverRollsItBack) {
  ASSERT_EQ(Run("create " + db_ + " --password pw --synchronous full").exit_code, 0);
  EXPECT_THAT(Run("info " + db_ + " --password pw").out, HasSubstr("Journal: none\n"));
  // The crash happens in a child process, so the test process survives the kill and can inspect
  // the file afterwards.
  pid_t child = fork();
  if (child == 0) {
    RzvDiskPageManager m;
    bool multi_user = false, needs_repair = false, read_only = false;
    m.OpenDatabaseFile(db_, {"pw", 0}, multi_user, false, needs_repair, read_only);
    // One new table-record page gives the commit something to journal.
    RzvPage* p = m.AddPage(0, RzvPageType::kTableRecord);
    m.PutPage(p);
    // Killed at its fifth operation: after the flush of the session journal
    // (which lists the page), the journal, its flush and the first header
    // write.
    ::rzv::testing::RunCutAt(5, ::rzv::testing::Cut::kKill, [&] { m.ApplyChanges(0); });
    // _exit skips the child's static destructors and exit handlers; reaching it means the cut did
    // not kill, and the parent's WIFSIGNALED check then fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  ToolRun hot = Run("info " + db_ + " --password pw");
  EXPECT_THAT(hot.out, AllOf(HasSubstr("FileState: 1 (in commit)\n"),
                             HasSubstr("Journal: hot (an interrupted commit; rzv recover rolls it "
                                       "back)\n")));
  // A wrong password must refuse recovery and leave the journal hot, as the next info confirms.
  ToolRun wrong = Run("recover " + db_ + " --password nope");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_THAT(Run("info " + db_ + " --password pw").out, HasSubstr("Journal: hot"));

  // rzv check rolls a copy back before it checks it; a read-only copy with
  // a hot journal is refused rather than checked.
  const std::string copy = dir_.File("copy.rzv");
  const std::string journal = RzvDiskPageManager::JournalPathFor(db_);
  const std::string copy_journal = RzvDiskPageManager::JournalPathFor(copy);
  // The copy gets its own journal under the name the engine derives for it, so check finds the
  // copy hot too.
  WriteAll(copy, ReadAll(db_));
  WriteAll(copy_journal, ReadAll(journal));
  ::chmod(copy.c_str(), 0444);
  ToolRun refused = Run("check " + copy + " --password pw");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("it holds an interrupted commit that must be rolled back "
                                     "first, and the file is read-only - Native error: 30453"));
  // The refused check left the copy's journal exactly as it was.
  EXPECT_EQ(ReadAll(copy_journal), ReadAll(journal));
  ::chmod(copy.c_str(), 0644);
  ToolRun checked = Run("check " + copy + " --password pw");
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out, "Rolled back an interrupted commit before the check\nok\n");
  // The first check rolled the journal back, so a second check has nothing to roll back and prints
  // only ok.
  EXPECT_EQ(Run("check " + copy + " --password pw").out, "ok\n");

  ToolRun recovered = Run("recover " + db_ + " --password pw");
  EXPECT_EQ(recovered.exit_code, 0) << recovered.err;
  EXPECT_EQ(recovered.out, "Rolled back an interrupted commit\nNeedsRepair: no\n");
  EXPECT_THAT(Run("info " + db_ + " --password pw").out,
              AllOf(HasSubstr("FileState: 2 (consistent)\n"), HasSubstr("Journal: none\n")));
  // Once rolled back, recover finds no hot journal and still reports the repair flag.
  EXPECT_EQ(Run("recover " + db_ + " --password pw").out,
            "No interrupted commit to roll back\nNeedsRepair: no\n");
  // An unknown --synchronous value is a usage error, raised before the file is opened.
  EXPECT_EQ(Run("recover " + db_ + " --synchronous sometimes").exit_code, 2);
}

}  // namespace
}  // namespace rzv
