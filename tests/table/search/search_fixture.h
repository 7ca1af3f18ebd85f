// Test helpers for the search machinery: a disk table of log-like records
// with indexes of every kind a search meets (case-insensitive and truncated
// text, descending, two columns, unique), filled with random values that
// collide, differ only in case, share 20-character prefixes and are NULL,
// and the brute-force view of it (every record with its RecordID).
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {

// CAT STRING(25), N INTEGER, CODE STRING(8), ID AUTOINC.
constexpr int kCat = 0;
constexpr int kN = 1;
constexpr int kCode = 2;
constexpr int kId = 3;

inline RzvFieldDefs SearchFields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("CAT", RzvDeclaredType::kString, 25));
  defs.Add(RzvFieldDef("N", RzvDeclaredType::kInteger));
  defs.Add(RzvFieldDef("CODE", RzvDeclaredType::kString, 8));
  defs.Add(RzvFieldDef("ID", RzvDeclaredType::kAutoinc));
  return defs;
}

// ByCat: CAT case-insensitive (indexed at 20 of 25 characters); ByCatN: CAT
// case-insensitive, N descending; ByCode: CODE case-sensitive; ByN: N
// descending; ById: ID, unique.
inline RzvIndexDefs SearchIndexes() {
  RzvIndexDefs defs;
  auto add = [&](const char* name, std::vector<std::pair<const char*, std::pair<bool, bool>>> cols,
                 bool unique = false) {
    RzvIndexDef def;
    def.SetName(name);
    def.SetUnique(unique);
    for (auto& [field, flags] : cols) def.AddColumn(field, flags.first, flags.second);
    defs.Add(def);
  };
  add("ByCat", {{"CAT", {false, true}}});
  add("ByCatN", {{"CAT", {false, true}}, {"N", {true, false}}});
  add("ByCode", {{"CODE", {false, false}}});
  add("ByN", {{"N", {true, false}}});
  add("ById", {{"ID", {false, false}}}, true);
  return defs;
}

// Category texts: case variants, two 22-character texts sharing their first
// 20 characters, and NULL (the empty text).
inline const std::vector<std::string>& SearchCategories() {
  static const std::vector<std::string> cats = {"Work",
                                                "work",
                                                "WORK",
                                                "Wood",
                                                "Home",
                                                "home",
                                                "Garden",
                                                "abcdefghijklmnopqrstuv",
                                                "abcdefghijklmnopqrstAB",
                                                "abcdefghijklmnopqrst",
                                                "",
                                                "Zoo"};
  return cats;
}

inline const std::vector<std::string>& SearchCodes() {
  static const std::vector<std::string> codes = {"a1", "A1", "b2", "B2", "c", "", "zz"};
  return codes;
}

class SearchTable {
 public:
  static constexpr int32_t kSession = TableDatabase::kSession;

  SearchTable() {
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "Log", SearchFields(),
                                  SearchIndexes(), 4);
    table_ = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(), "Log");
    table_->Open(kSession);
  }

  RzvDiskTableData& Table() { return *table_; }
  TableDatabase& Database() { return db_; }
  const RzvFieldDefs& Fields() { return table_->Fields(); }

  // A record with the next ID; n_null leaves N NULL, an empty text leaves its field NULL.
  std::vector<uint8_t> Row(const std::string& cat, int32_t n, const std::string& code,
                           bool n_null = false) {
    std::vector<uint8_t> r(static_cast<size_t>(Fields().WorkingRecordSize()));
    InitWorkingRecord(Fields(), r.data(), false);
    WriteFieldValue(Fields(), kCat, cat.c_str(), r.data());
    WriteFieldValue(Fields(), kN, n_null ? nullptr : &n, r.data());
    WriteFieldValue(Fields(), kCode, code.c_str(), r.data());
    const int32_t id = ++next_id_;
    WriteFieldValue(Fields(), kId, &id, r.data());
    return r;
  }

  RzvRecordID Insert(const std::vector<uint8_t>& row) {
    return table_->InsertRecord(kSession, row.data());
  }

  // count random records in one transaction.
  void FillRandom(std::mt19937& rng, int count, int n_range = 40) {
    table_->StartTransaction();
    for (int i = 0; i < count; ++i) {
      const auto& cats = SearchCategories();
      const auto& codes = SearchCodes();
      Insert(Row(cats[rng() % cats.size()], static_cast<int32_t>(rng() % n_range) - 5,
                 codes[rng() % codes.size()], rng() % 10 == 0));
    }
    table_->CommitTransaction(kSession);
  }

  // Every record with its RecordID, in physical order.
  std::vector<std::pair<RzvRecordID, std::vector<uint8_t>>> All() {
    std::vector<std::pair<RzvRecordID, std::vector<uint8_t>>> out;
    table_->ForEachRecord(kSession, [&](const RzvRecordID& id, const uint8_t* record) {
      out.emplace_back(id, std::vector<uint8_t>(record, record + Fields().WorkingRecordSize()));
    });
    return out;
  }

 private:
  TableDatabase db_;
  std::unique_ptr<RzvDiskTableData> table_;
  int32_t next_id_ = 0;
};

}  // namespace rzv::testing
