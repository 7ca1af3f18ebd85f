// Evaluation of the value nodes: arithmetic and the numeric functions, the
// string functions and the date functions.
#include <cmath>
#include <ctime>
#include <random>

#include "engine/query/expressions/expr_node.h"
#include "engine/storage/base/exception.h"
#include "engine/table/text/ansi_text.h"

namespace rzv {

using T = RzvStorageType;
using K = RzvExprKind;

namespace {

// Text of any width, memo types included. The null-text rules of SUM and the direct byte reads
// depend on this test.
bool IsText(T t) {
  return IsStringStorageType(t) || t == T::kMemo || t == T::kWideMemo;
}
bool IsWide(T t) {
  return t == T::kWideChar || t == T::kWideString || t == T::kWideMemo;
}
// The integer storage types. ABS, CEIL, FLOOR and ROUND handle these through AsLargeint instead of
// a double, so large values keep every digit.
bool IsInteger(T t) {
  return t == T::kShortint || t == T::kSmallint || t == T::kInteger || t == T::kLargeint ||
         t == T::kByte || t == T::kWord || t == T::kCardinal;
}

// Every argument fault of these functions raises this one error, naming the function.
[[noreturn]] void InvalidArgument(RzvExprKind kind) {
  throw RzvException::Format(30121, "Invalid argument in function '%s'", RzvExprKindName(kind));
}

// A function result that would be NaN or infinite is refused, so that no
// such value reaches a record or an index.
double Finite(double v, RzvExprKind kind) {
  if (!std::isfinite(v)) InvalidArgument(kind);
  return v;
}

// The value's characters without the terminator, for text values.
std::string_view AnsiView(const RzvVariant& v) {
  // Called only for non-null, non-wide text values; DataSize counts the terminator.
  return std::string_view(reinterpret_cast<const char*>(v.Data()),
                          static_cast<size_t>(v.DataSize()) - 1);
}

}  // namespace

// ---- Arithmetic ------------------------------------------------------------------------

void RzvExprNodeArithmetic::Bind(const RzvExprBindContext& context) {
  // Children are bound first so that their result types are known below.
  BindChildren(context);
  // Folds the children's types pairwise through RzvCommonType; one child of unknown type makes the
  // whole result unknown.
  auto common = [this](bool text_wins) {
    T t = Child(0)->ResultType();
    for (size_t i = 1; i < children_.size() && t != T::kUnknown; ++i) {
      const T c = Child(i)->ResultType();
      t = c == T::kUnknown ? T::kUnknown : RzvCommonType(t, c, !text_wins);
    }
    return t;
  };
  switch (kind_) {
    case K::kSum:
    case K::kMultiply:
    case K::kDivide:
      type_ = common(true);
      // A memo result is narrowed to the plain string type of the same width.
      if (type_ == T::kMemo) type_ = T::kString;
      if (type_ == T::kWideMemo) type_ = T::kWideString;
      break;
    case K::kNegate:
    case K::kAbs:
    case K::kSqr:
    case K::kRound:
      type_ = Child(0)->ResultType();
      break;
    case K::kConcat: {
      bool wide = false;
      // One wide child makes the whole concatenation wide.
      for (auto& c : children_) wide = wide || IsWide(c->ResultType());
      type_ = wide ? T::kWideString : T::kString;
      break;
    }
    case K::kCeil:
    case K::kFloor:
    case K::kRand:
      type_ = T::kLargeint;
      break;
    case K::kSign:
      type_ = T::kInteger;
      break;
    default:
      // Every other kind yields a float.
      type_ = T::kFloat;
      break;
  }
}

// acc starts as a copy of the first child, and each later child is folded into it with Add. NULL
// text + 5 makes acc the value 5 cast to the string type, and the children after it are added to
// that. When every child is null text, the result is that null text.
void RzvExprNodeArithmetic::EvaluateSum() {
  // A null text counts as empty text; any other null makes the sum null.
  RzvVariant acc = Child(0)->Evaluate();
  bool empty_text = acc.IsNull() && IsText(acc.Type());
  if (acc.IsNull() && !empty_text) {
    // If the type was still unknown at bind time, the null takes the first child's type.
    result_.SetNull(type_ == T::kUnknown ? acc.Type() : type_);
    return;
  }
  for (size_t i = 1; i < children_.size(); ++i) {
    const RzvVariant& v = Child(i)->Evaluate();
    if (v.IsNull()) {
      if (IsText(v.Type())) continue;
      result_.SetNull(type_ == T::kUnknown ? acc.Type() : type_);
      return;
    }
    if (empty_text) {
      // "" + v is v's text.
      const T text = IsWide(acc.Type()) || IsWide(v.Type()) ? T::kWideString : T::kString;
      acc = v;
      acc.CastTo(text);
      empty_text = false;
      continue;
    }
    acc.Add(v);
  }
  result_ = std::move(acc);
}

void RzvExprNodeArithmetic::EvaluateConcat() {
  // The wide path reads every value as UTF-16. The ANSI path copies ANSI text bytes directly and
  // converts any other value with AsString. Nulls add nothing in either path.
  if (type_ == T::kWideString) {
    std::u16string s;
    for (auto& c : children_) {
      const RzvVariant& v = c->Evaluate();
      if (!v.IsNull()) s += v.AsWideString();
    }
    result_.SetAsWideString(s);
  } else {
    std::string s;
    for (auto& c : children_) {
      const RzvVariant& v = c->Evaluate();
      if (v.IsNull()) continue;
      if (IsText(v.Type()) && !IsWide(v.Type())) {
        s += AnsiView(v);
      } else {
        s += v.AsString();
      }
    }
    result_.SetAsString(s);
  }
}

namespace {

using Mode = RzvExprNodeArithmetic::RoundMode;

// Rounds scaled to an integer by mode. The value is first moved by a few
// units in the last place in the direction that keeps a decimal that binary
// cannot represent exactly (2.675 is 2.67499999...) on the side it was
// written on: towards the half for the half modes, and away from the
// rounding direction for the directed modes, so that an exact integer is
// never rounded past.
double RoundScaled(double scaled, Mode mode) {
  const double eps = 5.481726184209375e-16 * std::fabs(scaled);
  const double sign = scaled < 0 ? -1.0 : 1.0;
  const double a = std::fabs(scaled);
  switch (mode) {
    case Mode::kHalfUp:
      // Ties round away from zero: 2.5 gives 3 and -2.5 gives -3.
      return sign * std::floor(a + eps + 0.5);
    case Mode::kHalfDown:
      // Ties round toward zero: 2.5 gives 2, while 2.6 gives ceil(2.1) = 3.
      return sign * std::ceil(a - eps - 0.5);
    case Mode::kHalfPos:
      // Ties round toward plus infinity: -2.5 gives floor(-2.0) = -2.
      return std::floor(scaled + eps + 0.5);
    case Mode::kHalfNeg:
      // Ties round toward minus infinity: 2.5 gives 2 and -2.5 gives -3.
      return std::ceil(scaled - eps - 0.5);
    case Mode::kHalfEven: {
      const double f = std::floor(a);
      const double diff = a - f;
      double r;
      // A difference within eps of one half counts as a tie and goes to the even neighbour: 2.5
      // gives 2 and 3.5 gives 4.
      if (std::fabs(diff - 0.5) <= eps) {
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
      } else {
        r = diff < 0.5 ? f : f + 1.0;
      }
      return sign * r;
    }
    case Mode::kRndNeg:
      // Floor and ceiling are moved by eps so that an exact integer such as 3.0 stays 3.
      return std::floor(scaled + eps);
    case Mode::kRndPos:
      return std::ceil(scaled - eps);
    case Mode::kRndDown:
      // These truncate toward zero (-2.7 gives -2) and round away from zero (-2.1 gives -3).
      return sign * std::floor(a + eps);
    case Mode::kRndUp:
      return sign * std::ceil(a - eps);
  }
  // Reached only for a mode value outside the enumerators; the value is returned unrounded.
  return scaled;
}

// A negative digits value rounds to tens, hundreds and so on. (1.25, 1) scales to 12.5; half-even
// gives 12, and the result is 1.2. (1234, -2) scales to 12.34, rounds to 12, and the result is
// 1200. Dividing by the scale keeps the power of ten a whole number.
double RoundTo(double x, int64_t digits, Mode mode) {
  // Beyond these scales a double has no digits left to round.
  if (digits > 330) return x;
  if (digits < -330) return 0.0;
  const double scale = std::pow(10.0, static_cast<double>(digits >= 0 ? digits : -digits));
  const double scaled = digits >= 0 ? x * scale : x / scale;
  // A scaled value that overflows, or whose magnitude reaches this bound, is returned unrounded.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) return x;
  const double r = RoundScaled(scaled, mode);
  return digits >= 0 ? r / scale : r * scale;
}

std::mt19937_64& RandomEngine() {
  // One engine per thread, seeded from random_device on its first use in that thread, so RAND
  // needs no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

}  // namespace

// Every child is evaluated before the switch, so later branches read arguments through Result()
// without evaluating them again. A null argument anywhere makes the result a null of the bound
// type.
void RzvExprNodeArithmetic::EvaluateMath() {
  const RzvVariant& v = Child(0)->Evaluate();
  if (v.IsNull()) return result_.SetNull(type_ == T::kUnknown ? T::kFloat : type_);
  for (size_t i = 1; i < children_.size(); ++i) {
    if (Child(i)->Evaluate().IsNull()) return result_.SetNull(type_);
  }
  const T vt = v.Type();
  switch (kind_) {
    case K::kAbs:
      if (IsInteger(vt)) {
        const int64_t n = v.AsLargeint();
        // INT64_MIN has no positive int64 counterpart, so its absolute value is refused.
        if (n == INT64_MIN) InvalidArgument(kind_);
        result_.SetAsLargeint(n < 0 ? -n : n);
      } else if (vt == T::kCurrency) {
        result_.SetAsCurrency(std::fabs(v.AsCurrency()));
        return;
      } else {
        result_.SetAsFloat(std::fabs(v.AsFloat()));
      }
      // Casting back keeps the argument's type: the absolute value of a SMALLINT stays SMALLINT.
      // The currency branch returns before this cast.
      if (IsNumericStorageType(vt)) result_.CastTo(vt);
      return;
    case K::kSqr: {
      RzvVariant r = v;
      r.Multiply(v);
      // Only float-like results are checked for overflow here.
      if ((r.Type() == T::kFloat || r.Type() == T::kSingle || r.Type() == T::kExtended ||
           r.Type() == T::kCurrency) &&
          !std::isfinite(r.AsFloat())) {
        InvalidArgument(kind_);
      }
      result_ = std::move(r);
      return;
    }
    case K::kCeil:
    case K::kFloor: {
      if (IsInteger(vt)) return result_.SetAsLargeint(v.AsLargeint());
      const double x = v.AsFloat();
      const double r = kind_ == K::kCeil ? std::ceil(x) : std::floor(x);
      // NaN fails both comparisons, so it is refused as well; the bounds keep the cast to int64_t
      // in range.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) InvalidArgument(kind_);
      return result_.SetAsLargeint(static_cast<int64_t>(r));
    }
    case K::kSign: {
      const double x = IsInteger(vt) ? static_cast<double>(v.AsLargeint()) : v.AsFloat();
      // Zero, including -0.0, gives 0.
      return result_.SetAsInteger(x > 0 ? 1 : x < 0 ? -1 : 0);
    }
    case K::kRand: {
      const int64_t n = v.AsLargeint();
      if (n <= 0) InvalidArgument(kind_);
      // RAND(10) draws from 0 to 9.
      std::uniform_int_distribution<int64_t> d(0, n - 1);
      return result_.SetAsLargeint(d(RandomEngine()));
    }
    case K::kRound: {
      const int64_t digits = children_.size() > 1 ? Child(1)->Result().AsLargeint() : 0;
      // An integer with no negative digit count is already rounded. ROUND(1234, -2) instead goes
      // through a float and is cast back to the integer type as 1200.
      if (IsInteger(vt) && digits >= 0) {
        result_ = v;
        return;
      }
      const double x = v.AsFloat();
      result_.SetAsFloat(Finite(RoundTo(x, digits, round_mode_), kind_));
      if (IsNumericStorageType(vt) && vt != T::kFloat) result_.CastTo(vt);
      return;
    }
    default:
      break;
  }
  const double x = v.AsFloat();
  double r = 0;
  switch (kind_) {
    case K::kAcos:
    case K::kAsin:
      // The negated form of the test also refuses NaN.
      if (!(x >= -1.0 && x <= 1.0)) InvalidArgument(kind_);
      r = kind_ == K::kAcos ? std::acos(x) : std::asin(x);
      break;
    case K::kAtan:
      r = std::atan(x);
      break;
    case K::kCos:
      r = std::cos(x);
      break;
    case K::kSin:
      r = std::sin(x);
      break;
    case K::kExp:
      r = std::exp(x);
      break;
    case K::kLog:
      if (!(x > 0)) InvalidArgument(kind_);
      r = std::log(x);
      break;
    case K::kSqrt:
      if (!(x >= 0)) InvalidArgument(kind_);
      r = std::sqrt(x);
      break;
    case K::kPower:
      // The exponent was already evaluated by the null check above.
      r = std::pow(x, Child(1)->Result().AsFloat());
      break;
    default:
      throw RzvException::Format(30125, "Unknown operator: '%s'", RzvExprKindName(kind_));
  }
  result_.SetAsFloat(Finite(r, kind_));
}

const RzvVariant& RzvExprNodeArithmetic::Evaluate() {
  switch (kind_) {
    case K::kSum:
      EvaluateSum();
      break;
    case K::kConcat:
      EvaluateConcat();
      break;
    case K::kNegate:
      result_ = Child(0)->Evaluate();
      result_.Negate();
      break;
    case K::kMultiply:
    case K::kDivide: {
      RzvVariant acc = Child(0)->Evaluate();
      const RzvVariant& v = Child(1)->Evaluate();
      // A null on either side makes the result a null.
      if (acc.IsNull() || v.IsNull()) {
        result_.SetNull(type_ == T::kUnknown ? acc.Type() : type_);
        break;
      }
      if (kind_ == K::kMultiply) {
        acc.Multiply(v);
      } else {
        acc.Divide(v);
      }
      // Float results are kept finite: 1e308 * 10 is refused, not stored.
      if (!acc.IsNull() && (acc.Type() == T::kFloat || acc.Type() == T::kSingle ||
                            acc.Type() == T::kExtended || acc.Type() == T::kCurrency)) {
        if (!std::isfinite(acc.AsFloat())) {
          // The same check runs for multiplication, even though the message names division.
          throw RzvException::Format(30128, "Division error: %s", "Floating point overflow");
        }
      }
      result_ = std::move(acc);
      break;
    }
    default:
      EvaluateMath();
      break;
  }
  return result_;
}

std::string RzvExprNodeArithmetic::Dump() const {
  static constexpr const char* kModes[] = {"HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP",
                                           "RNDNEG",   "RNDPOS",  "RNDDOWN", "RNDUP"};
  std::string s = std::string("(") + RzvExprKindName(kind_) + DumpChildren();
  // The mode name is picked by round_mode_'s numeric value, and only ROUND prints a mode.
  if (kind_ == K::kRound) s += std::string(" ") + kModes[static_cast<int>(round_mode_)];
  return s + ")";
}

// ---- String functions ------------------------------------------------------------------

void RzvExprNodeStringFunction::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  switch (kind_) {
    case K::kLength:
    case K::kPos:
      type_ = T::kInteger;
      break;
    default: {
      const T t = Child(0)->ResultType();
      // Every other string function returns text as wide as its first argument.
      type_ = IsWide(t) ? T::kWideString : T::kString;
      break;
    }
  }
}

namespace {

// Blanks and control characters: every unit up to the space.
template <typename Unit>
bool Blank(Unit c) {
  // The cast to unsigned keeps ANSI bytes of 0x80 and above from counting as blanks when char is
  // signed.
  return static_cast<std::make_unsigned_t<Unit>>(c) <= 0x20;
}

template <typename S>
S Trimmed(const S& s, bool left, bool right) {
  size_t b = 0, e = s.size();
  while (left && b < e && Blank(s[b])) ++b;
  while (right && e > b && Blank(s[e - 1])) --e;
  // A string made only of blanks comes back empty.
  return s.substr(b, e - b);
}

}  // namespace

const RzvVariant& RzvExprNodeStringFunction::Evaluate() {
  const RzvVariant& v = Child(0)->Evaluate();
  // LENGTH is handled before the argument null checks, so a null gives 0 instead of a null.
  if (kind_ == K::kLength) {
    if (v.IsNull()) {
      result_.SetAsInteger(0);
    } else if (IsWide(v.Type())) {
      result_.SetAsInteger(static_cast<int32_t>(v.AsWideString().size()));
    } else if (IsText(v.Type())) {
      // Counts bytes without the terminator.
      result_.SetAsInteger(v.DataSize() - 1);
    } else {
      result_.SetAsInteger(static_cast<int32_t>(v.AsString().size()));
    }
    return result_;
  }
  // The remaining arguments are evaluated here; the branches below read them through Result().
  for (size_t i = 1; i < children_.size(); ++i) {
    if (Child(i)->Evaluate().IsNull()) {
      result_.SetNull(type_);
      return result_;
    }
  }
  if (v.IsNull()) {
    result_.SetNull(type_);
    return result_;
  }
  const bool wide = type_ == T::kWideString;
  switch (kind_) {
    case K::kUpper:
    case K::kLower: {
      const bool upper = kind_ == K::kUpper;
      if (wide) {
        std::u16string s = v.AsWideString();
        // Upper- or lower-cases each UTF-16 unit on its own.
        for (char16_t& c : s) c = upper ? RzvUpperWide(c) : RzvLowerWide(c);
        result_.SetAsWideString(s);
      } else {
        // Through a buffer kept with the node: a note search upper-cases a
        // memo for every record.
        if (IsText(v.Type())) {
          scratch_.assign(AnsiView(v));
        } else {
          scratch_ = v.AsString();
        }
        const uint8_t* map = upper ? RzvUpperAnsiTable() : RzvLowerAnsiTable();
        // One lookup per byte in the 256-entry table.
        for (char& c : scratch_) c = static_cast<char>(map[static_cast<uint8_t>(c)]);
        result_.SetAsString(scratch_);
      }
      break;
    }
    case K::kTrim:
    case K::kLtrim:
    case K::kRtrim: {
      const bool left = kind_ != K::kRtrim, right = kind_ != K::kLtrim;
      if (wide) {
        result_.SetAsWideString(Trimmed(v.AsWideString(), left, right));
      } else {
        result_.SetAsString(Trimmed(v.AsString(), left, right));
      }
      break;
    }
    case K::kPos: {
      // POS(substring, string): children are the substring, then the string.
      const RzvVariant& s = Child(1)->Result();
      size_t at;
      if (wide || IsWide(s.Type())) {
        at = s.AsWideString().find(v.AsWideString());
      } else {
        at = s.AsString().find(v.AsString());
      }
      // The result is 1-based, with 0 for no match: POS('lo', 'hello') gives 4, and an empty
      // substring gives 1.
      result_.SetAsInteger(at == std::string::npos ? 0 : static_cast<int32_t>(at + 1));
      break;
    }
    case K::kSubstring: {
      const int64_t start = Child(1)->Result().AsLargeint();
      const bool has_length = children_.size() > 2;
      const int64_t length = has_length ? Child(2)->Result().AsLargeint() : 0;
      // A negative length is refused; with no length, the substring runs to the end.
      if (has_length && length < 0) InvalidArgument(kind_);
      auto cut = [&](auto s) {
        const int64_t n = static_cast<int64_t>(s.size());
        // Characters start .. start + length - 1, 1-based, inside 1 .. n.
        const int64_t first = std::max<int64_t>(start, 1);
        int64_t last = n;
        if (has_length) {
          // The guard stops start + length from overflowing.
          last = start > INT64_MAX - length ? n : std::min<int64_t>(n, start + length - 1);
        }
        // SUBSTRING('abcdef', 0, 3) keeps characters 1 to 2, "ab"; SUBSTRING('abc', 5) gives empty
        // text.
        if (first > last) return decltype(s)();
        return s.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
      };
      if (wide) {
        result_.SetAsWideString(cut(v.AsWideString()));
      } else {
        result_.SetAsString(cut(v.AsString()));
      }
      break;
    }
    default:
      throw RzvException::Format(30125, "Unknown operator: '%s'", RzvExprKindName(kind_));
  }
  return result_;
}

// ---- Date functions --------------------------------------------------------------------

void RzvExprNodeDateFunction::SetFormat(std::string format) {
  // The format is parsed from the parameter before that parameter is moved into format_text_,
  // which Dump prints.
  format_.emplace(format);
  format_text_ = std::move(format);
}

void RzvExprNodeDateFunction::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  switch (kind_) {
    case K::kNow:
      type_ = T::kDateTime;
      break;
    case K::kCurrentDate:
      type_ = T::kDate;
      break;
    case K::kCurrentTime:
      type_ = T::kTime;
      break;
    case K::kToDate:
      // TODATE needs its format set before it is bound.
      type_ = format_->ResultType();
      break;
    case K::kToString:
      type_ = T::kString;
      break;
    default:
      type_ = T::kInteger;
      break;
  }
}

