/*
 * Checks the temporary stream, which keeps its data in memory until a write would end past
 * kRzvTemporaryStreamThreshold bytes and then moves it into a temporary file under $TMPDIR. The
 * position is kept across that move. It can be told to stay in memory. When creating or filling
 * the file fails, it raises and keeps the memory copy. The spilled file never appears by name in
 * the directory, not even after the process is killed.
 */
#include "engine/storage/streams/temporary_stream.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rzv_test_support.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n) {
  Bytes b(n);
  // The i/251 term shifts the sequence every 251 bytes, so it does not repeat every 256 bytes and
  // a block copied to the wrong place would not compare equal.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// Reads the whole content from the start and expects a full read; the position is left at the end.
Bytes ReadBack(RzvStream& s) {
  Bytes out(static_cast<size_t>(s.Size()));
  s.Seek(0, kRzvSeekFromStart);
  EXPECT_EQ(s.Read(out.data(), s.Size()), s.Size());
  return out;
}

// Every test runs with its own $TMPDIR, so "nothing left behind" can be
// checked by listing it.
class RzvTemporaryStreamTest : public ::testing::Test {
 protected:
  // The old $TMPDIR is saved so TearDown can restore it, or unset it if there was none.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    // The temporary directory lives inside the scratch directory, so each test starts with an
    // empty one.
    tmpdir_ = std::filesystem::path(scratch_.File("tmp"));
    std::filesystem::create_directory(tmpdir_);
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  bool TmpDirEmpty() const { return std::filesystem::is_empty(tmpdir_); }

  testing::ScratchDir scratch_;
  std::filesystem::path tmpdir_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(RzvTemporaryStreamTest, SpillsExactlyOneBytePastOneMebibyteKeepingThePosition) {
  const Bytes data = Pattern(kRzvTemporaryStreamThreshold + 1);
  RzvTemporaryStream s;
  // Filling exactly up to the threshold stays in memory.
  EXPECT_EQ(s.Write(data.data(), kRzvTemporaryStreamThreshold), kRzvTemporaryStreamThreshold);
  EXPECT_FALSE(s.InFile());
  // Rewriting inside the first MiB does not spill either.
  s.Seek(100, kRzvSeekFromStart);
  s.Write(data.data() + 100, 50);
  EXPECT_FALSE(s.InFile());
  s.Seek(kRzvTemporaryStreamThreshold, kRzvSeekFromStart);
  // One byte past the threshold moves the data into a file, and the position becomes threshold +
  // 1.
  EXPECT_EQ(s.Write(data.data() + kRzvTemporaryStreamThreshold, 1), 1);
  EXPECT_TRUE(s.InFile());
  EXPECT_EQ(s.Position(), kRzvTemporaryStreamThreshold + 1);
  // The file lies in $TMPDIR and its name starts with "RZV", yet the directory lists nothing.
  EXPECT_EQ(std::filesystem::path(s.TempFileName()).parent_path(), tmpdir_);
  EXPECT_EQ(std::filesystem::path(s.TempFileName()).filename().string().rfind("RZV", 0), 0u);
  EXPECT_TRUE(TmpDirEmpty());
  EXPECT_TRUE(ReadBack(s) == data);
}

TEST_F(RzvTemporaryStreamTest, AWriteAtAnEarlierPositionSpillsWithThatPosition) {
  const Bytes data = Pattern(kRzvTemporaryStreamThreshold);
  RzvTemporaryStream s;
  s.Write(data.data(), kRzvTemporaryStreamThreshold);
  s.Seek(kRzvTemporaryStreamThreshold - 10, kRzvSeekFromStart);
  // The 12 bytes start 10 before the threshold, so they end 2 past it. That moves the data into
  // the file and leaves the size and position at threshold + 2.
  s.Write("0123456789AB", 12);
  EXPECT_TRUE(s.InFile());
  EXPECT_EQ(s.Position(), kRzvTemporaryStreamThreshold + 2);
  Bytes expected = data;
  expected.resize(kRzvTemporaryStreamThreshold - 10);
  for (char c : std::string("0123456789AB")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_TRUE(ReadBack(s) == expected);
}

TEST_F(RzvTemporaryStreamTest, DisabledTempFilesKeepEverythingInMemory) {
  const Bytes data = Pattern(3 * kRzvTemporaryStreamThreshold);
  RzvTemporaryStream s;
  // Three thresholds' worth is written with temp files disabled; it stays in memory and no file
  // name is set.
  s.SetDisableTempFiles(true);
  s.Write(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_FALSE(s.InFile());
  EXPECT_EQ(s.TempFileName(), "");
  EXPECT_TRUE(ReadBack(s) == data);
}

TEST_F(RzvTemporaryStreamTest, AFailedSpillRaisesAndKeepsTheMemoryCopy) {
  const Bytes data = Pattern(kRzvTemporaryStreamThreshold);
  RzvTemporaryStream s;
  s.Write(data.data(), kRzvTemporaryStreamThreshold);
  ::setenv("TMPDIR", (tmpdir_ / "gone").c_str(), 1);
  EXPECT_EQ(testing::CodeOf([&] { s.Write("x", 1); }), 10104);
  EXPECT_FALSE(s.InFile());
  // The failed byte was not added and the memory copy is still whole.
  EXPECT_EQ(s.Size(), kRzvTemporaryStreamThreshold);
  EXPECT_TRUE(ReadBack(s) == data);
}

// A full disk, made by a file size limit in a child process: the copy into
// the file fails half-way, and the stream must still hold its data.
TEST_F(RzvTemporaryStreamTest, ADiskFullDuringTheSpillLosesNothing) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    // 300000 bytes is less than the threshold, so copying into the file fails part way through.
    limit.rlim_cur = limit.rlim_max = 300000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Bytes data = Pattern(kRzvTemporaryStreamThreshold);
    RzvTemporaryStream s;
    s.Write(data.data(), kRzvTemporaryStreamThreshold);
    const int32_t code = testing::CodeOf([&] { s.Write("x", 1); });
    const bool kept = !s.InFile() && ReadBack(s) == data;
    ::_exit(code == 10150 && kept && TmpDirEmpty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// SIGKILL runs no destructors, so an empty $TMPDIR afterwards shows the spilled file never had a
// name there.
TEST_F(RzvTemporaryStreamTest, AKilledProcessLeavesNoTemporaryFile) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    const Bytes data = Pattern(kRzvTemporaryStreamThreshold + 1);
    RzvTemporaryStream s;
    s.Write(data.data(), static_cast<int64_t>(data.size()));
    // The child reports whether it moved into a file before waiting to be killed.
    const char flag = s.InFile() ? 'f' : 'm';
    (void)!::write(ready[1], &flag, 1);
    // The child waits here, keeping the stream and its file open, until the parent kills it.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char flag = 0;
  // Bounded wait: a child that never reports fails the test, not the run.
  struct pollfd p {};
  p.fd = ready[0];
  p.events = POLLIN;
  // The wait is bounded at 30 seconds, and the child is killed and reaped before any assertion so
  // that it never outlives a failure.
  const bool reported = ::poll(&p, 1, 30000) == 1 && ::read(ready[0], &flag, 1) == 1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ASSERT_TRUE(reported);
  EXPECT_EQ(flag, 'f');
  EXPECT_TRUE(TmpDirEmpty());
}

}  // namespace
}  // namespace rzv
