/*
 * Holds one engine value in its record encoding, with its storage type and a null flag, and
 * converts, computes, compares and streams such values. The encoding uses little-endian
 * fixed-width bytes, NUL-terminated single-byte or UTF-16 text, or raw bytes. KindOf groups the
 * storage types into kinds, and ConvertData maps a Source (type, kind and raw bytes) into the
 * encoding of a target type. Converted wraps ConvertData for the typed reads, casts, assignments
 * and operators. The operators pick a common type with RzvCommonType, convert both operands into
 * it and compute on the decoded numbers. Dates, times and numbers are read from and written to
 * text with the process-wide settings of RzvSystemFormats::Current, so text results depend on the
 * locale in effect. An empty text is stored as a null of its type.
 */
#include "engine/table/values/variant.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/table/text/ansi_text.h"
#include "engine/table/text/collation.h"
#include "engine/table/types/extended_float.h"
#include "engine/table/types/integer_encoding.h"
#include "engine/table/values/number_text.h"
#include "engine/table/values/system_formats.h"

namespace rzv {

namespace {

using T = RzvStorageType;

// Groups of storage types that convert and compute alike.
enum class Kind {
  kNone,
  kText,
  kWideText,
  kInt,
  kFloat,
  kCurrency,
  kDate,
  kTime,
  kDateTime,
  kLogical,
  kBinary
};

// kUnknown and any value not listed give kNone, which CheckType refuses.
Kind KindOf(T t) {
  switch (t) {
    case T::kChar:
    case T::kString:
    case T::kMemo:
      return Kind::kText;
    case T::kWideChar:
    case T::kWideString:
    case T::kWideMemo:
      return Kind::kWideText;
    case T::kShortint:
    case T::kSmallint:
    case T::kInteger:
    case T::kLargeint:
    case T::kByte:
    case T::kWord:
    case T::kCardinal:
      return Kind::kInt;
    case T::kSingle:
    case T::kFloat:
    case T::kExtended:
      return Kind::kFloat;
    case T::kCurrency:
      return Kind::kCurrency;
    case T::kDate:
      return Kind::kDate;
    case T::kTime:
      return Kind::kTime;
    case T::kDateTime:
      return Kind::kDateTime;
    case T::kLogical:
      return Kind::kLogical;
    case T::kBlob:
    case T::kBytes:
    case T::kVarBytes:
      return Kind::kBinary;
    case T::kUnknown:
      break;
  }
  return Kind::kNone;
}

bool IsTextKind(Kind k) {
  return k == Kind::kText || k == Kind::kWideText;
}
bool IsNumberKind(Kind k) {
  return k == Kind::kInt || k == Kind::kFloat;
}
bool IsDateKind(Kind k) {
  // TIME counts as a date kind, so DATE with TIME combines into DATETIME in RzvCommonType.
  return k == Kind::kDate || k == Kind::kTime || k == Kind::kDateTime;
}

// Data size of the fixed-size types; 0 for texts and byte data.
size_t FixedSize(T t) {
  switch (t) {
    case T::kShortint:
    case T::kByte:
      return 1;
    case T::kSmallint:
    case T::kWord:
    case T::kLogical:
      return 2;
    case T::kInteger:
    case T::kCardinal:
    case T::kSingle:
    case T::kDate:
    case T::kTime:
      return 4;
    case T::kLargeint:
    case T::kFloat:
    case T::kCurrency:
    case T::kDateTime:
      return 8;
    case T::kExtended:
      return kRzvExtendedSize;
    default:
      return 0;
  }
}

[[noreturn]] void ThrowUnknownType(T t) {
  throw RzvException::Format(30047, "Unknown DataType: '%s'", StorageTypeName(t));
}

void CheckType(T t) {
  if (KindOf(t) == Kind::kNone) ThrowUnknownType(t);
}

[[noreturn]] void ThrowCannotCast(int32_t code, T from, T to) {
  throw RzvException::Format(code, "Cannot cast from '%s' to '%s'", StorageTypeName(from),
                             StorageTypeName(to));
}

[[noreturn]] void ThrowValueIsNull() {
  throw RzvException(kRzvValueIsNull, "Value is Null");
}

[[noreturn]] void ThrowInvalidOp() {
  throw RzvException(kRzvConvertError, "Invalid floating point operation");
}

// ---- Record encodings -----------------------------------------------------------

template <typename V>
std::string Encode(V v) {
  // sizeof(V) bytes in little-endian order, whatever the host's byte order.
  std::string s(sizeof(V), '\0');
  StoreLE<V>(s.data(), v);
  return s;
}

struct IntType {
  size_t width;
  bool is_signed;
};

IntType IntTypeOf(T t) {
  switch (t) {
    case T::kShortint:
      return {1, true};
    case T::kSmallint:
      return {2, true};
    case T::kInteger:
      return {4, true};
    case T::kByte:
      return {1, false};
    case T::kWord:
      return {2, false};
    case T::kCardinal:
      return {4, false};
    default:
      // LARGEINT and any type that is not an integer count as 8-byte signed.
      return {8, true};
  }
}

T IntTypeFor(size_t width, bool is_signed) {
  switch (width) {
    case 1:
      return is_signed ? T::kShortint : T::kByte;
    case 2:
      return is_signed ? T::kSmallint : T::kWord;
    case 4:
      return is_signed ? T::kInteger : T::kCardinal;
    default:
      // Widths other than 1, 2 and 4 give LARGEINT; callers pass at most 8.
      return T::kLargeint;
  }
}

// The low bits of v in the width of t.
std::string EncodeInt(T t, int64_t v) {
  // Signed and unsigned types of one width share a case, because only the low bits are kept: 300
  // stored as BYTE is 44, and -1 stored as WORD is 65535.
  switch (t) {
    case T::kShortint:
    case T::kByte:
      return std::string(1, static_cast<char>(static_cast<uint8_t>(v)));
    case T::kSmallint:
    case T::kWord:
      return Encode(static_cast<uint16_t>(v));
    case T::kInteger:
    case T::kCardinal:
      return Encode(static_cast<uint32_t>(v));
    default:
      return Encode(v);
  }
}

// CURRENCY and FLOAT both fall to the double case. EXTENDED goes through RzvExtendedToDouble, so
// it is computed with double precision.
double FloatOf(T t, const uint8_t* d) {
  switch (t) {
    case T::kSingle:
      return LoadLE<float>(d);
    case T::kExtended:
      return RzvExtendedToDouble(d);
    default:
      return LoadLE<double>(d);
  }
}

// Narrowing beyond the float range gives an infinity rather than relying on
// an out-of-range conversion.
float ToSingle(double v) {
  // 1e39 gives positive infinity, and NaN and infinities pass to the cast unchanged.
  if (std::isfinite(v) && std::fabs(v) >= 0x1p128) return v < 0 ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(v);
}

std::string EncodeFloat(T t, double v) {
  switch (t) {
    case T::kSingle:
      return Encode(ToSingle(v));
    case T::kExtended: {
      std::string s(kRzvExtendedSize, '\0');
      RzvDoubleToExtended(v, reinterpret_cast<uint8_t*>(s.data()));
      return s;
    }
    default:
      return Encode(v);
  }
}

std::string EncodeDateTime(RzvDateTime v) {
  // The day number goes in bytes 0 to 3 and the milliseconds of the day in bytes 4 to 7.
  std::string s(8, '\0');
  StoreLE<int32_t>(s.data(), v.date);
  StoreLE<int32_t>(s.data() + 4, v.time);
  return s;
}

RzvDateTime DateTimeOf(const uint8_t* d) {
  return {LoadLE<int32_t>(d), LoadLE<int32_t>(d + 4)};
}

std::string EncodeWide(std::u16string_view text) {
  // One extra zero unit is the terminator, so "ab" takes 6 bytes; Store counts 2 bytes or fewer as
  // an empty text.
  std::string s((text.size() + 1) * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) StoreLE<uint16_t>(s.data() + 2 * i, text[i]);
  return s;
}

std::u16string WideOf(const uint8_t* d, size_t size) {
  std::u16string out;
  // Reading stops at the first zero unit or at the end, and an odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = LoadLE<uint16_t>(d + i);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::string_view AnsiOf(const uint8_t* d, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(d), size);
  // The text runs to the first NUL, or over the whole buffer when there is none.
  return s.substr(0, s.find('\0'));
}

// ---- Conversions ------------------------------------------------------------------

// Digit groups of exactly the given widths, separated by single non-digit
// characters, and nothing more.
template <size_t N>
bool MatchDigits(std::string_view s, const int (&widths)[N], unsigned (&out)[N]) {
  // Example: "2024-03-14" with widths {4, 2, 2} gives 2024, 3 and 14. "2024/03/14" matches too,
  // but "2024-3-14" fails on the width.
  size_t pos = 0;
  for (size_t g = 0; g < N; ++g) {
    if (g > 0) {
      if (pos >= s.size() || (s[pos] >= '0' && s[pos] <= '9')) return false;
      ++pos;
    }
    out[g] = 0;
    for (int i = 0; i < widths[g]; ++i, ++pos) {
      if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
      out[g] = out[g] * 10 + static_cast<unsigned>(s[pos] - '0');
    }
  }
  return pos == s.size();
}

// "yyyy-mm-dd hh:nn:ss" with any single separators, then "yyyy-mm-dd".
bool DigitPatternDateTime(std::string_view s, RzvDateTime& v, bool& has_time) {
  unsigned p[6];
  // The two shapes differ in length, so a six-group string that fails to encode cannot match the
  // three-group shape, and it fails at once.
  if (MatchDigits(s, {4, 2, 2, 2, 2, 2}, p)) {
    if (RzvTryEncodeDate(static_cast<int>(p[0]), p[1], p[2], v.date) &&
        RzvTryEncodeTime(p[3], p[4], p[5], 0, v.time)) {
      has_time = true;
      return true;
    }
    return false;
  }
  unsigned q[3];
  if (MatchDigits(s, {4, 2, 2}, q) &&
      RzvTryEncodeDate(static_cast<int>(q[0]), q[1], q[2], v.date)) {
    v.time = 0;
    has_time = false;
    return true;
  }
  return false;
}

int32_t TextToDate(std::string_view s) {
  RzvDateTime v;
  bool has_time = false;
  // The digit shapes are tried before the locale formats. "2024-03-14 10:00:00" as a DATE keeps
  // the date and drops the time.
  if (DigitPatternDateTime(s, v, has_time)) return v.date;
  return RzvTextToDate(s, *RzvSystemFormats::Current());
}

int32_t TextToTime(std::string_view s) {
  unsigned p[3];
  int32_t time = 0;
  // Only exactly "hh nn ss" with two digits each and single separators takes this path; anything
  // else goes to the locale reader.
  if (MatchDigits(s, {2, 2, 2}, p) && RzvTryEncodeTime(p[0], p[1], p[2], 0, time)) return time;
  return RzvTextToTime(s, *RzvSystemFormats::Current());
}

RzvDateTime TextToDateTime(std::string_view s) {
  RzvDateTime v;
  bool has_time = false;
  if (DigitPatternDateTime(s, v, has_time)) return v;
  return RzvTextToDateTime(s, *RzvSystemFormats::Current());
}

bool TextToBoolean(std::string_view s) {
  // Only "1" and "true" in any case are true. Every other text, including "yes" or "0.5", is false
  // and never an error.
  if (s == "1") return true;
  if (s.size() != 4) return false;
  const char* kTrue = "TRUE";
  for (size_t i = 0; i < 4; ++i) {
    // Clearing bit 0x20 maps lowercase ASCII letters to uppercase, so 't' compares equal to 'T'.
    if ((s[i] & ~0x20) != kTrue[i]) return false;
  }
  return true;
}

int64_t TruncToInt64(double v) {
  const double t = std::trunc(v);
  // NaN and infinities fail the test as well, so only truncated values in [-2^63, 2^63) pass; 1e19
  // raises the error.
  if (!(t >= -0x1p63 && t < 0x1p63)) ThrowInvalidOp();
  return static_cast<int64_t>(t);
}

int32_t TruncToInt32(double v) {
  const double t = std::trunc(v);
  if (!(t >= -0x1p31 && t < 0x1p31)) ThrowInvalidOp();
  return static_cast<int32_t>(t);
}

// A value's source as the conversions see it.
struct Source {
  T type;
  Kind kind;
  const uint8_t* data;
  size_t size;

