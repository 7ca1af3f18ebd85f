/*
 * Keeps one process-wide prompt handler in a function-local atomic pointer; installing swaps it
 * and returns the old one, and reading loads it.
 */
#include "engine/query/database/user_prompts.h"

#include <atomic>

namespace rzv {

namespace {

std::atomic<RzvUserPrompts*>& Installed() {
  static std::atomic<RzvUserPrompts*> prompts{nullptr};
  return prompts;
}

}  // namespace

RzvUserPrompts* RzvSetUserPrompts(RzvUserPrompts* prompts) {
  return Installed().exchange(prompts);
}

RzvUserPrompts* RzvCurrentUserPrompts() {
  return Installed().load();
}

}  // namespace rzv
