// Record pages and table metadata read from a file. Byte 0 chooses:
//   0 mod 4  the rest is a metadata image read as the table data reads it
//            (fields, index definitions, constraints, roots), and what
//            follows it a most-updated image for those fields (counters,
//            ModificationCount, RecordCount);
//   2 mod 4  the same, but stored as the metadata file stores it: int32
//            logical size, then the ZLIB stream, decoded as the internal
//            file decodes it;
//   odd      the rest is cut into the data areas of up to 8 record pages,
//            listed in a record page index with counts taken from byte 1
//            onwards, and walked both ways, counted by RecNo, read, changed
//            and deleted.
// Every damage must end in an RzvException. record_page_seeds.cpp writes
// seeds of each kind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/compression/compression.h"
#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/records/base_field_manager.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/constraint_def.h"
#include "engine/table/table_data/disk_record_manager.h"

namespace {

using namespace rzv;

constexpr int32_t kPageSize = 1024;
constexpr int32_t kSession = 0;
constexpr int32_t kTableId = 7;
constexpr int kMaxPages = 8;

class FuzzPageManager : public RzvPageManager {
 public:
  FuzzPageManager() : RzvPageManager(64) { SetPageSize(kPageSize); }
  int32_t GetTotalPageCount() override { return next_; }
  void AllocatePageNo(RzvPage* page) override { page->SetPageNo(next_++); }
  void FreePageNo(int32_t) override {}
  bool ReadPage(RzvPage* page) override {
    auto it = images.find(page->PageNo());
    if (it == images.end()) {
      RzvInitPageBuffer(page->Buffer(), kPageSize);
    } else {
      std::memcpy(page->Buffer(), it->second.data(), kPageSize);
    }
    return true;
  }
  void WritePage(RzvPage* page) override {
    images[page->PageNo()].assign(page->Buffer(), page->Buffer() + kPageSize);
  }
  std::map<int32_t, std::vector<uint8_t>> images;
  int32_t next_ = 1;
};

void ReadMetadataImage(const uint8_t* data, size_t size) {
  RzvMetadataReader in(std::span<const uint8_t>(data, size));
  RzvBaseFieldManager fields;
  fields.ReadFieldDefs(in);
  RzvIndexDefs indexes;
  indexes.Read(in);
  const int32_t count = in.ReadLE<int32_t>();
  if (count < 0 || static_cast<size_t>(count) > in.Remaining() / 20) return;
  for (int32_t i = 0; i < count; ++i) RzvConstraintDef::Read(in);
  in.ReadLE<int32_t>();
  in.ReadLE<int32_t>();
  // The most-updated image of the same fields, as the table data reads it.
  fields.ReadAutoincValues(in);
  in.ReadLE<int32_t>();
  in.ReadLE<int32_t>();
}

void ReadCompressedMetadata(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const int32_t logical = LoadLE<int32_t>(data);
  // The internal file accepts any logical size its header claims; the cap
  // keeps the fuzzer's memory bounded.
  if (logical <= 0 || logical > (1 << 20)) return;
  std::vector<uint8_t> content;
  size_t out_size = static_cast<size_t>(logical);
  if (!DecompressBuffer(kRzvCompressionZlib, data + 4, size - 4, &out_size, &content) ||
      out_size != static_cast<size_t>(logical)) {
    return;
  }
  ReadMetadataImage(content.data(), content.size());
}

void WalkRecordPages(const uint8_t* data, size_t size) {
  RzvFieldDefs fields;
  fields.Add(RzvFieldDef("S", RzvDeclaredType::kString, 20));
  fields.Add(RzvFieldDef("N", RzvDeclaredType::kInteger));
  FuzzPageManager m;
  const int32_t data_size = kPageSize - kPageHeaderSize;
  const size_t counts = size < kMaxPages ? size : kMaxPages;
  const uint8_t* body = data + counts;
  const size_t body_size = size - counts;
  RzvDiskRecordManager records(m, fields, kTableId, data_size);
  records.PageIndex().Create(kSession);
  int64_t total = 0;
  for (size_t p = 0; p < counts && p * data_size < body_size + data_size; ++p) {
    RzvPage* page = m.AddPage(kSession, RzvPageType::kTableRecord);
    page->Header().SetOwnerTableId(data[p] & 0x80 ? kTableId + 1 : kTableId);
    std::memset(page->Data(), 0, static_cast<size_t>(data_size));
    const size_t at = p * static_cast<size_t>(data_size);
    if (at < body_size) {
      std::memcpy(page->Data(), body + at,
                  std::min(static_cast<size_t>(data_size), body_size - at));
    }
    const int32_t amount = 1 + (data[p] & 0x7F) % records.RecordsPerPage();
    records.PageIndex().AddToPage(kSession, amount, page->PageNo());
    total += amount;
    m.PutPage(page);
  }
  records.SetRecordCount(total);
  std::vector<uint8_t> buffer(static_cast<size_t>(fields.WorkingRecordSize()));
  for (RzvGetRecordMode mode : {grmNext, grmPrior}) {
    RzvGetRecordRequest request;
    request.Mode = mode;
    (mode == grmNext ? request.BeforeFirst : request.AfterLast) = true;
    request.Buffer = buffer.data();
    for (int steps = 0; steps < 4000; ++steps) {
      records.GetRecord(kSession, request);
      if (request.Result != grOK) break;
      try {
        records.RecNoOfRecord(kSession, request.RecordID);
      } catch (const RzvException&) {
      }
    }
  }
  for (int64_t n = 1; n <= total && n < 64; n += 7) {
    try {
      const RzvRecordID id = records.RecordAtRecNo(kSession, n);
      if (records.ReadRecord(kSession, id, buffer.data())) {
        NormalizeRecord(fields, buffer.data());
        records.Update(kSession, buffer.data(), id);
        records.Delete(kSession, id);
      }
    } catch (const RzvException&) {
    }
  }
  InitWorkingRecord(fields, buffer.data(), false);
  records.Insert(kSession, buffer.data());
  records.MaxPosition(kSession);
  records.PageIndex().CheckIntegrity(kSession);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  try {
    if (data[0] % 4 == 0) {
      ReadMetadataImage(data + 1, size - 1);
    } else if (data[0] % 4 == 2) {
      ReadCompressedMetadata(data + 1, size - 1);
    } else {
      WalkRecordPages(data + 1, size - 1);
    }
  } catch (const RzvException&) {
  }
  return 0;
}
