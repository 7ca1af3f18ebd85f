// A decompression bomb for the tests: a bzip2 stream (block size 900k) of
// 256 MiB of zero bytes in 208 bytes, as an attacker would plant it where a
// compressed internal file or block is read.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rzv::testing {

inline std::vector<uint8_t> Bzip2Bomb() {
  const std::string hex =
      "425a68393141592653590e09e2df015f8e4000c0000008200030804d4642a025"
      "a90a80973141592653590e09e2df015f8e4000c0000008200030804d4642a025"
      "a90a80973141592653590e09e2df015f8e4000c0000008200030804d4642a025"
      "a90a80973141592653590e09e2df015f8e4000c0000008200030804d4642a025"
      "a90a80973141592653590e09e2df015f8e4000c0000008200030804d4642a025"
      "a90a80973141592653591ecee4db012a3fc000c0040008200030cc0529a6aaa8"
      "491b002248f1772453850906b17caf00";
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Peak resident memory of this process so far, in KiB: a bomb that went off
// shows as a jump of hundreds of MiB.
inline long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace rzv::testing
