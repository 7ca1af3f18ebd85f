// Writes seeds for record_page_fuzz into the directory argv[1], built with
// the engine's own writers: metadata images (plain, and ZLIB-stored as the
// metadata file keeps them) of a small table with an autoincrement field,
// two indexes and one constraint of each stored kind, each followed by its
// most-updated image; and the record pages of a filled table with gaps,
// laid out as the target reads them (selector, 8 count bytes, data areas).
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/compression/compression.h"
#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/records/base_field_manager.h"
#include "engine/table/records/metadata_stream.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/constraint_def.h"
#include "engine/table/table_data/disk_record_manager.h"

namespace {

using namespace rzv;

constexpr int32_t kPageSize = 1024;  // the target's
constexpr int32_t kSession = 0;
constexpr int32_t kTableId = 7;  // the target's

class SeedPageManager : public RzvPageManager {
 public:
  SeedPageManager() : RzvPageManager(64) { SetPageSize(kPageSize); }
  int32_t GetTotalPageCount() override { return next_; }
  void AllocatePageNo(RzvPage* page) override { page->SetPageNo(next_++); }
  void FreePageNo(int32_t) override {}
  bool ReadPage(RzvPage* page) override {
    std::memcpy(page->Buffer(), images[page->PageNo()].data(), kPageSize);
    return true;
  }
  void WritePage(RzvPage* page) override {
    images[page->PageNo()].assign(page->Buffer(), page->Buffer() + kPageSize);
  }
  std::map<int32_t, std::vector<uint8_t>> images;
  // Numbering starts at 1, as in the target's page manager.
  int32_t next_ = 1;
};

void Save(const std::string& path, uint8_t selector, const std::vector<uint8_t>& body) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fputc(selector, f);
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
}

// Writes in exactly the order the target reads back: fields, indexes, constraint count and
// constraints, the two roots, then the most-updated image; a change here must be matched in
// ReadMetadataImage.
std::vector<uint8_t> MetadataAndMostUpdated(bool with_constraints) {
  RzvFieldDefs fields;
  fields.Add(RzvFieldDef("NAME", RzvDeclaredType::kString, 20));
  fields.Add(RzvFieldDef("N", RzvDeclaredType::kInteger));
  fields.Add(RzvFieldDef("ID", RzvDeclaredType::kAutoinc));
  fields.Add(RzvFieldDef("WHEN", RzvDeclaredType::kDateTime));
  // Object ids 100 to 103, so the constraints can refer to NAME as 100 and N as 101.
  for (int i = 0; i < fields.Count(); ++i) fields.Item(i).SetObjectID(100 + i);
  RzvIndexDefs indexes;
  RzvIndexDef by_name;
  by_name.SetName("ByName");
  by_name.SetUnique(true);
  by_name.AddColumn("NAME");
  by_name.SetObjectID(200);
  // Only the number is written; no index page 3 or 4 is built.
  by_name.SetRootPageNo(3);
  indexes.Add(by_name);
  RzvIndexDef by_n;
  by_n.SetName("ByN");
  by_n.AddColumn("N", true);
  by_n.AddColumn("WHEN");
  by_n.SetObjectID(201);
  by_n.SetRootPageNo(4);
  indexes.Add(by_n);

  std::vector<uint8_t> image;
  RzvMetadataWriter out(&image);
  fields.Write(out);
  indexes.Write(out);
  std::vector<RzvConstraintDef> constraints;
  if (with_constraints) {
    RzvConstraintDef unique(RzvConstraintType::kUnique);
    unique.SetName("C_Unique$NAME");
    // The unique constraint names the ByName index by name and by object id 200, and its column
    // NAME by field id 100.
    unique.object_name = "ByName";
    unique.object_id = 200;
    unique.columns.push_back({"NAME", 100});
    constraints.push_back(unique);
    RzvConstraintDef not_null(RzvConstraintType::kNotNull);
    not_null.SetName("NN_N");
    not_null.object_name = "N";
    not_null.object_id = 101;
    constraints.push_back(not_null);
    RzvConstraintDef check(RzvConstraintType::kCheck);
    check.SetName("CK_N");
    check.object_name = "N";
    check.object_id = 101;
    check.minimum.SetAsInteger(0);
    constraints.push_back(check);
    for (RzvConstraintDef& c : constraints) {
      c.table_name = "Log";
      c.table_id = kTableId;
      // Object ids come from each constraint's position in constraints: 300, 301, 302.
      c.SetObjectID(300 + static_cast<int32_t>(&c - constraints.data()));
    }
  }
  // Written even without constraints, so the plain seed carries a count of 0.
  out.WriteLE<int32_t>(static_cast<int32_t>(constraints.size()));
  for (const RzvConstraintDef& c : constraints) c.Write(out);
  out.WriteLE<int32_t>(2);   // record page index root
  out.WriteLE<int32_t>(-1);  // no BLOB page index
  // Most-updated image: counters, ModificationCount, RecordCount.
  RzvBaseFieldManager manager;
  manager.SetFieldDefs(fields);
  // One value per field, in field order; only ID, the third field, gets 41.
  manager.RestoreAutoincValues({0, 0, 41, 0});
  manager.WriteAutoincValues(out);
  out.WriteLE<int32_t>(57);
  out.WriteLE<int32_t>(41);
  return image;
}