  std::string Ansi() const {
    if (kind == Kind::kWideText) return RzvWideToAnsi(WideOf(data, size));
    // Binary data is taken byte for byte, NULs included, while single-byte text stops at its first
    // NUL.
    if (kind == Kind::kBinary) return std::string(reinterpret_cast<const char*>(data), size);
    return std::string(AnsiOf(data, size));
  }
};

std::string ToText(const Source& s) {
  switch (s.kind) {
    case Kind::kText:
    case Kind::kWideText:
    case Kind::kBinary:
      return s.Ansi();
    case Kind::kInt:
      // Integers are written in decimal without locale grouping.
      return std::to_string(RzvLoadInteger(s.type, s.data));
    case Kind::kFloat:
      if (s.type == T::kSingle) {
        return RzvSingleToText(LoadLE<float>(s.data), *RzvSystemFormats::Current());
      }
      return RzvFloatToText(FloatOf(s.type, s.data), *RzvSystemFormats::Current());
    case Kind::kCurrency:
      return RzvCurrencyToText(FloatOf(s.type, s.data), *RzvSystemFormats::Current());
    case Kind::kDate:
      return RzvDateToText(LoadLE<int32_t>(s.data), *RzvSystemFormats::Current());
    case Kind::kTime:
      return RzvTimeToText(LoadLE<int32_t>(s.data), *RzvSystemFormats::Current());
    case Kind::kDateTime:
      return RzvDateTimeToText(DateTimeOf(s.data), *RzvSystemFormats::Current());
    case Kind::kLogical:
      // LOGICAL becomes "True" or "False" in any locale.
      return LoadLE<uint16_t>(s.data) != 0 ? "True" : "False";
    case Kind::kNone:
      break;
  }
  return "";
}

// The converted record encoding of s in target, or false for a pair without
// a conversion. Text results may be empty (the caller makes them null).
bool ConvertData(const Source& s, T target, std::string& out) {
  const Kind tk = KindOf(target);
  switch (tk) {
    case Kind::kText:
      out = ToText(s);
      // The terminator is appended even to an empty result, giving a lone NUL that Store turns
      // into a null.
      out.push_back('\0');
      return true;
    case Kind::kWideText:
      out =
          EncodeWide(s.kind == Kind::kWideText ? WideOf(s.data, s.size) : RzvAnsiToWide(ToText(s)));
      return true;
    case Kind::kBinary:
      // Binary is reached only from text or binary; numbers, dates and logicals are refused.
      if (!IsTextKind(s.kind) && s.kind != Kind::kBinary) return false;
      out = s.Ansi();
      return true;
    case Kind::kInt: {
      int64_t v = 0;
      switch (s.kind) {
        case Kind::kText:
        case Kind::kWideText:
          // The text is read as a 64-bit integer and then cut to the target width by EncodeInt.
          v = RzvTextToInt64(s.Ansi());
          break;
        case Kind::kInt:
          v = RzvLoadInteger(s.type, s.data);
          break;
        case Kind::kFloat:
        case Kind::kCurrency:
          // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2. Values outside the
          // 64-bit range raise the error.
          v = TruncToInt64(FloatOf(s.type, s.data));
          break;
        case Kind::kDate:
        case Kind::kTime:
          v = LoadLE<int32_t>(s.data);
          break;
        case Kind::kDateTime:
          // The time of a DATETIME is dropped, leaving the day number.
          v = DateTimeOf(s.data).date;
          break;
        case Kind::kLogical:
          v = LoadLE<uint16_t>(s.data) != 0 ? 1 : 0;
          break;
        default:
          return false;
      }
      out = EncodeInt(target, v);
      return true;
    }
    case Kind::kFloat:
    case Kind::kCurrency: {
      double v = 0;
      switch (s.kind) {
        case Kind::kText:
        case Kind::kWideText:
          // Currency text is read with the locale settings, so it may carry the currency string.
          // Float text is read without them.
          v = tk == Kind::kCurrency ? RzvTextToCurrency(s.Ansi(), *RzvSystemFormats::Current())
                                    : RzvTextToFloat(s.Ansi());
          break;
        case Kind::kInt:
          v = static_cast<double>(RzvLoadInteger(s.type, s.data));
          break;
        case Kind::kFloat:
        case Kind::kCurrency:
          if (s.type == target) {
            // The bytes are copied unchanged, so an EXTENDED keeps all its bytes instead of being
            // rounded through a double.
            out.assign(reinterpret_cast<const char*>(s.data), s.size);
            return true;
          }
          v = FloatOf(s.type, s.data);
          break;
        case Kind::kDate:
        case Kind::kTime:
          v = LoadLE<int32_t>(s.data);
          break;
        case Kind::kDateTime: {
          const RzvDateTime dt = DateTimeOf(s.data);
          // The empty date counts as 0: date 45000 at 12:00 gives 45000.5.
          v = (dt.date == kRzvEmptyDate ? 0.0 : dt.date) +
              static_cast<double>(dt.time) / kRzvMsPerDay;
          break;
        }
        case Kind::kLogical:
          // LOGICAL converts to 1 or 0 as a float, but has no conversion to CURRENCY.
          if (tk == Kind::kCurrency) return false;
          v = LoadLE<uint16_t>(s.data) != 0 ? 1 : 0;
          break;
        default:
          return false;
      }
      out = EncodeFloat(target, v);
      return true;
    }
    case Kind::kDate: {
      int32_t v = 0;
      switch (s.kind) {
        case Kind::kText:
        case Kind::kWideText:
          v = TextToDate(s.Ansi());
          break;
        case Kind::kInt:
          // Integers are taken as day numbers; static_cast keeps their low 32 bits.
          v = static_cast<int32_t>(RzvLoadInteger(s.type, s.data));
          break;
        case Kind::kFloat:
          v = TruncToInt32(FloatOf(s.type, s.data));
          break;
        case Kind::kDate:
          v = LoadLE<int32_t>(s.data);
          break;
        case Kind::kDateTime:
          v = DateTimeOf(s.data).date;
          break;
        default:
          // CURRENCY, LOGICAL and TIME sources fall here and are refused as dates.
          return false;
      }
      out = Encode(v);
      return true;
    }
    case Kind::kTime: {
      int32_t v = 0;
      switch (s.kind) {
        case Kind::kText:
        case Kind::kWideText:
          v = TextToTime(s.Ansi());
          break;
        case Kind::kInt:
          // Integers are taken as milliseconds as they are.
          v = static_cast<int32_t>(RzvLoadInteger(s.type, s.data));
          break;
        case Kind::kFloat: {
          // A float is read as a count of milliseconds, not as a fraction of a day: -1 gives
          // 86399999.
          const double f = FloatOf(s.type, s.data);
          if (!std::isfinite(f)) ThrowInvalidOp();
          // Taken modulo a day into 0 .. 86399999, also for negative values.
          double ms = std::fmod(std::trunc(f), kRzvMsPerDay);
          if (ms < 0) ms += kRzvMsPerDay;
          v = static_cast<int32_t>(ms);
          break;
        }
        case Kind::kTime:
          v = LoadLE<int32_t>(s.data);
          break;
        case Kind::kDateTime:
          v = DateTimeOf(s.data).time;
          break;
        default:
          return false;
      }
      out = Encode(v);
      return true;
    }
    case Kind::kDateTime: {
      RzvDateTime v{kRzvEmptyDate, 0};
      switch (s.kind) {
        case Kind::kText:
        case Kind::kWideText:
          v = TextToDateTime(s.Ansi());
          break;
        case Kind::kInt:
          // Integers give that day number at midnight.
          v.date = static_cast<int32_t>(RzvLoadInteger(s.type, s.data));
          break;
        case Kind::kFloat: {
          // The fraction is rounded, not truncated, to the nearest
          // millisecond: day + ms / 86400000 rarely holds ms exactly, and
          // truncating would lose a millisecond on the way back.
          const double f = FloatOf(s.type, s.data);
          v.date = TruncToInt32(f);
          // Example: 1.25 gives day 1 at 21600000 ms (06:00). -1.25 gives day -1, also at 06:00,
          // because the fraction is taken by its absolute value.
          int64_t ms = std::llround(std::fabs(f - std::trunc(f)) * kRzvMsPerDay);
          // A fraction that rounds up to a whole day carries into the next date: 0.9999999999
          // rounds to 86400000 ms and becomes day 1 at 0 ms.
          if (ms >= kRzvMsPerDay) {
            ms -= kRzvMsPerDay;
            if (v.date == INT32_MAX) ThrowInvalidOp();
            ++v.date;
          }
          v.time = static_cast<int32_t>(ms);
          break;
        }
        case Kind::kDate:
          v.date = LoadLE<int32_t>(s.data);
          break;
        case Kind::kTime:
          // A TIME alone keeps the empty-date marker as its date.
          v.time = LoadLE<int32_t>(s.data);
          break;
        case Kind::kDateTime:
          v = DateTimeOf(s.data);
          break;
        default:
          return false;
      }
      out = EncodeDateTime(v);
      return true;
    }
    case Kind::kLogical: {
      bool v = false;
      switch (s.kind) {
        case Kind::kText:
        case Kind::kWideText:
          v = TextToBoolean(s.Ansi());
          break;
        case Kind::kInt:
          v = RzvLoadInteger(s.type, s.data) != 0;
          break;
        case Kind::kFloat:
        case Kind::kCurrency:
          v = FloatOf(s.type, s.data) != 0;
          break;
        case Kind::kDate:
          // Only the empty-date marker is false; every other day number is true.
          v = LoadLE<int32_t>(s.data) != kRzvEmptyDate;
          break;
        case Kind::kTime:
          v = LoadLE<int32_t>(s.data) != 0;
          break;
        case Kind::kDateTime: {
          const RzvDateTime dt = DateTimeOf(s.data);
          // Only a DATETIME with an empty date and midnight is false.
          v = !(dt.date == kRzvEmptyDate && dt.time == 0);
          break;
        }
        case Kind::kLogical:
          v = LoadLE<uint16_t>(s.data) != 0;
          break;
        default:
          return false;
      }
      out = Encode(static_cast<uint16_t>(v ? 1 : 0));
      return true;
    }
    case Kind::kNone:
      break;
  }
  return false;
}

// ---- Arithmetic helpers ----------------------------------------------------------------

[[noreturn]] void ThrowNotNumeric(int32_t code, const char* op) {
  throw RzvException::Format(code, "Not numeric argument in numeric operator '%s'", op);
}

[[noreturn]] void ThrowIncompatible(T a, T b) {
  throw RzvException::Format(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                             StorageTypeName(a), StorageTypeName(b));
}

T ArithmeticType(T a, T b, const char* op, int32_t not_numeric_code) {
  // Binary operands are refused with the operator's own error before any common type is sought.
  if (KindOf(a) == Kind::kBinary || KindOf(b) == Kind::kBinary) {
    ThrowNotNumeric(not_numeric_code, op);
  }
  const T c = RzvCommonType(a, b, false);
  if (c == T::kUnknown) ThrowIncompatible(a, b);
  return c;
}

[[noreturn]] void ThrowDivisionError(const char* system_message) {
  throw RzvException::Format(30128, "Division error: %s", system_message);
}

// The sum is taken on unsigned values, so overflow wraps instead of being undefined: INT64_MAX + 1
// gives INT64_MIN.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t WrapNeg(int64_t a) {
  return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}

// Day numbers add with the empty-date marker counting as no days; two empty
// dates stay empty.
int32_t AddDays(int32_t a, int32_t b, int64_t carry) {
  // The empty marker counts as day 0 unless every part is empty: empty + 5 gives day 5, and two
  // empties with a carry of 1 give day 1.
  if (a == kRzvEmptyDate && b == kRzvEmptyDate && carry == 0) return kRzvEmptyDate;
  const int64_t sum = int64_t{a == kRzvEmptyDate ? 0 : a} + (b == kRzvEmptyDate ? 0 : b) + carry;
  return static_cast<int32_t>(sum);
}

// A DATETIME plus a number of days is summed on one millisecond count (day
// number x 86400000 + time), so a negative or fractional number carries back
// across midnight as surely as forward; the empty-date marker counts as day 0
// and the number is rounded to the nearest millisecond. Adding the two parts
// apart instead would take -0.5 as day 0 plus 12 hours.
RzvDateTime AddDaysToDateTime(RzvDateTime when, double days) {
  // Example: day 10 at 06:00 plus -0.5 gives 842400000 ms, that is day 9 at 18:00 (64800000 ms).
  const int64_t day = when.date == kRzvEmptyDate ? 0 : when.date;
  // Past 2^32 days no sum fits the day number; the bound also keeps the
  // product below int64's range.
  if (!(std::fabs(days) <= 0x1p32)) {
    throw RzvException::Format(kRzvConvertError, "Invalid date value %d", when.date);
  }
  const int64_t ms = day * kRzvMsPerDay + when.time + std::llround(days * kRzvMsPerDay);
  int64_t date = ms / kRzvMsPerDay;
  int64_t time = ms % kRzvMsPerDay;
  // C++ division truncates toward zero, so a negative remainder is moved up a day: -1 ms becomes
  // day -1 at 86399999 ms.
  if (time < 0) {
    time += kRzvMsPerDay;
    --date;
  }
  // Only day numbers above INT32_MIN and up to INT32_MAX are stored; anything else raises the
  // conversion error.
  if (date <= INT32_MIN || date > INT32_MAX) {
    throw RzvException::Format(kRzvConvertError, "Invalid date value %d", when.date);
  }
  return {static_cast<int32_t>(date), static_cast<int32_t>(time)};
}

}  // namespace

