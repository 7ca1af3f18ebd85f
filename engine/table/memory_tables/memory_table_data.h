// RzvMemoryTableData: a table of the process-wide "MEMORY" database: its
// records in an RzvMemoryRecordManager, its index pages in an
// RzvMemoryPageManager, its BLOB values as memory blocks of an
// RzvMemoryBlobStore. It supports every record operation.
//
// BLOB slot of the working record (10 bytes): uint32 block handle (0 =
// none), then 6 bytes left zero. A value written into a working record is a
// pending block until the record is posted; a posted record owns its blocks
// (a record inserted with another record's handle gets a copy), and a block
// is freed when its record is deleted, when an update replaces it, when the
// table is emptied or deleted, or when the working record is released.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/table/memory_tables/memory_blob_store.h"
#include "engine/table/memory_tables/memory_page_manager.h"
#include "engine/table/memory_tables/memory_record_manager.h"
#include "engine/table/memory_tables/volatile_table_data.h"

namespace rzv {

class RzvMemoryTableData : public RzvVolatileTableData {
 public:
  // A table data not created yet (IsOpen false): CreateTable makes it.
  RzvMemoryTableData(std::string_view name, ObjectIdSource ids);
  void CreateTable(int32_t session, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                   const std::vector<RzvConstraintDef>& constraints = {});
  // A new table with fresh ObjectIDs from ids.
  static std::unique_ptr<RzvMemoryTableData> Create(
      int32_t session, std::string_view name, const RzvFieldDefs& fields,
      const RzvIndexDefs& indexes, ObjectIdSource ids,
      const std::vector<RzvConstraintDef>& constraints = {});
  ~RzvMemoryTableData() override;

  RzvTableKind Kind() const override { return RzvTableKind::kMemory; }
  RzvMemoryRecordManager& Records();
  RzvMemoryPageManager& Pages() { return *memory_pages_; }
  const RzvMemoryBlobStore& Blobs() const { return blobs_; }

  RzvMemoryBlobImage ReadBlobImage(const uint8_t* record, int field_no) override;
  void WriteBlobImage(uint8_t* record, int field_no, const RzvMemoryBlobImage& image) override;
  void ReleaseRecordBlobs(uint8_t* record) override;

 protected:
  void UndoInsert(int32_t session, const RzvRecordID& id) override;
  void BlobsBeforeStore(uint8_t* record, const uint8_t* old_record) override;
  void BlobsStoreFailed(const uint8_t* record, const uint8_t* old_record) override;
  void BlobsAfterStore(const uint8_t* record, const uint8_t* old_record) override;
  void BlobsAfterDelete(const uint8_t* record) override;
  void ClearBlobs(int32_t session) override;

 private:
  uint32_t HandleOf(const uint8_t* record, int field_no) const;
  void SetHandle(uint8_t* record, int field_no, uint32_t handle) const;
  // The BLOB fields of the table.
  std::vector<int> BlobFields() const;

  RzvMemoryPageManager* memory_pages_;
  RzvMemoryRecordManager* memory_records_ = nullptr;
  RzvMemoryBlobStore blobs_;
  // What the last BlobsBeforeStore did, for BlobsStoreFailed.
  std::vector<uint32_t> adopted_, copied_;
};

}  // namespace rzv
