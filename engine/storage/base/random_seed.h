// RzvRandomSeed: the seed of a pseudo-random generator that an engine object
// owns (page managers, lock managers, cursors). Making a std::random_device
// asks the CPU and the kernel, which costs tens of microseconds on a virtual
// machine, and such objects are made on every database and table open; so
// the device is read once per process, and every seed after that is drawn
// from a generator it seeded. Safe to call from any thread.
#pragma once

#include <cstdint>

namespace rzv {

uint32_t RzvRandomSeed();

}  // namespace rzv
