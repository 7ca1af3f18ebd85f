// Filter texts: every input is lexed, parsed, bound and evaluated against a
// small fixed log, under the switch settings its first byte picks. Each
// input ends in success or an RzvException.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/query/expressions/expression.h"
#include "engine/storage/base/exception.h"
#include "engine/table/values/system_formats.h"
#include "query/expressions/fake_field_source.h"

namespace {

using namespace rzv;
using namespace rzv::testing;

FakeFieldSource& Log() {
  static FakeFieldSource* log = [] {
    RzvSystemFormats::ResetToUsDefaults();
    auto* s = new FakeFieldSource;
    s->Field("DAYDATE", RzvDeclaredType::kDate)
        .Field("NOTEDDAY", RzvDeclaredType::kMemo)
        .Field("GROUP", RzvDeclaredType::kString, 25)
        .Field("CAT", RzvDeclaredType::kString, 25)
        .Field("WEEKNUMBER", RzvDeclaredType::kCurrency)
        .Field("ImportIn", RzvDeclaredType::kLogical)
        .Field("MO", RzvDeclaredType::kInteger)
        .Field("X", RzvDeclaredType::kFloat)
        .Field("T", RzvDeclaredType::kTime)
        .Field("W", RzvDeclaredType::kWideString, 10);
    s->Add({D(2009, 1, 5), S("met w1 team"), S("O'Brien"), S("Work"), Cur(2.09), B(true), I(2),
            F(2.5)});
    s->Add({});
    s->Add({D(1, 1, 1), S(std::string(300, 'x')), S("Dev*"), S("Dev*"), Cur(-1e15), B(false),
            I(INT32_MIN), F(-1e308)});
    return s;
  }();
  return *log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const bool case_insensitive = (data[0] & 1) != 0;
  const bool partial = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  FakeFieldSource& log = Log();
  try {
    auto e = RzvExpression::ParseFilter(text, log, case_insensitive, partial);
    for (size_t i = 0; i < log.Count(); ++i) {
      log.Select(i);
      try {
        e->EvaluateCondition();
      } catch (const RzvException&) {
      }
    }
  } catch (const RzvException&) {
  }
  return 0;
}
