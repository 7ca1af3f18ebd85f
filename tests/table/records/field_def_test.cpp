/*
 * Checks field definitions and their lists. SampleDefs is built, written by RzvMetadataWriter into
 * a byte image, read back with RzvMetadataReader and written again. The tests also check that
 * invalid types, sizes, names and duplicate names are refused, and that memory offsets follow
 * inserts, moves and deletes. The DefaultExpressionTest fixture installs a process-wide evaluator
 * through SetDefaultExpressionEvaluator and removes it in TearDown. Each default is classified as
 * an expression or a literal against whatever evaluator is installed when the definition is set or
 * copied.
 */
#include "engine/table/records/field_def.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/values/default_expression.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using D = RzvDeclaredType;

RzvVariant Text(std::string_view s) {
  RzvVariant v;
  v.SetAsString(s);
  return v;
}

// Id INTEGER default 5, Note MEMO compressed, Name STRING(10) default "abc".
RzvFieldDefs SampleDefs() {
  RzvFieldDefs defs;
  RzvFieldDef& id = defs.Add(RzvFieldDef("Id", D::kInteger));
  id.SetObjectID(7);
  RzvVariant five;
  five.SetAsInteger(5);
  id.SetDefaultValue(five);
  RzvFieldDef& note = defs.Add(RzvFieldDef("Note", D::kMemo));
  note.SetObjectID(8);
  note.SetBlobCompressionAlgorithm(1);
  note.SetBlobCompressionMode(6);
  note.SetBlobBlockSize(4096);
  note.SetCycled(true);
  note.SetMaxValue(0x0102030405060708);
  RzvFieldDef& name = defs.Add(RzvFieldDef("Name", D::kString, 10));
  name.SetObjectID(9);
  name.SetDefaultValue(Text("abc"));
  return defs;
}

// Serializes a list into a fresh vector. Comparing two images is how these tests check that a read
// or a copy reproduced every setting, including ones no getter here inspects.
std::vector<uint8_t> Image(const RzvFieldDefs& defs) {
  std::vector<uint8_t> out;
  RzvMetadataWriter writer(&out);
  defs.Write(writer);
  return out;
}

TEST(FieldDefStreamTest, WritesTheDocumentedBytesAndReadsThemBack) {
  const std::vector<uint8_t> counters_default = {1, 0, 0, 0, 0, 0, 0, 0,   // Increment
                                                 0, 0, 0, 0, 0, 0, 0, 0,   // InitialValue
                                                 0, 0, 0, 0, 0, 0, 0, 0};  // MinValue
  std::vector<uint8_t> expected = {3, 0, 0, 0, 2, 'I', 'd', 7, 0, 0, 0, 7, 7, 0, 0, 0, 0};
  expected.insert(expected.end(), counters_default.begin(), counters_default.end());
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0});
  expected.insert(expected.end(), {7, 0, 4, 0, 0, 0, 5, 0, 0, 0});
  expected.insert(expected.end(), {4, 'N', 'o', 't', 'e', 8, 0, 0, 0, 33, 19, 0, 0, 0, 0});
  expected.insert(expected.end(), {1, 6, 0x00, 0x10, 0, 0});
  expected.insert(expected.end(), counters_default.begin(), counters_default.end());
  expected.insert(expected.end(), {8, 7, 6, 5, 4, 3, 2, 1, 1});
  expected.insert(expected.end(), {19, 0xFF});
  expected.insert(expected.end(), {4, 'N', 'a', 'm', 'e', 9, 0, 0, 0, 2, 3, 10, 0, 0, 0});
  expected.insert(expected.end(), counters_default.begin(), counters_default.end());
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0});
  expected.insert(expected.end(), {3, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0});

  const std::vector<uint8_t> image = Image(SampleDefs());
  EXPECT_EQ(image, expected);

  // Read fills an empty list here. A Remaining() of 0 afterwards shows it stopped exactly at the
  // end of the image.
  RzvFieldDefs read;
  RzvMetadataReader reader(image);
  read.Read(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(Image(read), image);
  ASSERT_EQ(read.Count(), 3);
  // The memo's sizes come back derived from its type: 10 bytes in memory, 6 on disk.
  EXPECT_EQ(read[1].BlobBlockSize(), 4096);
  EXPECT_EQ(read[1].MemoryDataSize(), 10);
  EXPECT_EQ(read[1].DiskDataSize(), 6);
  // Name follows a 1-byte null bitmap, the 4-byte Id slot and the 10-byte Note slot, so its offset
  // is 15.
  EXPECT_EQ(read[2].MemoryOffset(), 1 + 4 + 10);
  EXPECT_EQ(read[2].DefaultValue().AsString(), "abc");
  // Lookup by name ignores case, so "NAME" finds "Name" at index 2; a miss gives -1.
  EXPECT_EQ(read.FindByName("NAME"), 2);
  EXPECT_EQ(read.FindByObjectID(8), 1);
  EXPECT_EQ(read.FindByName("missing"), -1);
}

