// Cuts a process short at its k-th file write, size change or flush (counted
// through the file layer's operation hook): killed outright, killed with the
// k-th write half done (a torn page), or killed after every write no flush
// has covered is put back (a power cut whose disk kept nothing unflushed).
// For child processes of crash tests only: the k-th operation never returns.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/storage/file/database_file.h"

namespace rzv::testing {

enum class Cut { kKill, kTorn, kPowerLoss };

// What a write or size change overwrote, kept until its file is flushed.
struct Undo {
  int fd;
  int64_t old_size;
  int64_t offset;
  std::vector<uint8_t> old_bytes;
};

struct HookState {
  int64_t count = 0;
  int64_t target = 0;
  Cut cut = Cut::kKill;
  std::vector<Undo> unflushed;
};
inline HookState g_hook;

inline int64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Puts back every write no flush has covered, newest first: what a power cut
// may leave when the disk kept nothing of them.
inline void LoseUnflushedWrites() {
  for (auto it = g_hook.unflushed.rbegin(); it != g_hook.unflushed.rend(); ++it) {
    if (::ftruncate(it->fd, static_cast<off_t>(it->old_size)) != 0) _exit(90);
    if (!it->old_bytes.empty() && ::pwrite(it->fd, it->old_bytes.data(), it->old_bytes.size(),
                                           static_cast<off_t>(it->offset)) < 0)
      _exit(91);
  }
}

inline void Remember(int fd, int64_t offset, int64_t count) {
  Undo undo{fd, SizeOf(fd), offset, {}};
  const int64_t end = std::min(undo.old_size, offset + count);
  if (end > offset) {
    undo.old_bytes.resize(static_cast<size_t>(end - offset));
    if (::pread(fd, undo.old_bytes.data(), undo.old_bytes.size(), static_cast<off_t>(offset)) < 0)
      _exit(92);
  }
  g_hook.unflushed.push_back(std::move(undo));
}

inline bool CuttingHook(RzvFileOp op, int fd, const void* data, int64_t count, int64_t offset) {
  if (++g_hook.count == g_hook.target) {
    if (g_hook.cut == Cut::kTorn && op == RzvFileOp::kWrite && count > 1) {
      if (::pwrite(fd, data, static_cast<size_t>(count / 2), static_cast<off_t>(offset)) < 0)
        _exit(93);
    }
    if (g_hook.cut == Cut::kPowerLoss) LoseUnflushedWrites();
    ::kill(::getpid(), SIGKILL);
  }
  if (g_hook.cut == Cut::kPowerLoss) {
    if (op == RzvFileOp::kWrite) Remember(fd, offset, count);
    if (op == RzvFileOp::kTruncate) Remember(fd, count, SizeOf(fd) - count);
    if (op == RzvFileOp::kSync) {
      std::erase_if(g_hook.unflushed, [fd](const Undo& u) { return u.fd == fd; });
    }
  }
  return false;
}

// Runs body with the hook counting from 1; body returns when it performed
// fewer than k operations.
template <typename Body>
void RunCutAt(int64_t k, Cut cut, Body&& body) {
  g_hook = HookState{0, k, cut, {}};
  RzvSetFileOpHookForTest(&CuttingHook);
  body();
  RzvSetFileOpHookForTest(nullptr);
}

}  // namespace rzv::testing
