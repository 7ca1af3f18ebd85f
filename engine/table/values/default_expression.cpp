/*
 * Holds the process-wide default evaluator as a shared pointer behind a mutex, so a reader gets a
 * snapshot that stays valid after a later replacement or removal.
 */
#include "engine/table/values/default_expression.h"

#include <mutex>

namespace rzv {

namespace {

std::mutex g_mutex;
std::shared_ptr<const RzvDefaultExpressionEvaluator> g_evaluator;

}  // namespace

void SetDefaultExpressionEvaluator(RzvDefaultExpressionEvaluator evaluator) {
  std::shared_ptr<const RzvDefaultExpressionEvaluator> next;
  if (evaluator) {
    // Built outside the lock, so the critical section is only the pointer swap.
    next = std::make_shared<const RzvDefaultExpressionEvaluator>(std::move(evaluator));
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_evaluator = std::move(next);
}

std::shared_ptr<const RzvDefaultExpressionEvaluator> DefaultExpressionEvaluator() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_evaluator;
}

}  // namespace rzv
