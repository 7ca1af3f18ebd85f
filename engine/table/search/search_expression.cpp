/*
 * Counts how often each part of a search expression is taken out of the per-record check, and
 * undoes those take-outs through a scope object. TakeOut checks the part number and increments its
 * counter. PutBack decrements the counter but never below zero. RzvResidualScope logs every part
 * it takes out, so that PutBackAll, called explicitly or from its destructor, returns each part
 * exactly once.
 */
#include "engine/table/search/search_expression.h"

#include "engine/storage/base/exception.h"

namespace rzv {

void RzvSearchExpression::TakeOut(int part) {
  const int count = PartCount();
  if (part < 0 || part >= count) {
    throw RzvException::Format(30808, "Invalid item number - ItemNo = %d, ItemCount = %d", part,
                               count);
  }
  // The counters grow lazily. An expression that never had a part taken out keeps an empty vector,
  // and IsTakenOut reports false for every part.
  if (taken_out_.size() < static_cast<size_t>(count)) taken_out_.resize(static_cast<size_t>(count));
  ++taken_out_[static_cast<size_t>(part)];
}

void RzvSearchExpression::PutBack(int part) noexcept {
  if (part < 0 || static_cast<size_t>(part) >= taken_out_.size()) return;
  int& n = taken_out_[static_cast<size_t>(part)];
  if (n > 0) --n;
}

void RzvResidualScope::TakeOut(const RzvScanSearchCondition& condition) {
  // A condition that is not exact, or that has no source expression, leaves every part in the
  // per-record check.
  if (!condition.Exact || !condition.Source) return;
  // Room first: once a part is out, recording it must not fail.
  taken_.reserve(taken_.size() + condition.Parts.size());
  for (int part : condition.Parts) {
    condition.Source->TakeOut(part);
    taken_.emplace_back(condition.Source, part);
  }
}

void RzvResidualScope::PutBackAll() noexcept {
  // Parts go back in the reverse order they were taken out. The log is then cleared, so the
  // destructor's second call does nothing.
  for (auto it = taken_.rbegin(); it != taken_.rend(); ++it) it->first->PutBack(it->second);
  taken_.clear();
}

}  // namespace rzv