namespace {

RzvDateTime CurrentDateTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // The wall-clock time is converted to local time.
  localtime_r(&t, &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  RzvDateTime v;
  RzvTryEncodeDate(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_mday), v.date);
  RzvTryEncodeTime(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                   static_cast<unsigned>(std::min(local.tm_sec, 59)),
                   static_cast<unsigned>(ms.count()), v.time);
  return v;
}

RzvDateTime AsDateTimeValue(const RzvVariant& v) {
  switch (v.Type()) {
    case T::kDate:
      // A date gets time 0, and a time gets the empty date.
      return {v.AsDate(), 0};
    case T::kTime:
      return {kRzvEmptyDate, v.AsTime()};
    default:
      return v.AsDateTime();
  }
}

}  // namespace

const RzvVariant& RzvExprNodeDateFunction::Evaluate() {
  switch (kind_) {
    case K::kNow:
      // Each evaluation reads the clock again, so results can differ from one record to the next.
      result_.SetAsDateTime(CurrentDateTime());
      return result_;
    case K::kCurrentDate:
      result_.SetAsDate(CurrentDateTime().date);
      return result_;
    case K::kCurrentTime:
      result_.SetAsTime(CurrentDateTime().time);
      return result_;
    default:
      break;
  }
  const RzvVariant& v = Child(0)->Evaluate();
  if (v.IsNull()) {
    result_.SetNull(type_);
    return result_;
  }
  switch (kind_) {
    case K::kToDate:
      // The value is read through AsString, so a non-text value is parsed in its string form.
      result_ = format_->Parse(v.AsString());
      break;
    case K::kToString:
      result_.SetAsString(format_->Format(AsDateTimeValue(v), *RzvSystemFormats::Current()));
      break;
    case K::kExtract: {
      const RzvDateTime dt = AsDateTimeValue(v);
      const RzvTimeParts t = RzvDecodeTime(dt.time);
      std::chrono::year_month_day ymd{};
      // Only the year, month and day parts need a valid date; the time parts read the time alone.
      if (part_ <= Part::kDay &&
          !RzvTryDecodeDate(dt.date == kRzvEmptyDate ? kRzvDateDelta : dt.date, ymd)) {
        throw RzvException::Format(kRzvConvertError, "Invalid date value %d", dt.date);
      }
      int32_t r = 0;
      switch (part_) {
        case Part::kYear:
          r = static_cast<int>(ymd.year());
          break;
        case Part::kMonth:
          r = static_cast<int32_t>(static_cast<unsigned>(ymd.month()));
          break;
        case Part::kDay:
          r = static_cast<int32_t>(static_cast<unsigned>(ymd.day()));
          break;
        case Part::kHour:
          r = static_cast<int32_t>(t.hour);
          break;
        case Part::kMinute:
          r = static_cast<int32_t>(t.minute);
          break;
        case Part::kSecond:
          r = static_cast<int32_t>(t.second);
          break;
      }
      result_.SetAsInteger(r);
      break;
    }
    default:
      throw RzvException::Format(30125, "Unknown operator: '%s'", RzvExprKindName(kind_));
  }
  return result_;
}

std::string RzvExprNodeDateFunction::Dump() const {
  static constexpr const char* kParts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
  std::string s = std::string("(") + RzvExprKindName(kind_);
  // The part name is picked by part_'s numeric value.
  if (kind_ == K::kExtract) s += std::string(" ") + kParts[static_cast<int>(part_)];
  s += DumpChildren();
  if (format_) s += " '" + format_text_ + "'";
  return s + ")";
}

}  // namespace rzv
