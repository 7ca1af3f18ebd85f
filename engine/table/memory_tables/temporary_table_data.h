// RzvTemporaryTableData: a table of the process-wide "TEMP" database:
// scratch and result data that accepts inserts only. Records go to an
// RzvTemporaryRecordManager and index pages to an RzvTemporaryPageManager,
// both of which move to temporary files once their tenth of the budget is
// spent; BLOB values are appended to one BLOB stream per table.
//
// BLOB stream (an RzvTemporaryStream: memory first, a temporary file past
// 1 MiB unless temporary files are disabled), entries back to back, never
// removed or reused:
//   +0   int32  BlockCount of the compressed value image
//   +4   int64  StreamSize: length of the value
//   +12  int64  image length n
//   +20  n bytes: the compressed-stream image
// The working record's BLOB slot holds the entry's offset in its first 8
// bytes (int64); the field is NULL for an empty value.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/streams/temporary_stream.h"
#include "engine/table/memory_tables/temporary_page_manager.h"
#include "engine/table/memory_tables/temporary_record_manager.h"
#include "engine/table/memory_tables/volatile_table_data.h"

namespace rzv {

class RzvTemporaryTableData : public RzvVolatileTableData {
 public:
  static constexpr int32_t kBlobEntryHeaderSize = 20;

  // A table data not created yet (IsOpen false): CreateTable makes it.
  RzvTemporaryTableData(std::string_view name, ObjectIdSource ids, int64_t budget,
                        bool disable_temp_files);
  void CreateTable(int32_t session, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                   const std::vector<RzvConstraintDef>& constraints = {});
  // New budget and flag for a table not created yet (ignored once it is).
  void Reconfigure(int64_t budget, bool disable_temp_files);

  // budget: the available memory the spill limits derive from (bytes);
  // disable_temp_files keeps everything in memory.
  static std::unique_ptr<RzvTemporaryTableData> Create(
      int32_t session, std::string_view name, const RzvFieldDefs& fields,
      const RzvIndexDefs& indexes, ObjectIdSource ids, int64_t budget,
      bool disable_temp_files = false, const std::vector<RzvConstraintDef>& constraints = {});
  ~RzvTemporaryTableData() override;

  RzvTableKind Kind() const override { return RzvTableKind::kTemporary; }
  RzvTemporaryRecordManager& Records();
  RzvTemporaryPageManager& Pages() { return *temporary_pages_; }
  // Bytes of the BLOB stream (0 without BLOB fields).
  int64_t BlobStreamSize() const;

  RzvMemoryBlobImage ReadBlobImage(const uint8_t* record, int field_no) override;
  void WriteBlobImage(uint8_t* record, int field_no, const RzvMemoryBlobImage& image) override;

 protected:
  // "Temporary table '%s' accepts inserts only".
  void CheckUpdatable() const override;
  void UndoInsert(int32_t session, const RzvRecordID& id) override;

 private:
  RzvTemporaryPageManager* temporary_pages_;
  RzvTemporaryRecordManager* temporary_records_ = nullptr;
  int64_t budget_;
  bool disable_temp_files_;
  std::unique_ptr<RzvTemporaryStream> blob_stream_;
};

}  // namespace rzv
