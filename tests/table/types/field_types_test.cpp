/*
 * Checks the field-type table and the lookups built on it, which map between declared types,
 * dataset field types, storage types and type names. SqlFieldTypes yields rows that each hold a
 * name, a declared type, a storage type and a dataset type, and one declared type can have several
 * rows. Reverse lookups take the first matching row. Unknown inputs either give an Unknown result
 * or raise error 30047, and the size and group helpers are checked per type.
 */
#include "engine/table/types/field_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/storage/base/exception.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using D = RzvDeclaredType;
using F = RzvDatasetFieldType;
using S = RzvStorageType;

// Each declared type's name, storage and dataset type are those of its first
// row, and every row agrees with its declared type's storage type.
TEST(FieldTypesTest, TypeNameTableIsConsistent) {
  auto rows = SqlFieldTypes();
  // The 62 rows cover 36 declared types, so several names share one declared type. Any change to
  // the table must update both counts.
  ASSERT_EQ(rows.size(), 62u);
  std::set<D> seen;
  for (const auto& row : rows) {
    EXPECT_EQ(row.storage_type, DeclaredTypeToStorageType(row.declared_type)) << row.name;
    // insert(...).second is true only for a declared type's first row, and that row is the one its
    // name and dataset type must match.
    if (seen.insert(row.declared_type).second) {
      EXPECT_EQ(DeclaredTypeName(row.declared_type), row.name);
      EXPECT_EQ(DeclaredTypeToDatasetType(row.declared_type), row.dataset_type) << row.name;
    }
  }
  EXPECT_EQ(seen.size(), 36u);
  EXPECT_EQ(DeclaredTypeName(D::kUnknown), "Unknown");
  // A value past the last declared type maps to kUnknown instead of raising an error.
  EXPECT_EQ(DeclaredTypeToStorageType(static_cast<D>(37)), S::kUnknown);
  EXPECT_EQ(StorageTypeName(static_cast<S>(25)), "Unknown");
  EXPECT_EQ(StorageTypeName(S::kWideMemo), "WIDEMEMO");
}

TEST(FieldTypesTest, FirstMatchLookups) {
  // Where declared types share a dataset type, the first row wins. For example, ftBCD and ftFloat
  // both give kFloat, and ftOraClob and ftTypedBinary both give kBlob.
  const std::pair<F, D> dataset_cases[] = {
      {F::ftString, D::kString},         {F::ftFixedChar, D::kChar},
      {F::ftWideString, D::kWideChar},   {F::ftSmallint, D::kSmallint},
      {F::ftLargeint, D::kLargeint},     {F::ftWord, D::kWord},
      {F::ftAutoInc, D::kAutoinc},       {F::ftBCD, D::kFloat},
      {F::ftFloat, D::kFloat},           {F::ftTimeStamp, D::kTimeStamp},
      {F::ftOraClob, D::kBlob},          {F::ftTypedBinary, D::kBlob},
      {F::ftGraphic, D::kGraphic},       {F::ftMemo, D::kMemo},
      {F::ftFmtMemo, D::kFormattedMemo}, {F::ftGuid, D::kGuid},
  };
  for (auto [ft, declared] : dataset_cases) {
    EXPECT_EQ(DatasetTypeToDeclaredType(ft), declared) << static_cast<int>(ft);
  }
  // The message carries the enum's numeric value: 22 for ftCursor and 0 for ftUnknown.
  ExpectError([] { DatasetTypeToDeclaredType(F::ftCursor); }, 30047, "Unknown DataType: '22'");
  ExpectError([] { DatasetTypeToDeclaredType(F::ftUnknown); }, 30047, "Unknown DataType: '0'");

  EXPECT_EQ(StorageTypeToDeclaredType(S::kInteger), D::kInteger);
  EXPECT_EQ(StorageTypeToDeclaredType(S::kBlob), D::kBlob);
  EXPECT_EQ(StorageTypeToDeclaredType(S::kDateTime), D::kDateTime);
  EXPECT_EQ(StorageTypeToDeclaredType(S::kUnknown), D::kUnknown);
  EXPECT_EQ(DeclaredTypeToDatasetType(D::kCardinal), F::ftLargeint);
  EXPECT_EQ(DeclaredTypeToDatasetType(D::kWideMemo), F::ftBlob);
  EXPECT_EQ(DeclaredTypeToStorageType(D::kGuid), S::kChar);

  // Name lookup ignores case, since lower, mixed and upper case all match. A name absent from the
  // table gives kUnknown.
  EXPECT_EQ(DeclaredTypeByName("varchar2"), D::kString);
  EXPECT_EQ(DeclaredTypeByName("Bit"), D::kLogical);
  EXPECT_EQ(DeclaredTypeByName("WIDECLOB"), D::kWideMemo);
  EXPECT_EQ(DeclaredTypeByName("DOUBLE"), D::kFloat);
  EXPECT_EQ(DeclaredTypeByName("TEXT"), D::kUnknown);
}

TEST(FieldTypesTest, DataSizesAndGroups) {
  // For example, size 25 gives 26 for kString, 10 gives 22 for kWideString and 4 gives 5 for
  // kVarBytes. kBlob is 10 whatever size is passed.
  EXPECT_EQ(StorageDataSize(S::kString, 25), 26);
  EXPECT_EQ(StorageDataSize(S::kWideString, 10), 22);
  EXPECT_EQ(StorageDataSize(S::kVarBytes, 4), 5);
  EXPECT_EQ(StorageDataSize(S::kBlob, 0), 10);
  EXPECT_EQ(StorageDiskDataSize(S::kMemo, 0), 6);
  EXPECT_EQ(StorageDiskDataSize(S::kExtended, 0), 10);
  ExpectError([] { StorageDataSize(S::kUnknown, 0); }, 30047, "Unknown DataType: 'Unknown'");
  ExpectError([] { StorageDataSize(static_cast<S>(99), 0); }, 30047, "Unknown DataType: 'Unknown'");
  ExpectError([] { StorageDataSize(S::kWideChar, INT32_MAX / 2); }, 30512,
              "Invalid field size 1073741823 for data type 'WIDECHAR'");

  // kGuid counts as string-like for grouping even though it is not a string type.
  EXPECT_TRUE(IsStringLikeType(D::kGuid));
  EXPECT_FALSE(IsStringType(D::kGuid));
  EXPECT_TRUE(IsAutoincType(D::kAutoincCardinal));
  EXPECT_FALSE(IsAutoincType(D::kSingle));
  EXPECT_TRUE(IsBlobType(D::kWideMemo));
  EXPECT_FALSE(IsBlobType(D::kGuid));
  EXPECT_TRUE(IsNumericStorageType(S::kCurrency));
  EXPECT_FALSE(IsNumericStorageType(S::kDate));
  EXPECT_TRUE(IsDateTimeStorageType(S::kDateTime));
  EXPECT_TRUE(IsWideStorageType(S::kWideChar));
  EXPECT_FALSE(IsWideStorageType(S::kWideMemo));
}

}  // namespace
}  // namespace rzv
