// Test helpers for B-tree indexes: a record source over records kept in a
// map, record building for simple field lists, and a database file created
// for the test with a chosen page size.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/btree/index_record_source.h"
#include "engine/table/records/field_def.h"
#include "engine/table/records/record_buffer.h"
#include "storage/db_test_files.h"

namespace rzv::testing {

class MapRecordSource : public RzvIndexRecordSource {
 public:
  bool ReadRecord(int32_t, const RzvRecordID& id, uint8_t* record) override {
    ++reads;
    auto it = records.find(id);
    if (it == records.end()) return false;
    std::copy(it->second.begin(), it->second.end(), record);
    return true;
  }
  void ForEachRecord(
      int32_t, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) override {
    for (const auto& [id, record] : records) visit(id, record.data());
  }

  std::map<RzvRecordID, std::vector<uint8_t>> records;
  int64_t reads = 0;
};

// A field list F0, F1, ... of the given declared types and sizes.
inline RzvFieldDefs MakeFields(std::initializer_list<std::pair<RzvDeclaredType, int32_t>> types) {
  RzvFieldDefs defs;
  int n = 0;
  for (auto [type, size] : types) defs.Add(RzvFieldDef("F" + std::to_string(n++), type, size));
  return defs;
}

// Builds working records field by field; a null pointer leaves a field NULL.
class RecordBuilder {
 public:
  explicit RecordBuilder(const RzvFieldDefs& defs)
      : defs_(defs), record_(static_cast<size_t>(defs.WorkingRecordSize())) {
    InitWorkingRecord(defs_, record_.data(), false);
  }
  RecordBuilder& Text(int field, const char* text) {
    WriteFieldValue(defs_, field, text, record_.data());
    return *this;
  }
  RecordBuilder& Int(int field, int32_t v) {
    WriteFieldValue(defs_, field, &v, record_.data());
    return *this;
  }
  RecordBuilder& Null(int field) {
    WriteFieldValue(defs_, field, nullptr, record_.data());
    return *this;
  }
  std::vector<uint8_t> Build() const { return record_; }

 private:
  const RzvFieldDefs& defs_;
  std::vector<uint8_t> record_;
};

// A fresh unencrypted database file in a scratch folder, open in one
// manager; Reopen commits nothing and opens the file again.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(int32_t page_size = 4096) : path_(dir_.File("index.rzv")) {
    RzvDiskPageManager creator;
    creator.CreateDatabaseFile(path_, RzvPassword{}, 8, page_size);
    creator.CloseDatabaseFile();
    Open();
  }
  RzvDiskPageManager& Manager() { return *manager_; }
  const std::string& Path() const { return path_; }
  void Commit() { manager_->ApplyChanges(kSession); }
  void Reopen() {
    manager_->CloseDatabaseFile();
    Open();
  }

  static constexpr int32_t kSession = 0;

 private:
  void Open() {
    manager_ = std::make_unique<RzvDiskPageManager>();
    bool multi_user = false, needs_repair = false, read_only = false;
    manager_->OpenDatabaseFile(path_, RzvPassword{}, multi_user, false, needs_repair, read_only);
  }

  ScratchDir dir_;
  std::string path_;
  std::unique_ptr<RzvDiskPageManager> manager_;
};

}  // namespace rzv::testing