// Stored as the target's compressed path expects: the int32 logical size little-endian, then the
// stream in mode 1; if compression fails, only the four size bytes are returned.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> stored(4);
  StoreLE<int32_t>(stored.data(), static_cast<int32_t>(image.size()));
  std::vector<uint8_t> compressed;
  if (CompressBuffer(kRzvCompressionZlib, 1, image.data(), image.size(), &compressed)) {
    stored.insert(stored.end(), compressed.begin(), compressed.end());
  }
  return stored;
}

// The target's schema: S STRING(20), N INTEGER.
std::vector<uint8_t> RecordPages(int records, int delete_every) {
  RzvFieldDefs fields;
  fields.Add(RzvFieldDef("S", RzvDeclaredType::kString, 20));
  fields.Add(RzvFieldDef("N", RzvDeclaredType::kInteger));
  SeedPageManager pages;
  const int32_t data_size = kPageSize - kPageHeaderSize;
  RzvDiskRecordManager manager(pages, fields, kTableId, data_size);
  manager.PageIndex().Create(kSession);
  std::vector<RzvRecordID> ids;
  std::vector<uint8_t> record(static_cast<size_t>(fields.WorkingRecordSize()));
  for (int i = 0; i < records; ++i) {
    InitWorkingRecord(fields, record.data(), false);
    const std::string text = "row" + std::to_string(i);
    WriteFieldValue(fields, 0, text.c_str(), record.data());
    WriteFieldValue(fields, 1, &i, record.data());
    // Insert returns each record's id, kept for the deletions below.
    ids.push_back(manager.Insert(kSession, record.data()));
  }
  // With delete_every 3 and 150 records, ids 0, 3, ..., 147 are deleted, 50 in all, leaving 100.
  for (size_t i = 0; delete_every > 0 && i < ids.size(); i += static_cast<size_t>(delete_every)) {
    manager.Delete(kSession, ids[i]);
  }
  // Flushes the pages into images, which the scan below reads.
  pages.ApplyChanges(kSession);
  // Up to 8 record pages in page order: their counts, then their data areas.
  std::vector<uint8_t> counts, bodies;
  // Bytes in the used-slot bitmap at the start of a page's data area, RecordsPerPage rounded up to
  // whole bytes: 20 records per page would take 3.
  const size_t bitmap = static_cast<size_t>((manager.RecordsPerPage() + 7) / 8);
  for (auto& [no, image] : pages.images) {
    const RzvPageHeader header(image.data());
    // Only record pages are kept; index and other pages are skipped.
    if (header.PageType() != static_cast<uint8_t>(RzvPageType::kTableRecord)) continue;
    if (counts.size() == 8) break;
    int used = 0;
    for (size_t b = 0; b < bitmap; ++b) used += std::popcount(image[kPageHeaderSize + b]);
    // Empty pages are left out, since the target adds at least one record for every count byte.
    if (used == 0) continue;
    // Stored as used - 1 because the target takes 1 + (byte & 0x7F) % RecordsPerPage: a full page
    // of 20 gives 19, which maps back to 20.
    counts.push_back(static_cast<uint8_t>(used - 1));
    bodies.insert(bodies.end(), image.begin() + kPageHeaderSize, image.end());
  }
  while (counts.size() < 8) counts.push_back(0);
  // Exactly 8 count bytes come before the bodies, where the target starts the page data.
  counts.insert(counts.end(), bodies.begin(), bodies.end());
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  // Each image is saved twice: plain with selector 0 and ZLIB-stored with selector 2.
  for (bool with_constraints : {false, true}) {
    const std::vector<uint8_t> image = MetadataAndMostUpdated(with_constraints);
    const std::string tag = with_constraints ? "constraints" : "plain";
    Save(dir + "/metadata_" + tag, 0, image);
    Save(dir + "/metadata_zlib_" + tag, 2, Zlib(image));
  }
  // Selector 1 makes the target walk record pages: a full table of 60 rows, 150 rows with every
  // third deleted, and a single row.
  Save(dir + "/pages_full", 1, RecordPages(60, 0));
  Save(dir + "/pages_gaps", 1, RecordPages(150, 3));
  Save(dir + "/pages_one", 1, RecordPages(1, 0));
  return 0;
}
