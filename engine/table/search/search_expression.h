// RzvSearchExpression: what a cursor's search needs from a condition (a
// filter, a Locate key or the query layer's expression), whoever parsed it:
// a per-record evaluation, and, per index, the index conditions that its
// top-level AND parts yield, so that an index range can narrow the scan.
//
// The parts are numbered 0 .. PartCount-1 (an expression that is not an AND
// is one part). While a search walks an index range that guarantees some
// parts, it takes them out of the per-record check and puts them back when
// it is done. Taking out is a counter per part kept here, never a change of
// the expression itself: nested searches may take the same part out twice,
// and a search that fails half-way leaves the expression whole through
// RzvResidualScope.
//
// An offered condition is Exact when the index range guarantees every part
// it lists (NULLs, case and truncated key segments included); only then may
// those parts be taken out. A condition whose range holds more than a part
// keeps either is not exact or does not list that part. The parts are
// guaranteed only by all the conditions offered on that index together: a
// search applies the merge of them all.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/table/btree/index_def.h"
#include "engine/table/btree/record_key_ref.h"
#include "engine/table/records/field_def.h"
#include "engine/table/search/scan_search_condition.h"
#include "engine/table/values/variant.h"

namespace rzv {

class RzvSearchExpression {
 public:
  virtual ~RzvSearchExpression() = default;

  virtual int PartCount() const = 0;
  // Whether the working record (laid out by fields, the table's list)
  // satisfies every part that is not taken out; a null result is false.
  virtual bool Evaluate(const uint8_t* record, const RzvFieldDefs& fields) = 0;
  // Appends to out the index conditions on index def (its keys built as
  // key describes) that the parts yield, each with Source = this, its Parts
  // and Exact set. Offers nothing for an index it cannot narrow.
  virtual void OfferIndexConditions(const RzvIndexDef& def, const RzvRecordKeyRef& key,
                                    const RzvFieldDefs& fields,
                                    std::vector<RzvScanSearchCondition>& out) = 0;

  // The whole value of BLOB field field_no of a working record (MEMO and
  // WIDEMEMO as their text), read through the table's BLOB storage: the
  // record holds only a reference. The cursor sets it before it evaluates;
  // an expression that reads no BLOB field ignores it.
  using BlobReader =
      std::function<void(const uint8_t* record, int32_t field_no, RzvVariant& value)>;
  virtual void SetBlobReader(BlobReader reader) { static_cast<void>(reader); }

  // Raise "Invalid item number - ItemNo = %d, ItemCount = %d" for a part
  // outside 0 .. PartCount-1; PutBack of a part that is not out does nothing.
  void TakeOut(int part);
  void PutBack(int part) noexcept;
  bool IsTakenOut(int part) const {
    return static_cast<size_t>(part) < taken_out_.size() &&
           taken_out_[static_cast<size_t>(part)] > 0;
  }

 private:
  std::vector<int> taken_out_;
};

// Takes the parts of exact conditions out of their expressions for the
// scope's lifetime and puts every one back on destruction, also when the
// scan in between raises.
class RzvResidualScope {
 public:
  RzvResidualScope() = default;
  ~RzvResidualScope() { PutBackAll(); }
  RzvResidualScope(const RzvResidualScope&) = delete;
  RzvResidualScope& operator=(const RzvResidualScope&) = delete;

  // Takes out the parts of condition when it is exact and has a source.
  void TakeOut(const RzvScanSearchCondition& condition);
  void PutBackAll() noexcept;

 private:
  std::vector<std::pair<RzvSearchExpression*, int>> taken_;
};

}  // namespace rzv