TEST(FieldDefStreamTest, DamagedImagesRaiseAndLeaveTheListUnchanged) {
  const std::vector<uint8_t> image = Image(SampleDefs());
  RzvFieldDefs target;
  target.Add(RzvFieldDef("Keep", D::kDate));
  const std::vector<uint8_t> before = Image(target);
  // Every proper prefix of the image must fail, from the empty one up to one byte short. After
  // each failure the target must still hold its single Keep field.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    RzvMetadataReader reader(std::span<const uint8_t>(image.data(), cut));
    try {
      target.Read(reader);
      ADD_FAILURE() << "read a definition list cut at " << cut;
    } catch (const RzvException& e) {
      // A cut either runs off the end of the stream or leaves data that fails a later check with
      // error 30517; both are accepted.
      EXPECT_TRUE(e.Message().starts_with("Cannot read from stream. Position = ") ||
                  e.NativeError() == 30517)
          << cut << ": " << e.what();
    }
    // ASSERT stops at the first cut that changed the target, since a damaged target would make
    // every later comparison fail too.
    ASSERT_EQ(Image(target), before) << cut;
  }

  // An intact image with one type byte set to 99 is refused with the same message SetType gives
  // for an unknown type, again leaving the target as it was.
  std::vector<uint8_t> bad_type = image;
  bad_type[4 + 1 + 2 + 4] = 99;  // the first field's declared type
  RzvMetadataReader reader(bad_type);
  ExpectError([&] { target.Read(reader); }, 30500, "Unsupported data type 'Unknown'");
  EXPECT_EQ(Image(target), before);
}

TEST(FieldDefTest, InvalidDefinitionsAreRefused) {
  RzvFieldDef def("F", D::kString, 5);
  // Each refused setter below leaves the definition as constructed, which the three checks after
  // them confirm.
  ExpectError([&] { def.SetType(D::kUnknown, 0); }, 30500, "Unsupported data type 'Unknown'");
  ExpectError([&] { def.SetType(static_cast<D>(37), 0); }, 30500,
              "Unsupported data type 'Unknown'");
  ExpectError([&] { def.SetType(D::kString, -2); }, 30512,
              "Invalid field size -2 for data type 'STRING'");
  ExpectError([&] { def.SetName(std::string(256, 'n')); }, 30515,
              "Object name '" + std::string(256, 'n') + "' is longer than 255 characters");
  // A 5-character string takes 6 bytes in memory, one more than its size.
  EXPECT_EQ(def.DataType(), D::kString);
  EXPECT_EQ(def.MemoryDataSize(), 6);
  EXPECT_EQ(def.Name(), "F");

  // A graphic field passes Validate with the block size it is created with; only after forcing 0
  // does Validate raise.
  RzvFieldDef blob("Picture", D::kGraphic);
  blob.Validate();
  blob.SetBlobBlockSize(0);
  ExpectError([&] { blob.Validate(); }, 30507, "BLOB block size should be > 0 for field Picture");

  RzvFieldDefs source;
  source.Add(RzvFieldDef("Name", D::kString, 5));
  // Names clash regardless of case, so "Name" and "NAME" count as duplicates.
  source.Add(RzvFieldDef("NAME", D::kInteger));
  RzvFieldDefs target = SampleDefs();
  // Assign raises on the duplicate and the target keeps its three SampleDefs fields.
  ExpectError([&] { target.Assign(source); }, 30508, "Duplicate field name NAME");
  ExpectError([&] { source.Validate(); }, 30508, "Duplicate field name NAME");
  EXPECT_EQ(target.Count(), 3);
}

