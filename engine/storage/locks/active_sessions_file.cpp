/*
 * Tracks which connection slots of one database this process holds, where a slot is held by a
 * byte-range lock on one content byte of the sessions file. Connect and Disconnect take or give
 * back one slot byte each, and TakeAll and ReleaseAll lock or unlock every content range for
 * single-user use, counting nested single-user opens. Every change to the file's locks happens
 * with the file's mutex byte taken through TakeMutex. The process-local mutex_ guards mode_,
 * slots_, single_user_connections_ and owns_all_, so that one process never mixes the two modes.
 */
#include "engine/storage/locks/active_sessions_file.h"

#include "engine/storage/base/exception.h"

namespace rzv {

RzvActiveSessionsFile::RzvActiveSessionsFile(RzvDirectFileHost& host, int32_t page_size)
    : host_(host), file_(host, page_size, RzvPageType::kActiveSessionList) {}

int32_t RzvActiveSessionsFile::Create(RzvPageManager& page_manager, int32_t session_id,
                                      int32_t max_connections) {
  return file_.Create(page_manager, session_id, max_connections);
}

int32_t RzvActiveSessionsFile::Open(int32_t start_page_no) {
  file_.Open(start_page_no);
  // The file's size is the slot count, the same value MaxConnections reports.
  return file_.FileSize();
}

RzvSessionsMode RzvActiveSessionsFile::Mode() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return mode_;
}

bool RzvActiveSessionsFile::OwnsAll() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return owns_all_;
}

int32_t RzvActiveSessionsFile::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // At most one term is nonzero, because Connect refuses single-user mode and TakeAll refuses
  // multi-user mode.
  return static_cast<int32_t>(slots_.size()) + single_user_connections_;
}

bool RzvActiveSessionsFile::TakeMutex() {
  // Retries LockFile as retry_ says, and returns false once every try has failed.
  return RzvRetryLock(retry_, [&] { return file_.LockFile(); });
}

void RzvActiveSessionsFile::ReleaseMutex(int32_t error_code) {
  // The caller passes the error code, so each operation reports its own failure.
  if (!file_.UnlockFile()) throw RzvException(error_code, "Cannot unlock sessions file");
}

int32_t RzvActiveSessionsFile::Connect() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (mode_ == RzvSessionsMode::kSingleUser) {
    throw RzvException(20235,
                       "Cannot open database in multi-user and signle-user mode at the same time");
  }
  const int32_t n = file_.FileSize();
  // A mutex that cannot be had is reported like a full file, with 20094.
  if (!TakeMutex()) {
    throw RzvException(
        20094,
        "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
  }
  int32_t slot = -1;
  // Scans from byte 0, so the lowest free slot wins: with slots 0 and 1 held elsewhere and n = 4,
  // LockByte fails twice and slot 2 is returned.
  for (int32_t i = 0; i < n && slot < 0; ++i) {
    if (file_.LockByte(i)) slot = i;
  }
  if (!file_.UnlockFile()) {
    // The caller never learns the slot, so do not keep it.
    if (slot >= 0) file_.UnlockByte(slot);
    throw RzvException(20093, "Cannot unlock sessions file");
  }
  if (slot < 0) {
    throw RzvException(
        20094,
        "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
  }
  // The slot is recorded only after the mutex is given back, so every failure path above leaves
  // slots_ and mode_ unchanged.
  slots_.insert(slot);
  mode_ = RzvSessionsMode::kMultiUser;
  return slot;
}

void RzvActiveSessionsFile::Disconnect(int32_t slot) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (slots_.count(slot) == 0) throw RzvException(20095, "Cannot disconnect session");
  // Giving a slot back is safe without the mutex (it only frees), so a mutex
  // that stays locked does not keep the slot taken.
  const bool mutex_held = TakeMutex();
  const bool released = file_.UnlockByte(slot);
  // slots_ changes only on a real unlock, so a failed Disconnect keeps the slot recorded and can
  // be retried.
  if (released) {
    slots_.erase(slot);
    if (slots_.empty()) mode_ = RzvSessionsMode::kNone;
  }
  // The mutex is given back before the unlock failure is raised.
  if (mutex_held) ReleaseMutex(20096);
  if (!released) throw RzvException(20095, "Cannot disconnect session");
}

bool RzvActiveSessionsFile::TakeAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (mode_ == RzvSessionsMode::kMultiUser) {
    throw RzvException(20235,
                       "Cannot open database in multi-user and signle-user mode at the same time");
  }
  // Later single-user opens reuse the first outcome without touching the file.
  if (single_user_connections_ > 0) {
    ++single_user_connections_;
    return owns_all_;
  }
  bool owns = false;
  // A mutex nobody gives back leaves the database to whoever holds it: open
  // read-only rather than wait forever.
  if (TakeMutex()) {
    std::vector<std::pair<int64_t, int64_t>> taken;
    // Queries all FileSize() content bytes from position 0; any slot held anywhere leaves owns
    // false, which means read-only.
    if (!file_.IsRegionLocked(file_.FileSize(), 0)) {
      owns = true;
      for (const auto& [position, count] : file_.ContentRanges()) {
        if (!host_.LockFileRegion(count, position)) {
          owns = false;
          break;
        }
        taken.emplace_back(position, count);
      }
      // A partial claim is rolled back, so the process holds either every range or none.
      if (!owns) {
        for (const auto& [position, count] : taken) host_.UnlockFileRegion(count, position);
      }
    }
    if (!file_.UnlockFile()) {
      // The state below is not yet set, so the ranges are undone and a retry starts clean.
      for (const auto& [position, count] : taken) host_.UnlockFileRegion(count, position);
      throw RzvException(20240, "Cannot unlock sessions file");
    }
  }
  owns_all_ = owns;
  single_user_connections_ = 1;
  mode_ = RzvSessionsMode::kSingleUser;
  return owns;
}

void RzvActiveSessionsFile::ReleaseAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Does nothing when no single-user open is outstanding.
  if (single_user_connections_ == 0) return;
  if (--single_user_connections_ > 0) return;
  mode_ = RzvSessionsMode::kNone;
  // A read-only open locked no ranges, so nothing is left to unlock.
  if (!owns_all_) return;
  owns_all_ = false;
  // The unlock goes ahead even without the mutex, as in Disconnect.
  const bool mutex_held = TakeMutex();
  for (const auto& [position, count] : file_.ContentRanges())
    host_.UnlockFileRegion(count, position);
  if (mutex_held) ReleaseMutex(20241);
}

int32_t RzvActiveSessionsFile::CountSlotsHeldElsewhere() {
  std::lock_guard<std::mutex> guard(mutex_);
  int32_t held = 0;
  // When no content byte is locked anywhere, the count is 0 without querying each byte.
  if (!file_.IsRegionLocked(file_.FileSize(), 0)) return 0;
  for (int32_t i = 0; i < file_.FileSize(); ++i) {
    // Bytes this process holds are skipped; with owns_all_ every byte is its own, so the result is
    // 0.
    const bool own = owns_all_ || slots_.count(i) > 0;
    if (!own && file_.IsByteLocked(i)) ++held;
  }
  return held;
}

}  // namespace rzv