// ---- Common type -----------------------------------------------------------------------

RzvStorageType RzvCommonType(RzvStorageType a, RzvStorageType b, bool for_comparison) {
  // Memos take part as their string types, so a memo and a string share the string type.
  if (a == T::kMemo) a = T::kString;
  if (b == T::kMemo) b = T::kString;
  if (a == T::kWideMemo) a = T::kWideString;
  if (b == T::kWideMemo) b = T::kWideString;
  const Kind ka = KindOf(a), kb = KindOf(b);
  if (ka == Kind::kNone || kb == Kind::kNone || ka == Kind::kBinary || kb == Kind::kBinary) {
    return T::kUnknown;
  }
  if (a == b) return a;
  if (IsTextKind(ka) || IsTextKind(kb)) {
    const bool wide = ka == Kind::kWideText || kb == Kind::kWideText;
    const T text = wide ? T::kWideString : T::kString;
    if (IsTextKind(ka) && IsTextKind(kb)) return text;
    const T other = IsTextKind(ka) ? b : a;
    // For comparisons a text meets a date kind in that date type, so the text is parsed as a date.
    // For arithmetic it stays text, so + concatenates.
    if (IsDateKind(KindOf(other)) && for_comparison) return other;
    return text;
  }
  if (ka == Kind::kInt && kb == Kind::kInt) {
    const IntType ia = IntTypeOf(a), ib = IntTypeOf(b);
    if (ia.is_signed == ib.is_signed) return IntTypeFor(std::max(ia.width, ib.width), ia.is_signed);
    const IntType s = ia.is_signed ? ia : ib, u = ia.is_signed ? ib : ia;
    // Mixed signedness gives a signed type twice the unsigned width, at least the signed width,
    // with 8 bytes at most. WORD with SHORTINT gives INTEGER, and CARDINAL with INTEGER gives
    // LARGEINT.
    return IntTypeFor(std::min<size_t>(8, std::max(s.width, u.width * 2)), true);
  }
  if (IsNumberKind(ka) && IsNumberKind(kb)) {
    // Any float wins over integers; EXTENDED over FLOAT over SINGLE.
    auto rank = [](T t) {
      return t == T::kExtended ? 3 : t == T::kFloat ? 2 : t == T::kSingle ? 1 : 0;
    };
    // Two integers were handled above, so here at least one side is a float; SINGLE with INTEGER
    // gives SINGLE.
    return rank(a) >= rank(b) ? a : b;
  }
  if (ka == Kind::kCurrency || kb == Kind::kCurrency) {
    const T other = ka == Kind::kCurrency ? b : a;
    const Kind ko = KindOf(other);
    if (ko == Kind::kInt) return T::kCurrency;
    // CURRENCY with a float takes the float type, so CURRENCY with SINGLE computes as SINGLE.
    if (ko == Kind::kFloat) return other;
    return T::kUnknown;  // Boolean or a date kind
  }
  if (IsDateKind(ka) && IsDateKind(kb)) return T::kDateTime;
  if (IsDateKind(ka) || IsDateKind(kb)) {
    const Kind other = IsDateKind(ka) ? kb : ka;
    // A date kind with a number keeps the date kind: DATE with INTEGER is DATE, and the integer
    // counts as days.
    return IsNumberKind(other) ? (IsDateKind(ka) ? a : b) : T::kUnknown;
  }
  if (ka == Kind::kLogical || kb == Kind::kLogical) {
    const T other = ka == Kind::kLogical ? b : a;
    // Two LOGICALs were handled by the equal-type check; a LOGICAL with a number takes the number
    // type.
    return IsNumberKind(KindOf(other)) ? other : T::kUnknown;
  }
  return T::kUnknown;
}