TEST(FieldDefListTest, StructuralChangesKeepOffsetsInStep) {
  RzvFieldDefs defs = SampleDefs();
  // Inserting a 2-byte logical at the front pushes Id from offset 1 to 3.
  defs.Insert(0, RzvFieldDef("Flag", D::kLogical));
  EXPECT_EQ(defs[1].MemoryOffset(), 1 + 2);
  // Moving Flag to the end puts Id back at 1. The working size is 1+4+10+11+2 = 28, and the stored
  // size uses Note's 6 disk bytes instead of 10, giving 24.
  defs.Move(0, 3);
  EXPECT_EQ(defs[3].Name(), "Flag");
  EXPECT_EQ(defs[0].MemoryOffset(), 1);
  EXPECT_EQ(defs.WorkingRecordSize(), 1 + 4 + 10 + 11 + 2);
  EXPECT_EQ(defs.StoredRecordSize(), 1 + 4 + 6 + 11 + 2);
  // Deleting Note leaves Id, Name and Flag. Name moves to 1 + 4 = 5, and index 3 is now out of
  // range.
  defs.Delete(1);
  EXPECT_EQ(defs[1].Name(), "Name");
  EXPECT_EQ(defs[1].MemoryOffset(), 5);
  ExpectError([&] { defs.Delete(3); }, 30501, "Invalid field number - FieldNo = 3, FieldCount = 3");

  RzvFieldDefs copy;
  // The copy writes the same image; after Clear the list reports a working record size of 0, not
  // even a bitmap byte.
  copy.Assign(defs);
  EXPECT_EQ(Image(copy), Image(defs));
  copy.Clear();
  EXPECT_EQ(copy.WorkingRecordSize(), 0);
}

class DefaultExpressionTest : public ::testing::Test {
 protected:
  // Resets the global evaluator so it cannot leak into later tests.
  void TearDown() override { SetDefaultExpressionEvaluator(nullptr); }
};

// With an evaluator installed, a default that evaluates to something other
// than its own text is evaluated for every new record; plain literals and
// texts the evaluator does not take stay literals.
TEST_F(DefaultExpressionTest, ExpressionsAreEvaluatedPerRecordAndLiteralsCopied) {
  // calls counts evaluations of Today(), so each evaluation yields the next day.
  int calls = 0;
  SetDefaultExpressionEvaluator([&calls](std::string_view text) -> std::optional<RzvVariant> {
    RzvVariant v;
    if (text == "Today()") {
      v.SetAsDate(738000 + calls++);
      return v;
    }
    if (text == "5") {
      v.SetAsInteger(5);
      return v;
    }
    return std::nullopt;
  });
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("Day", D::kDate)).SetDefaultValue(Text("Today()"));
  defs.Add(RzvFieldDef("Label", D::kString, 8)).SetDefaultValue(Text("5"));
  defs.Add(RzvFieldDef("Other", D::kString, 8)).SetDefaultValue(Text("plain"));
  defs.Add(RzvFieldDef("None", D::kInteger));
  // Today() evaluates to a date that differs from its text, so it is an expression. "5" evaluates
  // to the integer 5, whose text is "5" again, so it stays a literal. "plain" is refused by the
  // evaluator.
  EXPECT_TRUE(defs[0].HasDefaultExpression());
  EXPECT_FALSE(defs[1].HasDefaultExpression());
  EXPECT_FALSE(defs[2].HasDefaultExpression());
  // Setting the defaults may already have called the evaluator, so the expected days count from
  // the calls made by then.
  int calls_after_setup = calls;

  std::vector<uint8_t> rec(static_cast<size_t>(defs.WorkingRecordSize()));
  // Each InitWorkingRecord call with defaults applied evaluates Today() afresh, giving consecutive
  // days.
  for (int32_t expected_day : {738000 + calls_after_setup, 738001 + calls_after_setup}) {
    InitWorkingRecord(defs, rec.data(), true);
    int32_t day = 0;
    EXPECT_TRUE(ReadFieldValue(defs, 0, rec.data(), &day));
    EXPECT_EQ(day, expected_day);
  }
  char text[9];
  EXPECT_TRUE(ReadFieldValue(defs, 1, rec.data(), text));
  EXPECT_STREQ(text, "5");
  EXPECT_TRUE(ReadFieldValue(defs, 2, rec.data(), text));
  EXPECT_STREQ(text, "plain");
  // None has no default, so it stays NULL and ReadFieldValue returns false without using the null
  // buffer.
  EXPECT_FALSE(ReadFieldValue(defs, 3, rec.data(), nullptr));

  RzvFieldDef copy;
  // Assigning one definition reclassifies its default: with the evaluator installed it is an
  // expression, without one the same text is a literal.
  copy.Assign(defs[0]);
  EXPECT_TRUE(copy.HasDefaultExpression());
  SetDefaultExpressionEvaluator(nullptr);
  copy.Assign(defs[0]);
  EXPECT_FALSE(copy.HasDefaultExpression());
}

