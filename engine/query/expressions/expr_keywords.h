// The keyword table of the expression and SQL language. A keyword's number
// is its position in the table (0 to 291); the parser names keywords through
// the constants below, which the compiler derives from the table itself.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/query/expressions/expr_token.h"

namespace rzv {

// The array is sized by kNotKeyword, so every keyword number is below kNotKeyword and that value
// is free to mean "no keyword". A longer list fails to compile, and a shorter one leaves empty
// trailing slots. Inserting a word shifts every later number, while appending keeps existing ones;
// the kw constants below are recomputed either way. Entries are upper case because both lookups
// compare upper-case text exactly.
inline constexpr std::array<std::string_view, kNotKeyword> kRzvKeywords{
    "RUZUZUVE",
    "ACTION",
    "ADD",
    "ALL",
    "ALLOCATE",
    "ALTER",
    "AND",
    "ANY",
    "ARE",
    "AS",
    "ASC",
    "ASSERTION",
    "AT",
    "AUTHORIZATION",
    "AVG",
    "BEGIN",
    "BETWEEN",
    "BIT",
    "BIT_LENGTH",
    "BOTH",
    "BY",
    "CASCADE",
    "CASCADED",
    "CASE",
    "CAST",
    "CATALOG",
    "CHAR",
    "CHARACTER",
    "CHAR_LENGTH",
    "CHARACTER_LENGTH",
    "CHECK",
    "CLOSE",
    "COALESCE",
    "COLLATE",
    "COLLATION",
    "COLUMN",
    "COMMIT",
    "CONNECT",
    "CONNECTION",
    "CONSTRAINT",
    "CONSTRAINTS",
    "CONTINUE",
    "CONVERT",
    "CORRESPONDING",
    "COUNT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATE",
    "DAY",
    "DEALLOCATE",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DESC",
    "DESCRIBE",
    "DESCRIPTOR",
    "DIAGNOSTICS",
    "DISCONNECT",
    "DISTINCT",
    "DOMAIN",
    "DOUBLE",
    "DROP",
    "ELSE",
    "END",
    "END-EXEC",
    "ESCAPE",
    "EXCEPT",
    "EXCEPTION",
    "EXEC",
    "EXECUTE",
    "EXISTS",
    "EXTERNAL",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FIRST",
    "FLOAT",
    "FOR",
    "FOREIGN",
    "FOUND",
    "FROM",
    "FULL",
    "GET",
    "GLOBAL",
    "GO",
    "GOTO",
    "GRANT",
    "GROUP",
    "HAVING",
    "HOUR",
    "IDENTITY",
    "IMMEDIATE",
    "IN",
    "INDICATOR",
    "INITIALLY",
    "INNER",
    "INPUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "ISOLATION",
    "JOIN",
    "KEY",
    "LANGUAGE",
    "LAST",
    "LEADING",
    "LEFT",
    "LEVEL",
    "LIKE",
    "LOCAL",
    "LOWER",
    "MATCH",
    "MAX",
    "MEMORY",
    "MIN",
    "MINUS",
    "MINUTE",
    "MODULE",
    "MONTH",
    "NAMES",
    "NATIONAL",
    "NATURAL",
    "NCHAR",
    "NEXT",
    "NO",
    "NOT",
    "NULL",
    "NULLIF",
    "NUMERIC",
    "OCTET_LENGTH",
    "OF",
    "ON",
    "ONLY",
    "OPEN",
    "OPTION",
    "OR",
    "ORDER",
    "OUTER",
    "OUTPUT",
    "OVERLAPS",
    "PAD",
    "PARTIAL",
    "POSITION",
    "PRECISION",
    "PREPARE",
    "PRESERVE",
    "PRIMARY",
    "PRIOR",
    "PRIVILEGES",
    "PROCEDURE",
    "PUBLIC",
    "READ",
    "REAL",
    "REFERENCES",
    "RELATIVE",
    "RESTRICT",
    "REVOKE",
    "RIGHT",
    "ROLLBACK",
    "ROWS",
    "SCHEMA",
    "SCROLL",
    "SECOND",
    "SECTION",
    "SELECT",
    "SESSION",
    "SESSION_USER",
    "SET",
    "SIZE",
    "SMALLINT",
    "SOME",
    "SPACE",
    "SQL",
    "SQLCODE",
    "SQLERROR",
    "SQLSTATE",
    "SUBSTRING",
    "SUM",
    "SYSTEM_USER",
    "TABLE",
    "TEMPORARY",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE",
    "TO",
    "TOP",
    "TRAILING",
    "TRANSACTION",
    "TRANSLATE",
    "TRANSLATION",
    "TRIM",
    "TRUE",
    "UNION",
    "UNIQUE",
    "UNKNOWN",
    "UPDATE",
    "UPPER",
    "USAGE",
    "USER",
    "USING",
    "VALUE",
    "VALUES",
    "VARCHAR",
    "VARYING",
    "VIEW",
    "WHEN",
    "WHENEVER",
    "WHERE",
    "WITH",
    "WORK",
    "WRITE",
    "YEAR",
    "ZONE",
    "PASSWORD",
    "BLOBBLOCKSIZE",
    "BLOBCOMPRESSIONMODE",
    "BLOBCOMPRESSIONALGORITHM",
    "LASTAUTOINC",
    "MODIFY",
    "NEW",
    "INDEX",
    "NOCASE",
    "LTRIM",
    "RTRIM",
    "POS",
    "LENGTH",
    "SYSDATE",
    "NOW",
    "TODATE",
    "TOSTRING",
    "AUTOINDEXES",
    "NOAUTOINDEXES",
    "INCREMENT",
    "LASTVALUE",
    "MAXVALUE",
    "MINVALUE",
    "CYCLED",
    "NOMAXVALUE",
    "NOMINVALUE",
    "NOCYCLED",
    "INITIALVALUE",
    "STARTVALUE",
    "RENAME",
    "START",
    "FLUSH",
    "AUTOINC",
    "MIMETOBIN",
    "ROWNUM",
    "IF",
    "TRUNCATE",
    "ABS",
    "ACOS",
    "ASIN",
    "ATAN",
    "CEIL",
    "COS",
    "EXP",
    "FLOOR",
    "LOG",
    "POWER",
    "RAND",
    "ROUND",
    "SIGN",
    "SIN",
    "SQR",
    "SQRT",
    "HALFEVEN",
    "HALFPOS",
    "HALFNEG",
    "HALFDOWN",
    "HALFUP",
    "RNDNEG",
    "RNDPOS",
    "RNDDOWN",
    "RNDUP",
};

// Position of word (any case) in the table, or kNotKeyword.
int16_t RzvKeywordNumber(std::string_view word);

namespace kw {

// Position of an upper-case word; a word missing from the table fails to
// compile where a constant below names it.
consteval int16_t KeywordAt(std::string_view word) {
  // The scan starts at position 0, so if a word were listed twice, its first position would be
  // returned, the same one RzvKeywordNumber gives.
  for (size_t i = 0; i < kRzvKeywords.size(); ++i) {
    // The compare is exact, not by prefix: counting from the first entry at 0, ACTION is 1, ADD 2,
    // ALL 3, ALLOCATE 4, ALTER 5 and AND 6. So kAll is 3 and kAnd is 6, and "ALL" never matches
    // "ALLOCATE".
    if (kRzvKeywords[i] == word) return static_cast<int16_t>(i);
  }
  // Reaching here means no entry matched. A throw during constant evaluation makes the consteval
  // call ill-formed, so a misspelt or lower-case name such as KeywordAt("and") stops the build
  // instead of yielding a number.
  throw "not a keyword";
}

// Each constant is fixed at compile time, so a token's keyword number can be compared against
// these without a run-time search. Only some table words have a constant; others, such as ACTION,
// are still recognised by RzvKeywordNumber.
inline constexpr int16_t kAll = KeywordAt("ALL");
inline constexpr int16_t kAnd = KeywordAt("AND");
inline constexpr int16_t kAny = KeywordAt("ANY");
inline constexpr int16_t kAs = KeywordAt("AS");
inline constexpr int16_t kAsc = KeywordAt("ASC");
inline constexpr int16_t kAvg = KeywordAt("AVG");
inline constexpr int16_t kBetween = KeywordAt("BETWEEN");
inline constexpr int16_t kCase = KeywordAt("CASE");
inline constexpr int16_t kCast = KeywordAt("CAST");
inline constexpr int16_t kCoalesce = KeywordAt("COALESCE");
inline constexpr int16_t kCount = KeywordAt("COUNT");
// CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP are separate entries with their own numbers; a
// whole word must match, so none of them resolves to CURRENT.
inline constexpr int16_t kCurrentDate = KeywordAt("CURRENT_DATE");
inline constexpr int16_t kCurrentTime = KeywordAt("CURRENT_TIME");
inline constexpr int16_t kCurrentTimestamp = KeywordAt("CURRENT_TIMESTAMP");
inline constexpr int16_t kDate = KeywordAt("DATE");
inline constexpr int16_t kDay = KeywordAt("DAY");
inline constexpr int16_t kDesc = KeywordAt("DESC");
inline constexpr int16_t kDistinct = KeywordAt("DISTINCT");
inline constexpr int16_t kElse = KeywordAt("ELSE");
inline constexpr int16_t kEnd = KeywordAt("END");
inline constexpr int16_t kEscape = KeywordAt("ESCAPE");
inline constexpr int16_t kExists = KeywordAt("EXISTS");
inline constexpr int16_t kExtract = KeywordAt("EXTRACT");
inline constexpr int16_t kFalse = KeywordAt("FALSE");
inline constexpr int16_t kFor = KeywordAt("FOR");
inline constexpr int16_t kFrom = KeywordAt("FROM");
inline constexpr int16_t kHour = KeywordAt("HOUR");
inline constexpr int16_t kIn = KeywordAt("IN");
inline constexpr int16_t kIs = KeywordAt("IS");
inline constexpr int16_t kLike = KeywordAt("LIKE");
inline constexpr int16_t kLower = KeywordAt("LOWER");
inline constexpr int16_t kMax = KeywordAt("MAX");
inline constexpr int16_t kMin = KeywordAt("MIN");
inline constexpr int16_t kMinute = KeywordAt("MINUTE");
inline constexpr int16_t kMonth = KeywordAt("MONTH");
inline constexpr int16_t kNot = KeywordAt("NOT");
inline constexpr int16_t kNull = KeywordAt("NULL");
inline constexpr int16_t kOr = KeywordAt("OR");
inline constexpr int16_t kPosition = KeywordAt("POSITION");
inline constexpr int16_t kSecond = KeywordAt("SECOND");
inline constexpr int16_t kSelect = KeywordAt("SELECT");
inline constexpr int16_t kSome = KeywordAt("SOME");
inline constexpr int16_t kSubstring = KeywordAt("SUBSTRING");
inline constexpr int16_t kSum = KeywordAt("SUM");
inline constexpr int16_t kThen = KeywordAt("THEN");
inline constexpr int16_t kTime = KeywordAt("TIME");
inline constexpr int16_t kTimestamp = KeywordAt("TIMESTAMP");
inline constexpr int16_t kTrim = KeywordAt("TRIM");
inline constexpr int16_t kTrue = KeywordAt("TRUE");
inline constexpr int16_t kUnknown = KeywordAt("UNKNOWN");
inline constexpr int16_t kUpper = KeywordAt("UPPER");
inline constexpr int16_t kWhen = KeywordAt("WHEN");
inline constexpr int16_t kYear = KeywordAt("YEAR");
// LASTAUTOINC through TOSTRING come after ZONE in the table, so their numbers are higher than
// those of every constant declared above.
inline constexpr int16_t kLastautoinc = KeywordAt("LASTAUTOINC");
inline constexpr int16_t kLtrim = KeywordAt("LTRIM");
inline constexpr int16_t kRtrim = KeywordAt("RTRIM");
// POS and POSITION are distinct entries, and neither matches the other because an exact compare
// needs equal length.
inline constexpr int16_t kPos = KeywordAt("POS");
inline constexpr int16_t kLength = KeywordAt("LENGTH");
inline constexpr int16_t kSysdate = KeywordAt("SYSDATE");
inline constexpr int16_t kNow = KeywordAt("NOW");
inline constexpr int16_t kTodate = KeywordAt("TODATE");
inline constexpr int16_t kTostring = KeywordAt("TOSTRING");
// MEMORY sits among the early table words, after MAX, not after ZONE. The order of these
// declarations need not follow the table, since each constant searches the whole table.
inline constexpr int16_t kMemory = KeywordAt("MEMORY");
inline constexpr int16_t kMimetobin = KeywordAt("MIMETOBIN");
inline constexpr int16_t kRownum = KeywordAt("ROWNUM");
// ABS through SQRT are sixteen consecutive entries just before the rounding words, so with the
// last entry at 291 they hold positions 267 to 282. SQR and SQRT match separately because the
// compare is exact.
inline constexpr int16_t kAbs = KeywordAt("ABS");
inline constexpr int16_t kAcos = KeywordAt("ACOS");
inline constexpr int16_t kAsin = KeywordAt("ASIN");
inline constexpr int16_t kAtan = KeywordAt("ATAN");
inline constexpr int16_t kCeil = KeywordAt("CEIL");
inline constexpr int16_t kCos = KeywordAt("COS");
inline constexpr int16_t kExp = KeywordAt("EXP");
inline constexpr int16_t kFloor = KeywordAt("FLOOR");
inline constexpr int16_t kLog = KeywordAt("LOG");
inline constexpr int16_t kPower = KeywordAt("POWER");
inline constexpr int16_t kRand = KeywordAt("RAND");
inline constexpr int16_t kRound = KeywordAt("ROUND");
inline constexpr int16_t kSign = KeywordAt("SIGN");
inline constexpr int16_t kSin = KeywordAt("SIN");
inline constexpr int16_t kSqr = KeywordAt("SQR");
inline constexpr int16_t kSqrt = KeywordAt("SQRT");
// The nine words HALFEVEN to RNDUP end the table, so these constants run from 283 to 291 in table
// order: kHalfeven is 283 and kRndup is 291.
inline constexpr int16_t kHalfeven = KeywordAt("HALFEVEN");
inline constexpr int16_t kHalfpos = KeywordAt("HALFPOS");
inline constexpr int16_t kHalfneg = KeywordAt("HALFNEG");
inline constexpr int16_t kHalfdown = KeywordAt("HALFDOWN");
inline constexpr int16_t kHalfup = KeywordAt("HALFUP");
inline constexpr int16_t kRndneg = KeywordAt("RNDNEG");
inline constexpr int16_t kRndpos = KeywordAt("RNDPOS");
inline constexpr int16_t kRnddown = KeywordAt("RNDDOWN");
inline constexpr int16_t kRndup = KeywordAt("RNDUP");
// NOCASE lies between INDEX and LTRIM in the table, so kNocase is smaller than kLtrim even though
// it is declared last.
inline constexpr int16_t kNocase = KeywordAt("NOCASE");

}  // namespace kw
}  // namespace rzv
