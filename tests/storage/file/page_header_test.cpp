/*
 * Checks the fixed-size header at the front of every page: the buffer initializer, the
 * RzvPageHeader view over raw bytes, the type name and type check helpers, and version bumping.
 * The tests read raw bytes beside the accessors, so they pin the byte layout. That layout is a
 * four-byte signature, the type byte at offset 8, and a little-endian next-page number from offset
 * 10.
 */
#include "engine/storage/file/page_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/base/exception.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;

TEST(RzvPageHeaderTest, NewPageBufferHasHeaderDefaults) {
  // The page is filled with 0xAB first, so every zero or -1 checked below must have been written
  // by the initializer.
  std::vector<uint8_t> page(512, 0xAB);
  RzvInitPageBuffer(page.data(), 512);
  RzvPageHeader h(page.data());
  EXPECT_TRUE(h.HasSignature());
  EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "RZVP");
  EXPECT_EQ(h.PageVersion(), 0);
  EXPECT_EQ(h.PageType(), 0);
  EXPECT_EQ(h.NextPageNo(), -1);
  EXPECT_EQ(h.DataCrc(), 0u);
  EXPECT_EQ(h.PageCryptoAlgorithm(), 0);
  EXPECT_EQ(h.OwnerTableId(), -1);
  // The initializer stores -1 as four 0xFF bytes at offsets 26 to 29.
  const std::vector<uint8_t> minus_one = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 26, page.begin() + 30), minus_one);
  for (int i : {18, 19, 21, 30, 31, 32, 39}) EXPECT_EQ(page[i], 0) << i;
  // Past the 40 header bytes, the whole data area must come out zero.
  for (size_t i = kPageHeaderSize; i < page.size(); ++i) ASSERT_EQ(page[i], 0) << i;

  h.SetPageType(RzvPageType::kTableIndex);
  h.SetNextPageNo(0x01020304);
  // kTableIndex is stored as 12, its index in the name table below.
  EXPECT_EQ(page[8], 12);
  EXPECT_EQ(page[9], 0);
  EXPECT_EQ(page[10], 0x04) << "little-endian";
  EXPECT_EQ(page[13], 0x01);
}

TEST(RzvPageHeaderTest, TypeNamesAndUnknownTypes) {
  const std::vector<const char*> names = {"Unknown Page",
                                          "Empty Page",
                                          "EAM Page",
                                          "PFS Page",
                                          "FileSystemDirectory Page",
                                          "ActiveSessionList Page",
                                          "TableList Page",
                                          "TableLocks Page",
                                          "TableMetaData Page",
                                          "TableMostUpdated Page",
                                          "TableRecord Page",
                                          "TableBlob Page",
                                          "TableIndex Page"};
  // Known types run from 0 to 12, so 13 is the first value past the end.
  for (int t = 0; t <= 12; ++t) EXPECT_EQ(RzvPageTypeName(t), names[static_cast<size_t>(t)]);
  ExpectError([&] { RzvPageTypeName(13); }, 30382, "Unknown Page Type: (13)");
}

TEST(RzvPageHeaderTest, TypeCheckNamesBothTypes) {
  EXPECT_NO_THROW(RzvCheckPageType(3, RzvPageType::kPfs, 30423));
  struct Case {
    int found;
    const char* message;
  } cases[] = {
      {10, "Wrong page type. Found 'TableRecord Page', but wanted: 'PFS Page'"},
      {300, "Wrong page type. Found '(300)', but wanted: 'PFS Page'"},
      {-1, "Wrong page type. Found '(-1)', but wanted: 'PFS Page'"},
      {INT32_MIN, "Wrong page type. Found '(-2147483648)', but wanted: 'PFS Page'"},
  };
  // A found type with no name, whether above 12 or negative down to INT32_MIN, is printed as its
  // number in parentheses. The expected type is always shown by name.
  for (const Case& c : cases) {
    ExpectError([&] { RzvCheckPageType(c.found, RzvPageType::kPfs, 30424); }, 30424, c.message,
                std::to_string(c.found));
  }
}

TEST(RzvPageHeaderTest, WrittenVersionSkipsTheReservedTopValues) {
  struct Case {
    int32_t before, after;
  } cases[] = {{0, 1},
               {0x3FFFFFFE, 0x3FFFFFFF},
               {0x7FFFFFFB, 0x7FFFFFFC},
               {0x7FFFFFFC, 0},
               {kFailedPageVersion, 0}};
  std::vector<uint8_t> page(64);
  RzvPageHeader h(page.data());
  // The highest version a bump writes is 0x7FFFFFFC. Bumping that value, or kFailedPageVersion,
  // restarts at 0 instead of reaching the values above it.
  for (const Case& c : cases) {
    h.SetPageVersion(c.before);
    h.BumpPageVersion();
    EXPECT_EQ(h.PageVersion(), c.after) << c.before;
  }
}

}  // namespace
}  // namespace rzv
