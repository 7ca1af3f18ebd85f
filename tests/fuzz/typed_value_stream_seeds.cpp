// Seeds for typed_value_stream_fuzz: a run of typed values of many storage
// types, single field definitions and a field list, as the engine writes
// them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/table/records/field_def.h"
#include "engine/table/records/metadata_stream.h"
#include "engine/table/values/variant.h"

namespace {

using rzv::RzvDeclaredType;
using rzv::RzvStorageType;
using rzv::RzvVariant;

// The first byte selects the fuzzer's reader through data[0] % 3, so 0 reads a run of typed
// values, 1 reads one field definition and 2 reads a field list. The bytes after it are written
// unchanged as the stream.
void WriteSeed(const std::string& path, uint8_t reader, const std::vector<uint8_t>& stream) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(reader));
  out.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
}

// There are twenty slots and nineteen are set. That gives one value for each setter plus a memo
// string and a typed null, while values[19] keeps its default state.
std::vector<RzvVariant> Values() {
  std::vector<RzvVariant> values(20);
  values[0].SetAsString("Meeting notes");
  values[1].SetAsWideString(u"Gr\u00fc\u00dfe");
  values[2].SetAsShortint(-5);
  values[3].SetAsSmallint(-3000);
  values[4].SetAsInteger(123456);
  values[5].SetAsLargeint(-9000000000LL);
  values[6].SetAsByte(200);
  values[7].SetAsWord(60000);
  values[8].SetAsCardinal(4000000000U);
  values[9].SetAsSingle(1.5f);
  values[10].SetAsFloat(2.25);
  values[11].SetAsExtended(3.125);
  values[12].SetAsCurrency(19.99);
  values[13].SetAsDate(732000);
  values[14].SetAsTime(32400000);
  values[15].SetAsBoolean(true);
  values[16].SetAsBytes("\x01\x02\x03");
  values[17].SetAsString("memo text", RzvStorageType::kMemo);
  // This null still carries a storage type, so the seed covers a null that has a type as well as
  // one that has none.
  values[18].SetNull(RzvStorageType::kInteger);
  return values;  // the last one stays without a type
}

// It writes the definition through the same metadata writer that the fuzzer's own Image uses. The
// seeds therefore have the layout the fuzzer reads back.
template <typename Def>
std::vector<uint8_t> Image(const Def& def) {
  std::vector<uint8_t> out;
  rzv::RzvMetadataWriter writer(&out);
  def.Write(writer);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    std::vector<uint8_t> run;
    // The values are written back to back with no separator. The fuzzer reads them in a loop until
    // the stream ends.
    for (const RzvVariant& v : Values()) v.WriteToStream(run);
    WriteSeed(dir + "/values", 0, run);

    rzv::RzvFieldDef note("NOTE", RzvDeclaredType::kString, 40);
    RzvVariant dflt;
    dflt.SetAsString("none");
    note.SetDefaultValue(dflt);
    rzv::RzvFieldDef memo("MEMO", RzvDeclaredType::kMemo);
    // These settings put blob compression options into the memo seed and into the list that holds
    // it.
    memo.SetBlobCompressionAlgorithm(1);
    memo.SetBlobCompressionMode(6);
    // This field gets no file of its own. It enters the seeds only through the list, which carries
    // its increment and cycled flag.
    rzv::RzvFieldDef id("ID", RzvDeclaredType::kAutoinc);
    id.SetIncrement(2);
    id.SetCycled(true);
    WriteSeed(dir + "/field_note", 1, Image(note));
    WriteSeed(dir + "/field_memo", 1, Image(memo));

    rzv::RzvFieldDefs list;
    list.Add(id);
    list.Add(note);
    list.Add(memo);
    list.Add(rzv::RzvFieldDef("DAY", RzvDeclaredType::kDate));
    list.Add(rzv::RzvFieldDef("HOURS", RzvDeclaredType::kFloat));
    WriteSeed(dir + "/field_list", 2, Image(list));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot make the seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
