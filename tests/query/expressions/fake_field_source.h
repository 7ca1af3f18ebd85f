// An in-memory table for expression tests: field definitions and a list of
// records, one of which is current. Values are given as typed values; an
// untyped or null value is the field's null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/query/expressions/expr_field_source.h"
#include "engine/table/text/windows1252.h"

namespace rzv::testing {

class FakeFieldSource : public RzvExprFieldSource {
 public:
  FakeFieldSource& Field(std::string_view name, RzvDeclaredType type, int32_t size = 0) {
    fields_.emplace_back(name, type, size);
    return *this;
  }
  // Appends a record; values beyond the given ones are null.
  void Add(std::vector<RzvVariant> values) {
    values.resize(fields_.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const RzvStorageType t = fields_[i].StorageType();
      if (values[i].IsNull()) {
        values[i].SetNull(t);
      } else if (values[i].Type() != t) {
        values[i].CastTo(t == RzvStorageType::kMemo ? RzvStorageType::kString : t);
      }
    }
    records_.push_back(std::move(values));
  }
  size_t Count() const { return records_.size(); }
  void Select(size_t i) { current_ = i; }

  int32_t FieldNumber(std::string_view name) const override {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (SameObjectName(fields_[i].Name(), name)) return static_cast<int32_t>(i);
    }
    return -1;
  }
  const RzvFieldDef& FieldDefinition(int32_t no) const override {
    return fields_[static_cast<size_t>(no)];
  }
  void ReadField(int32_t no, RzvVariant& value) override {
    value = records_[current_][static_cast<size_t>(no)];
  }
  int64_t RowNumber() const override { return static_cast<int64_t>(current_) + 1; }

 private:
  std::vector<RzvFieldDef> fields_;
  std::vector<std::vector<RzvVariant>> records_;
  size_t current_ = 0;
};

inline RzvVariant S(std::string_view s) {
  RzvVariant v;
  v.SetAsString(s);
  return v;
}
inline RzvVariant I(int32_t n) {
  RzvVariant v;
  v.SetAsInteger(n);
  return v;
}
inline RzvVariant F(double d) {
  RzvVariant v;
  v.SetAsFloat(d);
  return v;
}
inline RzvVariant Cur(double d) {
  RzvVariant v;
  v.SetAsCurrency(d);
  return v;
}
inline RzvVariant B(bool b) {
  RzvVariant v;
  v.SetAsBoolean(b);
  return v;
}
inline RzvVariant D(int y, unsigned m, unsigned d) {
  RzvVariant v;
  int32_t n = 0;
  RzvTryEncodeDate(y, m, d, n);
  v.SetAsDate(n);
  return v;
}
inline RzvVariant Null() {
  return RzvVariant();
}

}  // namespace rzv::testing