// ---- RzvVariant --------------------------------------------------------------------------

namespace {

Source SourceOf(const RzvVariant& v) {
  // The Source borrows v's data, so v must outlive it.
  return {v.Type(), KindOf(v.Type()), v.Data(), static_cast<size_t>(v.DataSize())};
}

// v converted to target; a null converts to a null of target.
RzvVariant Converted(const RzvVariant& v, T target, int32_t cast_code) {
  // The target is checked even for nulls, so a null cast to an unknown type still throws.
  CheckType(target);
  RzvVariant out(target);
  if (v.IsNull()) return out;
  // A value already in the target type is returned as it is, without re-encoding.
  if (v.Type() == target) return v;
  std::string data;
  if (!ConvertData(SourceOf(v), target, data)) ThrowCannotCast(cast_code, v.Type(), target);
  // SetData applies the text and fixed-size rules again, so an empty text result becomes a null.
  out.SetData(target, data.data(), data.size());
  return out;
}

// For typed reads: the value in target, never null.
RzvVariant ReadAs(const RzvVariant& v, T target) {
  // Every typed read goes through here: a null raises the null error, and a failed conversion
  // raises the cast error.
  if (v.IsNull()) ThrowValueIsNull();
  return Converted(v, target, 30052);
}

// Text of a text-typed value; a null text is empty.
std::string AnsiText(const RzvVariant& v) {
  return v.IsNull() ? std::string() : std::string(AnsiOf(v.Data(), v.DataSize()));
}

std::u16string WideText(const RzvVariant& v) {
  return v.IsNull() ? std::u16string() : WideOf(v.Data(), v.DataSize());
}

}  // namespace

