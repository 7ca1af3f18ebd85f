/*
 * Looks up the host name and the effective user's login name through POSIX calls, giving an empty
 * or "Unknown" result instead of failing.
 */
#include "app/startup/system_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace orv {

std::string ComputerName() {
  std::array<char, 256> name{};
  // Passing one less than the zero-filled buffer's size keeps a final NUL even when the name is
  // cut short.
  if (gethostname(name.data(), name.size() - 1) != 0) return "";
  return std::string(name.data());
}

std::string UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, and 16384 bytes are used then.
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_name || result->pw_name[0] == '\0') {
    return "Unknown";
  }
  return result->pw_name;
}

}  // namespace orv
