// Filter texts through the table layer's search interface: every input is
// lexed, parsed and bound against a small fixed log table's fields (under
// the switch settings its first byte picks), offers its index conditions on
// each of the table's indexes, and is evaluated on three fixed working
// records, with every part in and with the parts of each exact condition
// taken out. Each input ends in success or an RzvException, and every part
// is back in the check afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/query/expressions/filter_search_expression.h"
#include "engine/storage/base/exception.h"
#include "engine/table/btree/record_key_ref.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/values/system_formats.h"
#include "query/expressions/fake_field_source.h"

namespace {

using namespace rzv;
using namespace rzv::testing;

struct Log {
  RzvFieldDefs fields;
  std::vector<RzvIndexDef> indexes;
  std::vector<std::unique_ptr<RzvRecordKeyRef>> keys;
  std::vector<std::vector<uint8_t>> records;

  Log() {
    RzvSystemFormats::ResetToUsDefaults();
    using DT = RzvDeclaredType;
    fields.Add(RzvFieldDef("DAYDATE", DT::kDate, 0));
    fields.Add(RzvFieldDef("NOTEDDAY", DT::kMemo, 0));
    fields.Add(RzvFieldDef("GROUP", DT::kString, 25));
    fields.Add(RzvFieldDef("CAT", DT::kString, 25));
    fields.Add(RzvFieldDef("WEEKNUMBER", DT::kCurrency, 0));
    fields.Add(RzvFieldDef("ImportIn", DT::kLogical, 0));
    fields.Add(RzvFieldDef("MO", DT::kInteger, 0));
    fields.Add(RzvFieldDef("X", DT::kFloat, 0));
    fields.Add(RzvFieldDef("T", DT::kTime, 0));
    fields.Add(RzvFieldDef("W", DT::kWideString, 10));
    struct Column {
      const char* field;
      bool descending, case_insensitive;
    };
    const std::vector<std::vector<Column>> defs = {
        {{"CAT", true, false}, {"GROUP", false, false}, {"WEEKNUMBER", false, false}},
        {{"CAT", false, true}},
        {{"DAYDATE", false, false}, {"MO", true, false}},
        {{"MO", true, false}, {"X", false, false}, {"T", false, false}},
        {{"W", false, true}, {"ImportIn", false, false}}};
    for (size_t i = 0; i < defs.size(); ++i) {
      RzvIndexDef def;
      def.SetName("I" + std::to_string(i));
      def.SetObjectID(static_cast<int32_t>(i) + 1);
      for (const Column& c : defs[i]) def.AddColumn(c.field, c.descending, c.case_insensitive);
      keys.push_back(std::make_unique<RzvRecordKeyRef>(def, fields));
      indexes.push_back(std::move(def));
    }
    const std::vector<std::vector<RzvVariant>> rows = {
        {D(2009, 1, 5), {}, S("O'Brien"), S("Work"), Cur(2.09), B(true), I(2), F(2.5)},
        {},
        {D(1, 1, 1),
         {},
         S("Dev*"),
         S("abcdefghijklmnopqrstuvwxy"),
         Cur(-1e15),
         B(false),
         I(INT32_MIN),
         F(-1e308)}};
    for (const auto& row : rows) {
      std::vector<uint8_t> r(static_cast<size_t>(fields.WorkingRecordSize()));
      InitWorkingRecord(fields, r.data(), false);
      for (size_t f = 0; f < row.size(); ++f) {
        if (row[f].IsNull()) continue;
        const RzvFieldDef& def = fields[static_cast<int>(f)];
        RzvVariant v = row[f];
        v.CastTo(def.StorageType());
        v.CopyTo(r.data() + def.MemoryOffset(), static_cast<size_t>(def.MemoryDataSize()));
        SetNullBit(r.data(), static_cast<int>(f), false);
      }
      records.push_back(std::move(r));
    }
  }
};

Log& TheLog() {
  static Log* log = new Log;
  return *log;
}

void EvaluateAll(RzvSearchExpression& e, const Log& log) {
  for (const auto& r : log.records) {
    try {
      e.Evaluate(r.data(), log.fields);
    } catch (const RzvException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const bool case_insensitive = (data[0] & 1) != 0;
  const bool partial = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Log& log = TheLog();
  std::unique_ptr<RzvFilterSearchExpression> e;
  try {
    e = RzvFilterSearchExpression::Parse(text, log.fields, case_insensitive, partial);
  } catch (const RzvException&) {
    return 0;
  }
  e->SetBlobReader([](const uint8_t*, int32_t, RzvVariant& value) {
    value.SetAsString("met w1 team", RzvStorageType::kMemo);
  });
  EvaluateAll(*e, log);
  for (size_t i = 0; i < log.indexes.size(); ++i) {
    std::vector<RzvScanSearchCondition> offered;
    e->OfferIndexConditions(log.indexes[i], *log.keys[i], log.fields, offered);
    RzvScanSearchConditionArray accepted;
    {
      RzvResidualScope scope;
      for (const auto& c : offered) {
        // A malformed condition raises here; a fuzzer finding, not input.
        accepted.Add(c);
        if (c.Source != e.get()) std::abort();
        scope.TakeOut(c);
      }
      EvaluateAll(*e, log);
    }
  }
  for (int p = 0; p < e->PartCount(); ++p) {
    if (e->IsTakenOut(p)) std::abort();
  }
  return 0;
}