// Copying a field list classifies each default afresh, as copying one
// definition does: an evaluator installed since the source was built counts.
TEST_F(DefaultExpressionTest, CopyingAListReclassifiesTheDefaults) {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("Day", D::kDate)).SetDefaultValue(Text("Today()"));
  // Set before any evaluator exists, the default starts as a literal.
  EXPECT_FALSE(defs[0].HasDefaultExpression());
  SetDefaultExpressionEvaluator([](std::string_view text) -> std::optional<RzvVariant> {
    if (text != "Today()") return std::nullopt;
    RzvVariant v;
    v.SetAsDate(738000);
    return v;
  });
  RzvFieldDefs copy;
  copy.Assign(defs);
  EXPECT_TRUE(copy[0].HasDefaultExpression());
}

TEST(FieldDefTest, ChangingTheTypeConvertsTheDefault) {
  RzvFieldDef number("N", D::kInteger);
  RzvVariant five;
  five.SetAsInteger(5);
  number.SetDefaultValue(five);
  // The integer default 5 is converted to the float 5.0.
  number.SetType(D::kFloat, 0);
  EXPECT_EQ(number.DefaultValue().Type(), RzvStorageType::kFloat);
  EXPECT_EQ(number.DefaultValue().AsFloat(), 5.0);

  // Text that is no date stays text: it may be an expression.
  RzvFieldDef day("D", D::kString, 10);
  day.SetDefaultValue(Text("Today()"));
  day.SetType(D::kDate, 0);
  EXPECT_EQ(day.DefaultValue().AsString(), "Today()");

  RzvFieldDef date("When", D::kDate);
  RzvVariant jan1;
  jan1.SetAsDate(738000);
  date.SetDefaultValue(jan1);
  // A refused type change keeps both the old type and the old default.
  EXPECT_THROW(date.SetType(D::kBlob, 0), RzvException);
  EXPECT_EQ(date.DataType(), D::kDate);
  EXPECT_EQ(date.DefaultValue().AsDate(), 738000);
}

TEST_F(DefaultExpressionTest, WithoutEvaluatorTextDefaultsAreLiteralsAndTooLongOnesRaise) {
  RzvFieldDefs defs;
  // Without an evaluator, Today() is plain text and fits STRING(7) exactly; "abc" does not fit
  // STRING(2).
  defs.Add(RzvFieldDef("Day", D::kString, 7)).SetDefaultValue(Text("Today()"));
  defs.Add(RzvFieldDef("Short", D::kString, 2)).SetDefaultValue(Text("abc"));
  EXPECT_FALSE(defs[0].HasDefaultExpression());
  std::vector<uint8_t> rec(static_cast<size_t>(defs.WorkingRecordSize()));
  // Defaults are written field by field, so field 0 already holds its text when field 1 raises.
  ExpectError([&] { InitWorkingRecord(defs, rec.data(), true); }, 20056, "Buffer size exceeded");
  // 8 bytes hold the 7 characters and the terminator.
  char text[8];
  EXPECT_TRUE(ReadFieldValue(defs, 0, rec.data(), text));
  EXPECT_STREQ(text, "Today()");
}

}  // namespace
}  // namespace rzv