RzvVariant::RzvVariant(RzvStorageType type) : type_(type) {
  // An unknown type raises the type error here, so a typed variant always has a known type.
  CheckType(type);
}

void RzvVariant::SetNull(RzvStorageType type) {
  // An untyped null is allowed, so SetNull can clear a value to no type at all.
  if (type != T::kUnknown) CheckType(type);
  type_ = type;
  null_ = true;
  data_.clear();
}

void RzvVariant::Store(RzvStorageType type, std::string data) {
  const Kind k = KindOf(type);
  // An empty text is the engine's null.
  if ((k == Kind::kText && data.size() <= 1) || (k == Kind::kWideText && data.size() <= 2)) {
    SetNull(type);
    return;
  }
  type_ = type;
  null_ = false;
  data_ = std::move(data);
}

void RzvVariant::StoreText(RzvStorageType type, std::string_view text) {
  if (text.empty()) {
    SetNull(type);
    return;
  }
  type_ = type;
  null_ = false;
  // Into the buffer the value already has: filters read a text field for
  // every record, and this keeps them from allocating each time.
  data_.assign(text.data(), text.size());
  // The terminator is added here, since text arrives without one.
  data_.push_back('\0');
}

std::string RzvVariant::AsString() const {
  // Text converted from another type uses the locale settings; text stored as text reads up to its
  // first NUL.
  return AnsiText(ReadAs(*this, T::kString));
}
std::u16string RzvVariant::AsWideString() const {
  return WideText(ReadAs(*this, T::kWideString));
}
int8_t RzvVariant::AsShortint() const {
  // ReadAs has already cut the value to the width, and the cast only picks the C++ type.
  return static_cast<int8_t>(RzvLoadInteger(T::kShortint, ReadAs(*this, T::kShortint).Data()));
}
int16_t RzvVariant::AsSmallint() const {
  return static_cast<int16_t>(RzvLoadInteger(T::kSmallint, ReadAs(*this, T::kSmallint).Data()));
}
int32_t RzvVariant::AsInteger() const {
  return static_cast<int32_t>(RzvLoadInteger(T::kInteger, ReadAs(*this, T::kInteger).Data()));
}
int64_t RzvVariant::AsLargeint() const {
  return RzvLoadInteger(T::kLargeint, ReadAs(*this, T::kLargeint).Data());
}
uint8_t RzvVariant::AsByte() const {
  return static_cast<uint8_t>(RzvLoadInteger(T::kByte, ReadAs(*this, T::kByte).Data()));
}
uint16_t RzvVariant::AsWord() const {
  return static_cast<uint16_t>(RzvLoadInteger(T::kWord, ReadAs(*this, T::kWord).Data()));
}
uint32_t RzvVariant::AsCardinal() const {
  return static_cast<uint32_t>(RzvLoadInteger(T::kCardinal, ReadAs(*this, T::kCardinal).Data()));
}
float RzvVariant::AsSingle() const {
  return LoadLE<float>(ReadAs(*this, T::kSingle).Data());
}
double RzvVariant::AsFloat() const {
  return LoadLE<double>(ReadAs(*this, T::kFloat).Data());
}
double RzvVariant::AsExtended() const {
  return RzvExtendedToDouble(ReadAs(*this, T::kExtended).Data());
}
double RzvVariant::AsCurrency() const {
  return LoadLE<double>(ReadAs(*this, T::kCurrency).Data());
}
int32_t RzvVariant::AsDate() const {
  return LoadLE<int32_t>(ReadAs(*this, T::kDate).Data());
}
int32_t RzvVariant::AsTime() const {
  return LoadLE<int32_t>(ReadAs(*this, T::kTime).Data());
}
RzvDateTime RzvVariant::AsDateTime() const {
  return DateTimeOf(ReadAs(*this, T::kDateTime).Data());
}
bool RzvVariant::AsBoolean() const {
  return LoadLE<uint16_t>(ReadAs(*this, T::kLogical).Data()) != 0;
}
std::string RzvVariant::AsBytes() const {
  // Binary types are read as they are. Other types go through VARBYTES, which only text can reach.
  const RzvVariant v = ReadAs(*this, KindOf(type_) == Kind::kBinary ? type_ : T::kVarBytes);
  return std::string(reinterpret_cast<const char*>(v.Data()), v.DataSize());
}

