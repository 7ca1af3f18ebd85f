/*
 * Checks the file-backed stream against real files in a scratch directory. Create truncates a file
 * and open keeps its content. Reads past the end count short, writes past the end leave zero gaps,
 * and SetSize pulls a position back inside the new end. Operating-system failures raise coded
 * errors instead of returning a count, and open and create errors carry the file name. Temporary
 * files never show up by name in their directory.
 */
#include "engine/storage/streams/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rzv_test_support.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using ::rzv::testing::ReadAll;
using ::rzv::testing::ScratchDir;
using ::rzv::testing::WriteAll;
using Bytes = std::vector<uint8_t>;

TEST(RzvFileStreamTest, CreateReplacesTheFileAndOpenKeepsItsContent) {
  ScratchDir dir;
  const std::string name = dir.File("a.bin");
  // A 50-byte file is there first, so Size() of 0 after create shows that create truncated it.
  WriteAll(name, Bytes(50, 9));
  {
    RzvFileStream s(name, kRzvFileStreamCreate);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Write("abcdef", 6), 6);
    // 102400 is the block size a newly created file stream reports.
    EXPECT_EQ(s.BlockSize(), 102400);
  }
  RzvFileStream s(name, kRzvFileStreamOpenReadWrite | 0x40);  // share bits are ignored
  EXPECT_EQ(s.Size(), 6);
  char buf[8] = {};
  // Of the 6 stored bytes, 4 remain after position 2, so a read asking for 8 returns 4 and the
  // next read returns 0 rather than raising.
  EXPECT_EQ(s.Seek(2, kRzvSeekFromStart), 2);
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(s.Read(buf, 8), 0);
}

// Writing at 10 when the file holds 2 bytes leaves bytes 2 to 9 as zeros, giving 11 bytes in all.
// The file is read from disk while the stream is still open, so the write must already have
// reached it.
TEST(RzvFileStreamTest, WritePastTheEndReadsAsZerosAndSetSizeClampsThePosition) {
  ScratchDir dir;
  RzvFileStream s(dir.File("b.bin"), kRzvFileStreamCreate);
  s.Write("xy", 2);
  s.Seek(10, kRzvSeekFromStart);
  s.Write("z", 1);
  Bytes expected = {'x', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 'z'};
  EXPECT_EQ(ReadAll(dir.File("b.bin")), expected);
  s.Seek(3, kRzvSeekFromStart);
  // Position 3 is inside 5 bytes and stays; SetSize(2) then moves it to the new end.
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 3);  // still inside: kept
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);  // past the new end: moved there
  EXPECT_EQ(s.Size(), 2);
}

TEST(RzvFileStreamTest, OperatingSystemFailuresRaiseInsteadOfCountingZero) {
  ScratchDir dir;
  const std::string name = dir.File("c.bin");
  WriteAll(name, Bytes{1, 2, 3});
  {
    RzvFileStream read_only(name, kRzvFileStreamOpenRead);
    // Write on a read-only stream and SetSize on it each raise their own code instead of returning
    // 0.
    EXPECT_EQ(testing::CodeOf([&] { read_only.Write("q", 1); }), 10150);
    EXPECT_EQ(testing::CodeOf([&] { read_only.SetSize(0); }), 10151);
  }
  // The refused write and truncate left the 3 bytes untouched.
  EXPECT_EQ(ReadAll(name), (Bytes{1, 2, 3}));
  RzvFileStream write_only(name, kRzvFileStreamOpenWrite);
  uint8_t b = 0;
  // A read on a write-only stream raises rather than counting zero bytes.
  EXPECT_EQ(testing::CodeOf([&] { write_only.Read(&b, 1); }), 10145);
}

TEST(RzvFileStreamTest, OpenAndCreateFailuresNameTheFile) {
  ScratchDir dir;
  const std::string missing = dir.File("missing.bin");
  ExpectError([&] { RzvFileStream s(missing, kRzvFileStreamOpenRead); }, 10105,
              "Cannot open file. FileName = " + missing + ", Mode = 0");
  // The mode appears in the message as its plain number, here 3.
  ExpectError([&] { RzvFileStream s(missing, 3); }, 10105,
              "Cannot open file. FileName = " + missing + ", Mode = 3");
  const std::string nowhere = dir.File("no/such/dir.bin");
  // Create fails because the parent directory does not exist, and it raises a different code from
  // open.
  ExpectError([&] { RzvFileStream s(nowhere, kRzvFileStreamCreate); }, 10104,
              "Cannot create file. FileName = " + nowhere);
}

TEST(RzvFileStreamTest, TemporaryFilesHaveNoNameLeft) {
  ScratchDir dir;
  const std::string name = dir.File("t.bin");
  {
    // While the temporary stream is open its path is absent from the directory, yet writes and
    // Size still work.
    RzvFileStream s(name, kRzvFileStreamCreate, /*temporary=*/true);
    EXPECT_FALSE(std::filesystem::exists(name));
    s.Write("data", 4);
    EXPECT_EQ(s.Size(), 4);
  }
  const std::filesystem::path root = std::filesystem::path(name).parent_path();
  // CreateTemporary picks its own name in the given directory: it starts with "RZV", the stream is
  // flagged temporary, and the directory stays empty.
  auto unique = RzvFileStream::CreateTemporary(root.string());
  EXPECT_EQ(std::filesystem::path(unique->FileName()).filename().string().rfind("RZV", 0), 0u);
  EXPECT_TRUE(unique->Temporary());
  EXPECT_TRUE(std::filesystem::is_empty(root));
  unique->Write("abc", 3);
  EXPECT_EQ(unique->Size(), 3);
}

}  // namespace
}  // namespace rzv
