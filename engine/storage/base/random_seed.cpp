/*
 * Seeds one shared 64-bit Mersenne Twister from four random_device reads on first use, then
 * returns each draw's top 32 bits under a mutex.
 */
#include "engine/storage/base/random_seed.h"

#include <mutex>
#include <random>

namespace rzv {

uint32_t RzvRandomSeed() {
  static std::mutex mutex;
  static std::mt19937_64 seeds = [] {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device()};
    return std::mt19937_64(seq);
  }();
  std::lock_guard guard(mutex);
  return static_cast<uint32_t>(seeds() >> 32);
}

}  // namespace rzv