void RzvVariant::SetAsString(std::string_view text, RzvStorageType type) {
  // Text is cut at its first NUL, which the stored encoding uses as its terminator.
  text = text.substr(0, text.find('\0'));
  const Kind k = KindOf(type);
  if (k == Kind::kText) {
    StoreText(type, text);
  } else if (k == Kind::kWideText) {
    Store(type, EncodeWide(RzvAnsiToWide(text)));
  } else {
    // For other targets the text is first held as a text value and then converted; an empty text
    // converts to a null of type.
    RzvVariant v;
    v.SetAsString(text);
    *this = Converted(v, type, 30051);
  }
}

void RzvVariant::SetAsWideString(std::u16string_view text, RzvStorageType type) {
  text = text.substr(0, text.find(u'\0'));
  const Kind k = KindOf(type);
  if (k == Kind::kWideText) {
    Store(type, EncodeWide(text));
  } else if (k == Kind::kText) {
    // Narrowed to single-byte text and given its terminator.
    std::string data = RzvWideToAnsi(text);
    data.push_back('\0');
    Store(type, std::move(data));
  } else {
    RzvVariant v;
    v.SetAsWideString(text);
    *this = Converted(v, type, 30051);
  }
}

void RzvVariant::SetAsShortint(int8_t v) {
  // Each integer setter stores the low bytes of its own width in little-endian order.
  Store(T::kShortint, EncodeInt(T::kShortint, v));
}
void RzvVariant::SetAsSmallint(int16_t v) {
  Store(T::kSmallint, EncodeInt(T::kSmallint, v));
}
void RzvVariant::SetAsInteger(int32_t v) {
  Store(T::kInteger, EncodeInt(T::kInteger, v));
}
void RzvVariant::SetAsLargeint(int64_t v) {
  Store(T::kLargeint, EncodeInt(T::kLargeint, v));
}
void RzvVariant::SetAsByte(uint8_t v) {
  Store(T::kByte, EncodeInt(T::kByte, v));
}
void RzvVariant::SetAsWord(uint16_t v) {
  Store(T::kWord, EncodeInt(T::kWord, v));
}
void RzvVariant::SetAsCardinal(uint32_t v) {
  Store(T::kCardinal, EncodeInt(T::kCardinal, v));
}
void RzvVariant::SetAsSingle(float v) {
  Store(T::kSingle, Encode(v));
}
void RzvVariant::SetAsFloat(double v) {
  Store(T::kFloat, Encode(v));
}
void RzvVariant::SetAsExtended(double v) {
  Store(T::kExtended, EncodeFloat(T::kExtended, v));
}
void RzvVariant::SetAsExtendedBytes(const uint8_t* bytes) {
  Store(T::kExtended, std::string(reinterpret_cast<const char*>(bytes), kRzvExtendedSize));
}
void RzvVariant::SetAsCurrency(double v) {
  Store(T::kCurrency, Encode(v));
}
void RzvVariant::SetAsDate(int32_t day_number) {
  Store(T::kDate, Encode(day_number));
}
void RzvVariant::SetAsTime(int32_t ms) {
  Store(T::kTime, Encode(ms));
}
void RzvVariant::SetAsDateTime(RzvDateTime v) {
  Store(T::kDateTime, EncodeDateTime(v));
}
void RzvVariant::SetAsBoolean(bool v) {
  Store(T::kLogical, Encode(static_cast<uint16_t>(v ? 1 : 0)));
}

void RzvVariant::SetAsBytes(std::string_view bytes, RzvStorageType type) {
  // Only binary types are accepted; any other type raises a cast error from VARBYTES.
  if (KindOf(type) != Kind::kBinary) ThrowCannotCast(30051, T::kVarBytes, type);
  Store(type, std::string(bytes));
}

void RzvVariant::SetData(RzvStorageType type, const void* data, size_t size) {
  CheckType(type);
  const auto* d = static_cast<const uint8_t*>(data);
  switch (KindOf(type)) {
    case Kind::kText:
      // Text is read up to its terminator or the buffer's end and stored again with a fresh
      // terminator.
      StoreText(type, AnsiOf(d, size));
      return;
    case Kind::kWideText:
      Store(type, EncodeWide(WideOf(d, size)));
      return;
    case Kind::kBinary:
      Store(type, std::string(reinterpret_cast<const char*>(d), size));
      return;
    default: {
      const size_t fixed = FixedSize(type);
      // Fixed types take exactly FixedSize bytes; extra bytes are ignored, and fewer raise the
      // error.
      if (size < fixed) throw RzvException(20056, "Buffer size exceeded");
      Store(type, std::string(reinterpret_cast<const char*>(d), fixed));
    }
  }
}

bool RzvVariant::CopyTo(void* buffer, size_t size) const {
  // A null writes nothing and returns false.
  if (null_) return false;
  if (data_.size() > size) throw RzvException(20056, "Buffer size exceeded");
  std::memcpy(buffer, data_.data(), data_.size());
  // The rest of the buffer is zeroed: an INTEGER in an 8-byte buffer writes 4 data bytes and 4
  // zero bytes.
  std::memset(static_cast<uint8_t*>(buffer) + data_.size(), 0, size - data_.size());
  return true;
}

void RzvVariant::Assign(const RzvVariant& other, bool convert_to_own_type) {
  // Without conversion, or when this value has no type, other is taken whole, type included.
  if (!convert_to_own_type || type_ == T::kUnknown) {
    *this = other;
    return;
  }
  *this = Converted(other, type_, 30051);
}

void RzvVariant::CastTo(RzvStorageType target) {
  *this = Converted(*this, target, 30051);
}

// ---- Arithmetic ------------------------------------------------------------------------

