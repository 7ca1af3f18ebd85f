/*
 * Checks CompareFieldValues, which orders two raw field buffers by their storage types and returns
 * -1, 0 or 1. It also checks the RzvCollator that orders text. The helpers build buffers in the
 * layouts the comparison reads: NUL-terminated single-byte text, NUL-terminated UTF-16LE, a
 * date-time as a day number followed by milliseconds, and 10-byte extended floats. Most cases run
 * in both operand orders. The collator tests check that the fast per-character tables agree with
 * the full comparison, that one instance gives stable results across threads, and how POSIX locale
 * names map.
 */
#include "engine/table/values/compare_field_values.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/table/text/collation.h"
#include "engine/table/text/windows1252.h"
#include "engine/table/types/date_time.h"
#include "engine/table/types/extended_float.h"
#include "engine/table/values/system_formats.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using ::rzv::testing::LeBytes;
using S = RzvStorageType;

std::vector<uint8_t> Ansi(const std::string& s) {
  return {s.c_str(), s.c_str() + s.size() + 1};
}
// Writes each UTF-16 unit low byte first and then a terminating zero unit, so the buffer is
// little-endian on any host.
std::vector<uint8_t> Wide(const std::u16string& s) {
  std::vector<uint8_t> b;
  for (char16_t c : s + u'\0') {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}
// Builds 8 bytes: the day number and then the milliseconds, each as a little-endian int32.
std::vector<uint8_t> DateTime(int32_t day, int32_t ms) {
  std::vector<uint8_t> b = LeBytes(day);
  std::vector<uint8_t> t = LeBytes(ms);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}
std::vector<uint8_t> Extended(double v) {
  std::vector<uint8_t> b(10);
  RzvDoubleToExtended(v, b.data());
  return b;
}

struct Value {
  S type;
  std::vector<uint8_t> bytes;
};

// Passes false for both null flags, so both buffers must hold real values.
int Compare(const Value& a, const Value& b, bool ci = false, int32_t length = -1) {
  return CompareFieldValues(a.bytes.data(), b.bytes.data(), a.type, b.type, ci, length, false,
                            false);
}

class CompareFieldValuesTest : public ::testing::Test {
 protected:
  // The default locale C maps to the root collation, so text order here does not depend on the
  // machine's environment.
  static void SetUpTestSuite() { RzvCollator::SetDefaultLocale("C"); }
};

TEST_F(CompareFieldValuesTest, NullIsTheSmallestValue) {
  int32_t zero = 0;
  // The last two flags mark a or b as null. A null sorts below any value, and two nulls compare
  // equal even when their types differ.
  EXPECT_EQ(CompareFieldValues(nullptr, &zero, S::kInteger, S::kInteger, false, -1, true, false),
            -1);
  EXPECT_EQ(CompareFieldValues(&zero, nullptr, S::kInteger, S::kInteger, false, -1, false, true),
            1);
  EXPECT_EQ(CompareFieldValues(nullptr, nullptr, S::kBlob, S::kDate, false, -1, true, true), 0);
  // A null pointer passed without its null flag raises error 30016.
  ExpectError(
      [&] {
        CompareFieldValues(nullptr, &zero, S::kInteger, S::kInteger, false, -1, false, false);
      },
      30016, "Value is Null");
}

TEST_F(CompareFieldValuesTest, TextOrder) {
  struct Case {
    Value a, b;
    bool ci;
    int32_t length;
    int expected;
  };
  // length caps how many characters are compared, and -1 means the whole text. So "abcX" and
  // "abcY" are equal at 3 and differ at 4. Case-sensitive order puts lower case first.
  const Case cases[] = {
      {{S::kString, Ansi("abc")}, {S::kString, Ansi("ABC")}, true, -1, 0},
      {{S::kString, Ansi("abc")}, {S::kString, Ansi("ABC")}, false, -1, -1},
      {{S::kString, Ansi("abc")}, {S::kString, Ansi("abd")}, true, -1, -1},
      {{S::kString, Ansi("abd")}, {S::kString, Ansi("ABC")}, true, -1, 1},
      {{S::kString, Ansi("Abc")}, {S::kString, Ansi("abd")}, false, -1, -1},
      {{S::kString, Ansi("ab")}, {S::kString, Ansi("abc")}, false, -1, -1},
      {{S::kString, Ansi("co-op")}, {S::kString, Ansi("coop")}, false, -1, -1},
      {{S::kString, Ansi("it's")}, {S::kString, Ansi("its")}, true, -1, -1},
      {{S::kChar, Ansi("abcX")}, {S::kChar, Ansi("abcY")}, false, 3, 0},
      {{S::kChar, Ansi("abcX")}, {S::kChar, Ansi("abcY")}, false, 4, -1},
      {{S::kString, Ansi("e")}, {S::kString, Ansi("\xE9")}, false, -1, -1},  // e < é
      {{S::kString, Ansi("\xE9")}, {S::kString, Ansi("f")}, false, -1, -1},  // é < f
      {{S::kString, Ansi("\xC9t\xE9")}, {S::kString, Ansi("\xE9T\xC9")}, true, -1, 0},
      {{S::kString, Ansi("e")}, {S::kString, Ansi("\xE9")}, true, -1, -1},    // only case
      {{S::kString, Ansi("\x9A")}, {S::kString, Ansi("\x8A")}, true, -1, 0},  // š = Š
      {{S::kBytes, Ansi("a1")}, {S::kBytes, Ansi("a2")}, false, -1, -1},
      {{S::kWideString, Wide(u"Stra\u00DFe")}, {S::kWideString, Wide(u"STRA\u00DFE")}, true, -1, 0},
      {{S::kWideChar, Wide(u"\u0436")}, {S::kWideChar, Wide(u"\u0416")}, false, -1, -1},
      {{S::kWideChar, Wide(u"abc")}, {S::kWideChar, Wide(u"abd")}, false, 2, 0},
      {{S::kString, Ansi("\xE9")}, {S::kWideString, Wide(u"\u00E9")}, false, -1, 0},
      {{S::kMemo, Ansi("abc")}, {S::kMemo, Ansi("ABC")}, true, -1, 0},
      {{S::kMemo, Ansi("abc")}, {S::kString, Ansi("abd")}, false, -1, -1},
      {{S::kWideMemo, Wide(u"b")}, {S::kString, Ansi("a")}, false, -1, 1},
  };
  for (const auto& c : cases) {
    // The index printed on failure is the case's distance from the start of the table.
    EXPECT_EQ(Compare(c.a, c.b, c.ci, c.length), c.expected)
        << &c - cases << ": ci=" << c.ci << " length=" << c.length;
    // Swapping the operands must flip the sign, which catches a comparison that is not
    // antisymmetric.
    EXPECT_EQ(Compare(c.b, c.a, c.ci, c.length), -c.expected) << &c - cases << " reversed";
  }
}

TEST_F(CompareFieldValuesTest, NumbersDatesAndBooleans) {
  struct Case {
    Value a, b;
    int expected;
  };
  // Signed and unsigned kinds compare by value, not by bit pattern: 4000000000 as kCardinal is
  // above -1 as kInteger. Logical values compare as true or false, so -1 and 7 are equal and 0 is
  // below them.
  const Case cases[] = {
      {{S::kShortint, LeBytes<int8_t>(-1)}, {S::kShortint, LeBytes<int8_t>(1)}, -1},
      {{S::kByte, LeBytes<uint8_t>(255)}, {S::kByte, LeBytes<uint8_t>(1)}, 1},
      {{S::kCardinal, LeBytes<uint32_t>(4000000000u)}, {S::kCardinal, LeBytes<uint32_t>(1)}, 1},
      {{S::kWord, LeBytes<uint16_t>(65535)}, {S::kSmallint, LeBytes<int16_t>(-1)}, 1},
      {{S::kCardinal, LeBytes<uint32_t>(4000000000u)}, {S::kInteger, LeBytes<int32_t>(-1)}, 1},
      {{S::kLargeint, LeBytes<int64_t>(-5)}, {S::kByte, LeBytes<uint8_t>(200)}, -1},
      {{S::kInteger, LeBytes<int32_t>(2)}, {S::kFloat, LeBytes<double>(2.5)}, -1},
      {{S::kSingle, LeBytes<float>(2.5f)}, {S::kCurrency, LeBytes<double>(2.5)}, 0},
      {{S::kFloat, LeBytes<double>(-0.0)}, {S::kFloat, LeBytes<double>(0.0)}, 0},
      {{S::kExtended, Extended(1.0)}, {S::kExtended, Extended(-1.0)}, 1},
      {{S::kExtended, Extended(-2.0)}, {S::kExtended, Extended(-1.0)}, -1},
      {{S::kExtended, Extended(0.0)}, {S::kExtended, Extended(-0.0)}, 0},
      {{S::kExtended, Extended(1e-300)}, {S::kExtended, Extended(0.0)}, 1},
      {{S::kLogical, LeBytes<int16_t>(0)}, {S::kLogical, LeBytes<int16_t>(7)}, -1},
      {{S::kLogical, LeBytes<int16_t>(-1)}, {S::kLogical, LeBytes<int16_t>(7)}, 0},
      {{S::kLogical, LeBytes<int16_t>(1)}, {S::kInteger, LeBytes<int32_t>(1)}, 0},
      {{S::kDate, LeBytes<int32_t>(-1)}, {S::kDate, LeBytes<int32_t>(1)}, -1},
      {{S::kTime, LeBytes<int32_t>(43200000)}, {S::kTime, LeBytes<int32_t>(0)}, 1},
      {{S::kDateTime, DateTime(5, 10)}, {S::kDateTime, DateTime(5, 20)}, -1},
      {{S::kDateTime, DateTime(6, 0)}, {S::kDateTime, DateTime(5, 20)}, 1},
      {{S::kDate, LeBytes<int32_t>(5)}, {S::kDateTime, DateTime(5, 0)}, 0},
      {{S::kDate, LeBytes<int32_t>(5)}, {S::kDateTime, DateTime(5, 1)}, -1},
      {{S::kTime, LeBytes<int32_t>(1)}, {S::kDate, LeBytes<int32_t>(1)}, -1},
      {{S::kInteger, LeBytes<int32_t>(693594)}, {S::kDate, LeBytes<int32_t>(693594)}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.expected) << &c - cases;
    EXPECT_EQ(Compare(c.b, c.a), -c.expected) << &c - cases << " reversed";
  }

  // Two EXTENDED values that differ below double precision.
  std::vector<uint8_t> one = Extended(1.0);
  // Byte 0 is the lowest significand byte, so setting it raises the value by less than a double
  // can hold. The result -1 shows that extended values are compared at full width.
  std::vector<uint8_t> next = one;
  next[0] = 1;
  EXPECT_EQ(Compare({S::kExtended, one}, {S::kExtended, next}), -1);
}

TEST_F(CompareFieldValuesTest, TextMeetingOtherTypesUsesTheCommonType) {
  // The result -1 for "10" against 9 matches text order, where "1" sorts before "9", and not
  // numeric order.
  EXPECT_EQ(Compare({S::kString, Ansi("10")}, {S::kInteger, LeBytes<int32_t>(9)}), -1);
  EXPECT_EQ(Compare({S::kInteger, LeBytes<int32_t>(10)}, {S::kString, Ansi("10")}), 0);
  int32_t jan1 = 0;
  ASSERT_TRUE(RzvTryEncodeDate(2024, 1, 1, jan1));
  EXPECT_EQ(Compare({S::kString, Ansi("2024-01-02")}, {S::kDate, LeBytes(jan1)}), 1);
  EXPECT_EQ(Compare({S::kDate, LeBytes(jan1)}, {S::kString, Ansi("2024-01-01")}), 0);
}

// A number meeting a date kind becomes that date kind exactly as a typed value
// converts it, so a key comparison and an expression agree; a float that no
// day number holds is refused instead of being cast blindly.
TEST_F(CompareFieldValuesTest, NumbersMeetingDateKindsConvertLikeTypedValues) {
  const int32_t jan5 = 733412;
  struct Case {
    Value a, b;
  };
  // A float is read as a day number plus a fraction of a day. For example, jan5 + 1/86400000
  // equals 1 ms past midnight of 733412. A date keeps only the day, so 2.5 equals date 2.
  const Case equal[] = {
      {{S::kFloat, LeBytes<double>(-1000.5)}, {S::kTime, LeBytes<int32_t>(86399000)}},
      {{S::kFloat, LeBytes<double>(jan5 + 1.0 / 86400000)}, {S::kDateTime, DateTime(jan5, 1)}},
      {{S::kFloat, LeBytes<double>(jan5 + 999.0 / 86400000)}, {S::kDateTime, DateTime(jan5, 999)}},
      {{S::kSingle, LeBytes<float>(2.5f)}, {S::kDate, LeBytes<int32_t>(2)}},
      {{S::kExtended, Extended(jan5 + 0.75)}, {S::kDateTime, DateTime(jan5, 18 * 3600 * 1000)}},
  };
  for (const Case& c : equal) {
    EXPECT_EQ(Compare(c.a, c.b), 0) << &c - equal;
    EXPECT_EQ(Compare(c.b, c.a), 0) << &c - equal << " reversed";
  }
  // Values too large for a day number, NaN and infinity raise the conversion error for both kDate
  // and kDateTime instead of comparing.
  for (double d : {1e20, -1e20, std::nan(""), HUGE_VAL}) {
    for (const Value& when :
         {Value{S::kDate, LeBytes<int32_t>(jan5)}, Value{S::kDateTime, DateTime(jan5, 0)}}) {
      ExpectError(
          [&] {
            Compare({S::kFloat, LeBytes<double>(d)}, when);
          },
          kRzvConvertError, "Invalid floating point operation");
    }
  }
}

TEST_F(CompareFieldValuesTest, UncomparableTypesRaise) {
  const uint8_t bytes[16] = {1};
  // Blob and VarBytes cannot be ordered even against their own type and raise 30047. Type pairs
  // that do not mix raise 30044, and the message names both types.
  ExpectError(
      [&] { CompareFieldValues(bytes, bytes, S::kBlob, S::kBlob, false, -1, false, false); }, 30047,
      "Unknown DataType: 'BLOB'");
  ExpectError(
      [&] {
        CompareFieldValues(bytes, bytes, S::kVarBytes, S::kVarBytes, false, -1, false, false);
      },
      30047, "Unknown DataType: 'VARBYTES'");
  ExpectError(
      [&] { CompareFieldValues(bytes, bytes, S::kCurrency, S::kDate, false, -1, false, false); },
      30044, "Cannot compare Incompatible DataTypes: 'CURRENCY' and 'DATE'");
  ExpectError(
      [&] { CompareFieldValues(bytes, bytes, S::kLogical, S::kTime, false, -1, false, false); },
      30044, "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'TIME'");
  ExpectError(
      [&] { CompareFieldValues(bytes, bytes, S::kBytes, S::kInteger, false, -1, false, false); },
      30044, "Cannot compare Incompatible DataTypes: 'BYTES' and 'INTEGER'");
}

// The per-character weight tables must give exactly what the collator gives.
TEST(CollatorTest, AsciiTablesAgreeWithTheCollator) {
  // The fixed seed makes the 30000 random pairs per locale the same on every run, so a failure
  // reproduces.
  std::mt19937 rng(7);
  // The alphabet is ASCII only, so widening each char to char16_t gives every comparison path the
  // same text. It mixes both letter cases, digits, punctuation and control characters.
  const std::string alphabet = "aAbBcChHzZ09 -'_.,!~\x01\x1F";
  for (const char* locale : {"root", "en_US", "de", "cs", "da", "sv", "ja"}) {
    RzvCollator coll(locale);
    // root and en_US must take the table path, or the loop below would not exercise the tables.
    if (std::string(locale) == "root" || std::string(locale) == "en_US") {
      EXPECT_TRUE(coll.HasAsciiTables()) << locale;
      EXPECT_TRUE(coll.HasAsciiWords()) << locale;
    }
    if (std::string(locale) == "cs") {
      EXPECT_FALSE(coll.HasAsciiTables());  // "ch" is a contraction
    }
    for (int i = 0; i < 30000; ++i) {
      std::string a, b;
      // Mostly one word apart in case, sometimes in a character, at any
      // distance from the start.
      size_t common = rng() % 20;
      for (size_t k = 0; k < common; ++k) a += alphabet[rng() % alphabet.size()];
      b = a;
      for (char& c : b) {
        if (rng() % 8 == 0)
          c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
      }
      for (size_t k = rng() % 12; k > 0; --k) a += alphabet[rng() % alphabet.size()];
      for (size_t k = rng() % 12; k > 0; --k) b += alphabet[rng() % alphabet.size()];
      bool ci = rng() % 2;
      std::u16string wa(a.begin(), a.end()), wb(b.begin(), b.end());
      // CompareUtf16 is the reference, and the single-byte and UTF-16 buffer paths must match its
      // result exactly.
      int expected = coll.CompareUtf16(wa, wb, ci);
      const auto* pa = reinterpret_cast<const uint8_t*>(a.c_str());
      const auto* pb = reinterpret_cast<const uint8_t*>(b.c_str());
      ASSERT_EQ(coll.CompareAnsi(pa, pb, -1, ci), expected)
          << locale << " '" << a << "' '" << b << "' ci=" << ci;
      std::vector<uint8_t> xa = Wide(wa), xb = Wide(wb);
      ASSERT_EQ(coll.CompareWide(xa.data(), xb.data(), -1, ci), expected) << locale;
    }
  }
  RzvCollator czech("cs");
  const auto* chata = reinterpret_cast<const uint8_t*>("chata");
  const auto* hrad = reinterpret_cast<const uint8_t*>("hrad");
  // Czech sorts "ch" as one letter after h, so chata follows hrad there but precedes it in root.
  EXPECT_EQ(czech.CompareAnsi(chata, hrad, -1, false), 1);
  EXPECT_EQ(RzvCollator("root").CompareAnsi(chata, hrad, -1, false), -1);
}

// One collator serves every thread; the ICU path and the tables alike.
TEST(CollatorTest, SharedAcrossThreads) {
  RzvCollator coll("root");
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Orvanel entry 042", "ORVANEL entry 047"}, {"caf\xE9", "cafe"}, {"\xC9t\xE9", "\xE9t\xE9"}};
  // The results are taken on one thread first, so the workers only have to reproduce them.
  std::vector<int> expected;
  for (const auto& [a, b] : pairs) {
    for (bool ci : {false, true}) {
      expected.push_back(coll.CompareAnsi(reinterpret_cast<const uint8_t*>(a.c_str()),
                                          reinterpret_cast<const uint8_t*>(b.c_str()), -1, ci));
    }
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // Four threads each run 2000 rounds over all six comparisons on the same collator. They count
  // disagreements in an atomic that all of them share.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        size_t k = 0;
        for (const auto& [a, b] : pairs) {
          for (bool ci : {false, true}) {
            int r = coll.CompareAnsi(reinterpret_cast<const uint8_t*>(a.c_str()),
                                     reinterpret_cast<const uint8_t*>(b.c_str()), -1, ci);
            if (r != expected[k++]) ++mismatches;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(CollatorTest, LocaleNamesFromTheEnvironment) {
  // Encoding suffixes and modifiers are dropped, and C, POSIX, C.UTF-8 and the empty name all give
  // root.
  EXPECT_EQ(RzvCollator::IcuLocaleFromPosix("C"), "root");
  EXPECT_EQ(RzvCollator::IcuLocaleFromPosix("POSIX"), "root");
  EXPECT_EQ(RzvCollator::IcuLocaleFromPosix("C.UTF-8"), "root");
  EXPECT_EQ(RzvCollator::IcuLocaleFromPosix(""), "root");
  EXPECT_EQ(RzvCollator::IcuLocaleFromPosix("de_DE.UTF-8@euro"), "de_DE");
  EXPECT_EQ(RzvCollator::IcuLocaleFromPosix("sv_SE"), "sv_SE");
}

}  // namespace
}  // namespace rzv
