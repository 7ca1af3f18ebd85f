/*
 * Builds index conditions and expression conditions, and keeps them in a list that checks each one
 * as it is added. ForIndex and ForExpression fill in only the fields of their own kind. Add
 * rejects an incomplete condition before storing a copy. OnIndex and IndexIDs let a search group
 * the index conditions by index when it chooses an access path.
 */
#include "engine/table/search/scan_search_condition.h"

#include <algorithm>

#include "engine/storage/base/exception.h"

namespace rzv {

RzvScanSearchCondition RzvScanSearchCondition::ForIndex(int32_t index_object_id,
                                                        RzvKeyCondition kind,
                                                        std::vector<uint8_t> key,
                                                        int32_t field_count) {
  RzvScanSearchCondition c;
  c.IsIndexCondition = true;
  c.IndexObjectID = index_object_id;
  c.Kind = kind;
  c.Key = std::move(key);
  c.FieldCount = field_count;
  return c;
}

RzvScanSearchCondition RzvScanSearchCondition::ForExpression(RzvSearchExpression* expression) {
  RzvScanSearchCondition c;
  c.IsIndexCondition = false;
  c.Expression = expression;
  return c;
}

void RzvScanSearchConditionArray::Add(RzvScanSearchCondition condition) {
  if (condition.IsIndexCondition) {
    // The kind is checked as its underlying byte against the range 1..5.
    const auto kind = static_cast<uint8_t>(condition.Kind);
    if (condition.IndexObjectID < 0 || condition.FieldCount < 1 || kind < 1 || kind > 5 ||
        condition.Key.empty()) {
      throw RzvException::Format(30807, "Invalid scan condition - indexID = %d, count = %d",
                                 condition.IndexObjectID, condition.FieldCount);
    }
  } else if (!condition.Expression) {
    // An expression condition reports its IndexObjectID and FieldCount too, which are -1 and 0
    // unless the caller set them.
    throw RzvException::Format(30807, "Invalid scan condition - indexID = %d, count = %d",
                               condition.IndexObjectID, condition.FieldCount);
  }
  items_.push_back(std::move(condition));
}

void RzvScanSearchConditionArray::Delete(int item_no) {
  if (item_no < 0 || item_no >= Count()) {
    throw RzvException::Format(30808, "Invalid item number - ItemNo = %d, ItemCount = %d", item_no,
                               Count());
  }
  items_.erase(items_.begin() + item_no);
}

std::vector<const RzvScanSearchCondition*> RzvScanSearchConditionArray::OnIndex(
    int32_t index_object_id) const {
  // The pointers point into items_. They stay usable only until the next Add, Delete or Clear, any
  // of which may move or destroy the elements.
  std::vector<const RzvScanSearchCondition*> out;
  for (const RzvScanSearchCondition& c : items_) {
    if (c.IsIndexCondition && c.IndexObjectID == index_object_id) out.push_back(&c);
  }
  return out;
}

std::vector<int32_t> RzvScanSearchConditionArray::IndexIDs() const {
  std::vector<int32_t> ids;
  for (const RzvScanSearchCondition& c : items_) {
    // The linear search keeps the indexes in order of first use. Each condition costs a scan of
    // the IDs collected so far.
    if (c.IsIndexCondition && std::find(ids.begin(), ids.end(), c.IndexObjectID) == ids.end()) {
      ids.push_back(c.IndexObjectID);
    }
  }
  return ids;
}

}  // namespace rzv