void RzvVariant::Add(const RzvVariant& other) {
  // A null left operand stays as it is, type included, whatever the right operand is.
  if (null_) return;
  // An untyped right operand counts as the left's type.
  const T c = ArithmeticType(type_, other.type_ == T::kUnknown ? type_ : other.type_, "+", 30124);
  RzvVariant a = Converted(*this, c, 30051);
  const Kind k = KindOf(c);
  if (other.null_) {
    // A null text adds nothing; any other null makes the sum null.
    if (IsTextKind(k)) {
      *this = std::move(a);
    } else {
      SetNull(c);
    }
    return;
  }
  const RzvVariant b = Converted(other, c, 30051);
  RzvVariant r;
  switch (k) {
    case Kind::kText:
      // The result is concatenated text; an empty result becomes a null through SetAsString.
      r.SetAsString(AnsiText(a) + AnsiText(b), c);
      break;
    case Kind::kWideText:
      r.SetAsWideString(WideText(a) + WideText(b), c);
      break;
    case Kind::kInt:
      // Integer sums wrap in the common width: BYTE 200 + 100 gives 44.
      r.Store(c, EncodeInt(c, WrapAdd(RzvLoadInteger(c, a.Data()), RzvLoadInteger(c, b.Data()))));
      break;
    case Kind::kFloat:
    case Kind::kCurrency:
      r.Store(c, EncodeFloat(c, FloatOf(c, a.Data()) + FloatOf(c, b.Data())));
      break;
    case Kind::kDate:
      // A DATE common type arises from DATE with DATE or with an integer, whose value counts as
      // days: an empty date plus 5 gives day 5.
      r.SetAsDate(AddDays(a.AsDate(), b.AsDate(), 0));
      break;
    case Kind::kTime: {
      // Whole days carried out are dropped; a sum before midnight wraps back
      // into the previous day rather than becoming a negative time.
      int64_t ms = (int64_t{a.AsTime()} + b.AsTime()) % kRzvMsPerDay;
      if (ms < 0) ms += kRzvMsPerDay;
      r.SetAsTime(static_cast<int32_t>(ms));
      break;
    }
    case Kind::kDateTime: {
      // A number with a date-time adds days, fractions included. AsFloat reads the original
      // operand, because converting it to DATETIME would truncate and split it.
      if (IsNumberKind(KindOf(type_)) || IsNumberKind(KindOf(other.type_))) {
        const bool number_first = IsNumberKind(KindOf(type_));
        const RzvVariant& number = number_first ? *this : other;
        const RzvDateTime when = (number_first ? b : a).AsDateTime();
        r.SetAsDateTime(AddDaysToDateTime(when, number.AsFloat()));
        break;
      }
      // Two date-times add their times with a carry: 18:00 + 12:00 gives 06:00 and one more day.
      const RzvDateTime x = a.AsDateTime(), y = b.AsDateTime();
      int64_t ms = int64_t{x.time} + y.time;
      int64_t carry = ms / kRzvMsPerDay;
      ms %= kRzvMsPerDay;
      if (ms < 0) {
        ms += kRzvMsPerDay;
        --carry;
      }
      r.SetAsDateTime({AddDays(x.date, y.date, carry), static_cast<int32_t>(ms)});
      break;
    }
    case Kind::kLogical:
      // On LOGICAL, + is an OR.
      r.SetAsBoolean(a.AsBoolean() || b.AsBoolean());
      break;
    default:
      ThrowNotNumeric(30124, "+");
  }
  *this = std::move(r);
}

void RzvVariant::Negate() {
  if (null_) return;
  switch (KindOf(type_)) {
    case Kind::kInt: {
      // Unsigned values change sign in the next wider signed type.
      const IntType it = IntTypeOf(type_);
      // An unsigned value changes sign in the next wider signed type: BYTE 200 becomes SMALLINT
      // -200. A CARDINAL becomes LARGEINT, and INT64_MIN stays INT64_MIN through the wrap.
      const T t = it.is_signed ? type_ : IntTypeFor(std::min<size_t>(8, it.width * 2), true);
      Store(t, EncodeInt(t, WrapNeg(RzvLoadInteger(type_, Data()))));
      return;
    }
    case Kind::kFloat:
    case Kind::kCurrency:
      Store(type_, EncodeFloat(type_, -FloatOf(type_, Data())));
      return;
    case Kind::kLogical:
      // On LOGICAL, negation is NOT.
      SetAsBoolean(LoadLE<uint16_t>(Data()) == 0);
      return;
    default:
      throw RzvException::Format(30123, "Cannot invert value with not numeric type '%s'",
                                 StorageTypeName(type_));
  }
}

void RzvVariant::Multiply(const RzvVariant& other) {
  if (null_) return;
  const T c = ArithmeticType(type_, other.type_ == T::kUnknown ? type_ : other.type_, "*", 30126);
  const Kind k = KindOf(c);
  // Text and date kinds are refused; on LOGICAL, * is an AND.
  if (k != Kind::kInt && k != Kind::kFloat && k != Kind::kCurrency && k != Kind::kLogical) {
    ThrowNotNumeric(30126, "*");
  }
  // The type checks come first, so incompatible types throw even when other is null.
  if (other.null_) {
    SetNull(c);
    return;
  }
  const RzvVariant a = Converted(*this, c, 30051);
  const RzvVariant b = Converted(other, c, 30051);
  RzvVariant r;
  if (k == Kind::kInt) {
    r.Store(c, EncodeInt(c, WrapMul(RzvLoadInteger(c, a.Data()), RzvLoadInteger(c, b.Data()))));
  } else if (k == Kind::kLogical) {
    r.SetAsBoolean(a.AsBoolean() && b.AsBoolean());
  } else {
    r.Store(c, EncodeFloat(c, FloatOf(c, a.Data()) * FloatOf(c, b.Data())));
  }
  *this = std::move(r);
}

void RzvVariant::Divide(const RzvVariant& other) {
  if (null_) return;
  const T c = ArithmeticType(type_, other.type_ == T::kUnknown ? type_ : other.type_, "/", 30127);
  const Kind k = KindOf(c);
  // LOGICAL is refused for division, unlike for * and +.
  if (k != Kind::kInt && k != Kind::kFloat && k != Kind::kCurrency) ThrowNotNumeric(30127, "/");
  if (other.null_) {
    SetNull(c);
    return;
  }
  const RzvVariant a = Converted(*this, c, 30051);
  const RzvVariant b = Converted(other, c, 30051);
  RzvVariant r;
  if (k == Kind::kInt) {
    const int64_t x = RzvLoadInteger(c, a.Data()), y = RzvLoadInteger(c, b.Data());
    if (y == 0) ThrowDivisionError("Division by zero");
    // -1 is taken apart: INT64_MIN / -1 does not fit and wraps like the
    // other integer results.
    r.Store(c, EncodeInt(c, y == -1 ? WrapNeg(x) : x / y));
  } else {
    const double x = FloatOf(c, a.Data()), y = FloatOf(c, b.Data());
    if (y == 0) {
      // 0 / 0 and NaN / 0 raise the invalid operation message, and any other x / 0 raises division
      // by zero.
      if (x == 0 || std::isnan(x)) ThrowDivisionError("Invalid floating point operation");
      ThrowDivisionError("Floating point division by zero");
    }
    r.Store(c, EncodeFloat(c, x / y));
  }
  *this = std::move(r);
}

