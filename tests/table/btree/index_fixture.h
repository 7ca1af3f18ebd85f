// One record index over a MapRecordSource in a scratch database, with the
// reference operations the index tests share.
#pragma once

#include <memory>
#include <vector>

#include "engine/table/btree/btree_record_index.h"
#include "table/btree/btree_test_support.h"

namespace rzv::testing {

// Maps n to page 10 + n / 1000 and slot n % 1000: Rid(2) is {10, 2}, Rid(1234) is {11, 234};
// distinct for n from 0.
inline RzvRecordID Rid(int n) {
  return {10 + n / 1000, static_cast<uint16_t>(n % 1000)};
}

class IndexFixture {
 public:
  IndexFixture(RzvFieldDefs fields, const RzvIndexDef& def, int32_t page_size = 4096)
      : db(page_size), fields_(std::move(fields)), def_(def) {
    index = std::make_unique<RzvBTreeRecordIndex>(db.Manager(), source, fields_, def_);
    // The index starts created and empty, so tests insert or rebuild from there.
    index->CreateIndex(kS);
  }

  const RzvFieldDefs& Fields() const { return fields_; }
  RecordBuilder Record() const { return RecordBuilder(fields_); }

  void Insert(const RzvRecordID& id, const std::vector<uint8_t>& record) {
    // The source is filled before the key goes in, so any read of the record by id during the
    // insert finds it.
    source.records[id] = record;
    index->InsertKey(kS, record.data(), id);
  }
  void Delete(const RzvRecordID& id) {
    // The key is built from the stored record before it is erased; at() throws for an id never
    // inserted.
    index->DeleteKey(kS, source.records.at(id).data(), id);
    source.records.erase(id);
  }

  // Every RecordID in index order, walking forwards from before-first.
  std::vector<RzvRecordID> Forward() {
    std::vector<RzvRecordID> out;
    RzvGetRecordRequest r;
    // The walk stops at the first result other than grOK, and reuses the fixture's position cache.
    r.Mode = grmNext;
    r.BeforeFirst = true;
    for (;;) {
      index->GetRecordAt(kS, r, cache);
      if (r.Result != grOK) break;
      out.push_back(r.RecordID);
    }
    return out;
  }
  std::vector<RzvRecordID> Backward() {
    std::vector<RzvRecordID> out;
    RzvGetRecordRequest r;
    r.Mode = grmPrior;
    r.AfterLast = true;
    for (;;) {
      index->GetRecordAt(kS, r, cache);
      if (r.Result != grOK) break;
      out.push_back(r.RecordID);
    }
    return out;
  }

  // Reopens the file and the index over it (after a commit).
  void Reopen() {
    // The definition is taken from the index rather than def_, so what the index changed in it
    // since construction is kept.
    RzvIndexDef def = index->Def();
    // The index goes first because Reopen replaces the manager it was built on.
    index.reset();
    db.Reopen();
    index = std::make_unique<RzvBTreeRecordIndex>(db.Manager(), source, fields_, def);
  }

  static constexpr int32_t kS = ScratchDatabase::kSession;
  ScratchDatabase db;
  MapRecordSource source;
  RzvIndexPositionCache cache;
  std::unique_ptr<RzvBTreeRecordIndex> index;

 private:
  RzvFieldDefs fields_;
  RzvIndexDef def_;
};

// Every index is named "IX" with ObjectID 7; the refusal messages in the tests name 'IX'.
inline RzvIndexDef MakeIndex(std::initializer_list<RzvIndexColumn> columns, bool unique = false) {
  RzvIndexDef def;
  def.SetName("IX");
  def.SetObjectID(7);
  def.SetUnique(unique);
  for (const RzvIndexColumn& c : columns) {
    def.AddColumn(c.FieldName, c.Descending, c.CaseInsensitive, c.MaxIndexedSize);
  }
  return def;
}

}  // namespace rzv::testing
