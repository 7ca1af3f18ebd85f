/*
 * Evaluates a subquery nested in an expression. Bind prepares the select against the outer row
 * source, records whether it is correlated and fixes the result type. Evaluate calls Run, which
 * fills values_ with the first column of the subquery's rows, then decides the result by form. An
 * uncorrelated subquery keeps its values from its first run until the next Bind. For IN and NOT IN
 * it also keeps a sorted copy without nulls, which is searched by binary search.
 */
#include "engine/query/sql/expr_node_subquery.h"

#include <algorithm>

#include "engine/query/sql/sql_select.h"
#include "engine/storage/base/exception.h"

namespace rzv {

RzvExprNodeSubquery::RzvExprNodeSubquery(Form form, RzvExprKind op,
                                         std::unique_ptr<RzvSQLSelect> select,
                                         RzvExprNodePtr operand)
    : RzvExprNode(RzvExprKind::kSubquery), form_(form), op_(op), select_(std::move(select)) {
  // The operand is the left-hand value that IN, NOT IN, ANY and ALL read as Child(0); a null
  // operand adds no child.
  if (operand) children_.push_back(std::move(operand));
}

RzvExprNodeSubquery::~RzvExprNodeSubquery() = default;

void RzvExprNodeSubquery::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  // The outer source must be set before Prepare, because Correlated is read from the prepared
  // select.
  select_->SetOuter(context.source);
  select_->Prepare();
  correlated_ = select_->Correlated();
  // Binding clears the cache, so a re-bound node runs the subquery again at its next evaluation.
  cached_ = false;
  if (form_ == Form::kScalar) {
    if (select_->ColumnCount() != 1) {
      throw RzvException::Format(
          20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
          select_->ColumnCount());
    }
    // A scalar subquery takes the type of its single column; every other form yields a logical
    // truth.
    type_ = select_->FirstColumn().StorageType();
  } else {
    type_ = RzvStorageType::kLogical;
  }
}

void RzvExprNodeSubquery::Run() {
  if (cached_) return;
  values_.clear();
  // EXISTS needs one row, a scalar two (to tell "more than one").
  const size_t enough = form_ == Form::kExists ? 1 : form_ == Form::kScalar ? 2 : SIZE_MAX;
  // The callback keeps collecting while it returns true. For a scalar with 5 rows it stops at 2
  // values, which is enough for Evaluate to raise 20247.
  select_->ForEachFirstValue([&](const RzvVariant& v) {
    values_.push_back(v);
    return values_.size() < enough;
  });
  // A correlated subquery depends on the outer row, so it is never cached and runs again at each
  // evaluation.
  if (!correlated_) {
    cached_ = true;
    // Sorting once per run turns each later IN test into a binary search instead of a scan of
    // values_.
    if (form_ == Form::kIn || form_ == Form::kNotIn) {
      sorted_.clear();
      for (const RzvVariant& v : values_) {
        if (!v.IsNull()) sorted_.push_back(v);
      }
      std::sort(sorted_.begin(), sorted_.end(),
                [](const RzvVariant& a, const RzvVariant& b) { return a.CompareOrder(b) < 0; });
    }
  }
}

namespace {

bool Relation(RzvExprKind op, const RzvVariant& value, const RzvVariant& row) {
  // Maps the three-way result of Compare through the operator, so one helper serves IN equality
  // and the ANY/ALL relations.
  return RzvExprNodeComparison::Holds(op, value.Compare(row), false);
}

}  // namespace

const RzvVariant& RzvExprNodeSubquery::Evaluate() {
  Run();
  switch (form_) {
    case Form::kScalar:
      if (values_.size() > 1) throw RzvException(20247, "Subquery must have only one row");
      if (values_.empty()) {
        // Without rows the result is a typed null; an unknown column type falls back to an integer
        // null.
        result_.SetNull(type_ == RzvStorageType::kUnknown ? RzvStorageType::kInteger : type_);
      } else {
        result_ = values_[0];
      }
      break;
    case Form::kExists:
      SetTruth(!values_.empty());
      break;
    case Form::kIn:
    case Form::kNotIn: {
      const RzvVariant& v = Child(0)->Evaluate();
      bool found = false;
      if (!v.IsNull()) {
        if (cached_) {
          // lower_bound finds the first value not ordered before v, and equality is then checked
          // with Compare. With sorted {1,3,5}, v=3 lands on 3 and is found; v=4 lands on 5 and is
          // not.
          auto it = std::lower_bound(
              sorted_.begin(), sorted_.end(), v,
              [](const RzvVariant& a, const RzvVariant& b) { return a.CompareOrder(b) < 0; });
          found = it != sorted_.end() && Relation(RzvExprKind::kEqual, v, *it);
        } else {
          // A correlated run has no sorted copy, so values_ is scanned, nulls included; a null row
          // never compares equal.
          found = std::any_of(values_.begin(), values_.end(), [&](const RzvVariant& row) {
            return Relation(RzvExprKind::kEqual, v, row);
          });
        }
      }
      // A null left value leaves found false, so IN gives false and NOT IN gives true.
      SetTruth(form_ == Form::kIn ? found : !found);
      break;
    }
    case Form::kAny: {
      const RzvVariant& v = Child(0)->Evaluate();
      // any_of over no rows is false, so ANY over an empty subquery is false.
      SetTruth(std::any_of(values_.begin(), values_.end(),
                           [&](const RzvVariant& row) { return Relation(op_, v, row); }));
      break;
    }
    case Form::kAll: {
      const RzvVariant& v = Child(0)->Evaluate();
      // Over no rows nothing fails: true.
      SetTruth(std::all_of(values_.begin(), values_.end(),
                           [&](const RzvVariant& row) { return Relation(op_, v, row); }));
      break;
    }
  }
  return result_;
}

std::string RzvExprNodeSubquery::Dump() const {
  // The names are indexed by the Form's integer value, so their order must follow the enumerators'
  // values.
  static const char* const kForms[] = {"SCALAR", "EXISTS", "IN", "NOT IN", "ANY", "ALL"};
  std::string s = std::string("(SUBQUERY ") + kForms[static_cast<int>(form_)];
  // Only ANY and ALL use op_, so only they print the operator.
  if (form_ == Form::kAny || form_ == Form::kAll) s += std::string(" ") + RzvExprKindName(op_);
  return s + DumpChildren() + ")";
}

}  // namespace rzv
