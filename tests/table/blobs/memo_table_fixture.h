// Test helpers for BLOB fields: a table N INTEGER, MEMO (with the given
// compression), NOTE (uncompressed), values written and read through BLOB
// streams, and counts of the BLOB pages in use.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/file/page_header.h"
#include "engine/storage/pages/page_pin.h"
#include "engine/table/blobs/local_blob_stream.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/database_checker.h"
#include "engine/table/table_data/disk_table_data.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {

using Bytes = std::vector<uint8_t>;

// N is field 0, MEMO field 1 with the given settings and NOTE field 2 with none set, matching
// kMemo and kNote in the tests.
inline RzvFieldDefs MemoFields(uint8_t alg, uint8_t mode, int32_t block_size = 102400) {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("N", RzvDeclaredType::kInteger));
  RzvFieldDef memo("MEMO", RzvDeclaredType::kMemo);
  memo.SetBlobCompressionAlgorithm(alg);
  memo.SetBlobCompressionMode(mode);
  memo.SetBlobBlockSize(block_size);
  defs.Add(memo);
  defs.Add(RzvFieldDef("NOTE", RzvDeclaredType::kBlob));
  return defs;
}

// Text-like bytes (compressible) or noise.
inline Bytes Payload(size_t n, uint32_t seed, bool text = true) {
  // A seeded mt19937 makes the same n and seed give the same bytes, so tests rebuild expected
  // values instead of storing them.
  std::mt19937 rng(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    // Text draws from 14 characters, while noise takes the low byte of each draw.
    out[i] =
        text ? static_cast<uint8_t>("abcdefgh ijkl\n"[rng() % 14]) : static_cast<uint8_t>(rng());
  }
  return out;
}

// Writes value into the record buffer's field through a stream and closes it; an empty value
// writes nothing. The record must still be posted for the value to reach disk.
inline void WriteMemo(RzvDiskTableData& table, int32_t session, uint8_t* record, int field,
                      const Bytes& value, RzvBlobStreamMode mode = RzvBlobStreamMode::kWrite) {
  auto stream = table.Blobs().OpenBlobStream(session, record, field, mode);
  // Pieces of 64 KiB, as a dataset copies.
  for (size_t done = 0; done < value.size();) {
    // Example: 150000 bytes go as 65536, 65536 and 18928.
    const size_t n = std::min<size_t>(65536, value.size() - done);
    stream->Write(value.data() + done, static_cast<int64_t>(n));
    done += n;
  }
  table.Blobs().CloseBlobStream(*stream);
}

// Reads the whole value in one call; for an empty value Read is skipped and no bytes are returned.
inline Bytes ReadMemo(RzvDiskTableData& table, int32_t session, uint8_t* record, int field) {
  auto stream = table.Blobs().OpenBlobStream(session, record, field, RzvBlobStreamMode::kRead);
  Bytes out(static_cast<size_t>(stream->Size()));
  if (!out.empty()) {
    EXPECT_EQ(stream->Read(out.data(), static_cast<int64_t>(out.size())),
              static_cast<int64_t>(out.size()));
  }
  return out;
}

// Reads the committed record first, so the result is what is stored, not any unposted buffer.
inline Bytes StoredMemo(RzvDiskTableData& table, int32_t session, const RzvRecordID& id,
                        int field) {
  Bytes record(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  EXPECT_TRUE(table.ReadRecord(session, id, record.data()));
  return ReadMemo(table, session, record.data(), field);
}

// Sizes the buffer for the working record, initialises it and sets N to n.
inline Bytes NewRecord(const RzvFieldDefs& fields, int32_t n) {
  Bytes record(static_cast<size_t>(fields.WorkingRecordSize()));
  InitWorkingRecord(fields, record.data(), false);
  WriteFieldValue(fields, 0, &n, record.data());
  return record;
}

// Committed pages of type 11 that the free-space maps hold as used.
inline int CountBlobPages(RzvDiskPageManager& manager, int32_t session) {
  int n = 0;
  // The scan starts at page 1 and skips system pages and pages the free-space map holds as free.
  // Each remaining page is pinned to read its type.
  for (int32_t no = 1; no < manager.GetTotalPageCount(); ++no) {
    if (manager.IsSystemPage(no) || !manager.FreeSpace()->IsPageUsed(no)) continue;
    RzvPagePin pin(manager, manager.GetPage(session, no, false, kAnyPageType));
    if (pin->Header().PageType() == static_cast<uint16_t>(RzvPageType::kTableBlob)) ++n;
  }
  return n;
}

// Opens the system files and joins the checker's findings one per line; an empty string means
// there were none.
inline std::string CheckFindings(RzvDiskPageManager& manager) {
  RzvDatabaseSystemFiles files(manager);
  files.Open();
  std::string out;
  for (const std::string& f : RzvCheckDatabase(manager, files)) out += f + "\n";
  return out;
}

}  // namespace rzv::testing