// ---- Comparison ------------------------------------------------------------------------

RzvCompareOutcome RzvVariant::Compare(const RzvVariant& other, bool case_insensitive,
                                      bool partial) const {
  // Nulls are reported before the types are checked, so nulls of incompatible types never throw.
  if (null_ && other.null_) return RzvCompareOutcome::kBothNull;
  if (null_) return RzvCompareOutcome::kLeftNull;
  if (other.null_) return RzvCompareOutcome::kRightNull;
  const T c = RzvCommonType(type_, other.type_, true);
  if (c == T::kUnknown) ThrowIncompatible(type_, other.type_);
  // Values already in the common type are compared in place.
  RzvVariant a_converted, b_converted;
  // Conversion may throw: comparing a DATE with text that is no date raises the cast error.
  if (type_ != c) a_converted = Converted(*this, c, 30051);
  if (other.type_ != c) b_converted = Converted(other, c, 30051);
  const RzvVariant& a = type_ != c ? a_converted : *this;
  const RzvVariant& b = other.type_ != c ? b_converted : other;
  int r = 0;
  auto cmp = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
  switch (KindOf(c)) {
    case Kind::kText:
    case Kind::kWideText: {
      // The locale order of field comparisons; a null (empty) text is "".
      // Partial comparisons look at as many characters as other has.
      static const uint8_t kEmpty[2] = {0, 0};
      // A converted text can be null. The two zero bytes serve as the terminator of both
      // single-byte and UTF-16 text.
      const uint8_t* x = a.IsNull() ? kEmpty : a.Data();
      const uint8_t* y = b.IsNull() ? kEmpty : b.Data();
      const RzvCollator& collator = RzvCollator::Default();
      if (KindOf(c) == Kind::kWideText) {
        // Partial length is the number of characters of b: a wide "abc" holds 8 bytes and gives 3,
        // and -1 compares the whole text.
        const int32_t length = partial ? (b.IsNull() ? 0 : b.DataSize() / 2 - 1) : -1;
        r = collator.CompareWide(x, y, length, case_insensitive);
      } else {
        // A single-byte "abc" holds 4 bytes and gives 3.
        const int32_t length = partial ? (b.IsNull() ? 0 : b.DataSize() - 1) : -1;
        r = collator.CompareAnsi(x, y, length, case_insensitive);
      }
      break;
    }
    case Kind::kInt:
      r = cmp(RzvLoadInteger(c, a.Data()), RzvLoadInteger(c, b.Data()));
      break;
    case Kind::kFloat:
    case Kind::kCurrency:
      r = cmp(FloatOf(c, a.Data()), FloatOf(c, b.Data()));
      break;
    case Kind::kDate:
    case Kind::kTime:
      r = cmp(LoadLE<int32_t>(a.Data()), LoadLE<int32_t>(b.Data()));
      break;
    case Kind::kDateTime: {
      const RzvDateTime x = DateTimeOf(a.Data()), y = DateTimeOf(b.Data());
      // The dates decide first and the times only on equal dates.
      r = x.date != y.date ? cmp(x.date, y.date) : cmp(x.time, y.time);
      break;
    }
    case Kind::kLogical:
      // false sorts before true.
      r = cmp(LoadLE<uint16_t>(a.Data()) != 0, LoadLE<uint16_t>(b.Data()) != 0);
      break;
    default:
      break;
  }
  return r < 0   ? RzvCompareOutcome::kLess
         : r > 0 ? RzvCompareOutcome::kGreater
                 : RzvCompareOutcome::kEqual;
}

// Nulls sort first, and two nulls are equal.
int RzvVariant::CompareOrder(const RzvVariant& other, bool case_insensitive) const {
  switch (Compare(other, case_insensitive, false)) {
    case RzvCompareOutcome::kLess:
    case RzvCompareOutcome::kLeftNull:
      return -1;
    case RzvCompareOutcome::kGreater:
    case RzvCompareOutcome::kRightNull:
      return 1;
    default:
      return 0;
  }
}

// ---- Stream format -----------------------------------------------------------------------

void RzvVariant::WriteToStream(std::vector<uint8_t>& out) const {
  // Layout: one type byte and a null flag of 255 with nothing after it, or a 0 flag, a 4-byte
  // little-endian length and the data. An INTEGER 7 takes 10 bytes.
  out.push_back(static_cast<uint8_t>(type_));
  if (null_) {
    out.push_back(255);
    return;
  }
  out.push_back(0);
  uint8_t length[4];
  StoreLE<int32_t>(length, static_cast<int32_t>(data_.size()));
  out.insert(out.end(), length, length + 4);
  out.insert(out.end(), data_.begin(), data_.end());
}

void RzvVariant::CheckStreamLength(uint8_t type, int32_t length) {
  const T t = static_cast<T>(type);
  CheckType(t);
  const Kind k = KindOf(t);
  const size_t fixed = FixedSize(t);
  // Fixed types need their exact size, text at least its terminator, and UTF-16 text an even size
  // of at least 2. Binary data may be any non-negative length. Unknown types raise the type error
  // first.
  const bool ok = length >= 0 && (fixed == 0 || static_cast<size_t>(length) == fixed) &&
                  (k != Kind::kText || length >= 1) &&
                  (k != Kind::kWideText || (length >= 2 && length % 2 == 0));
  if (!ok) {
    throw RzvException::Format(30048, "Invalid data size %d for data type '%s'", length,
                               StorageTypeName(t));
  }
}

void RzvVariant::SetFromStream(uint8_t type, uint8_t null_flag, const std::vector<uint8_t>& data) {
  const T t = static_cast<T>(type);
  if (t != T::kUnknown) CheckType(t);
  // Any nonzero flag means null, and only a null may be untyped.
  if (null_flag != 0) {
    SetNull(t);
    return;
  }
  // Untyped values carry no data; CheckStreamLength has refused them.
  SetData(t, data.data(), data.size());
}

void RzvVariant::ReadFromStream(std::span<const uint8_t> data, size_t& position) {
  struct SpanReader {
    std::span<const uint8_t> data;
    size_t position;
    void Read(void* dest, size_t n) {
      // A position beyond the end counts as no bytes available, rather than underflowing.
      const size_t available = position <= data.size() ? data.size() - position : 0;
      if (n > available) {
        throw RzvException::Format(
            10146,
            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
            static_cast<int64_t>(position), static_cast<int64_t>(data.size()),
            static_cast<int64_t>(n), static_cast<int64_t>(available));
      }
      std::memcpy(dest, data.data() + position, n);
      position += n;
    }
  } reader{data, position};
  Read(reader);
  // The position is written back only after Read returns, so after an error the caller's position
  // is unchanged.
  position = reader.position;
}

}  // namespace rzv
