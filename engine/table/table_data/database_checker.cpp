/*
 * Walks every page structure of a database and collects findings as text, without stopping at the
 * first error. The checker first claims the free-space map pages, the system directory, the
 * sessions file and the table list. It then claims, for each listed table, the metadata, the
 * most-updated file, the lock file, the record page index and record pages, the BLOB pages and
 * each index tree, checking their counts against one another. Every claim goes through Own, which
 * remembers one owner per page in owners_. At the end, any page the free-space map marks used that
 * no structure claimed is reported. Exceptions are caught per structure, so one damaged table or
 * index does not hide the rest.
 */
#include "engine/table/table_data/database_checker.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/internal_db_direct_access_file.h"
#include "engine/storage/pages/page_pin.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"

namespace rzv {

namespace {

// All reads and opens run under the system session.
constexpr int32_t kSession = kSystemSessionId;

class Checker {
 public:
  Checker(RzvDiskPageManager& page_manager, RzvDatabaseSystemFiles& system_files)
      : page_manager_(page_manager), system_files_(system_files) {}

  std::vector<std::string> Run() {
    const int32_t total = page_manager_.GetTotalPageCount();
    for (int32_t no = 0; no < total; ++no) {
      if (page_manager_.IsSystemPage(no)) Own(no, "the free-space maps");
    }
    // The system directory's chain starts at page 2.
    OwnChain(2, "the system directory");
    for (int32_t no : system_files_.SessionsFile().Pages()) Own(no, "the sessions file");
    OwnChain(system_files_.TableList().StartPageNo(), "the table list");
    try {
      // A failed reload is reported, and the check goes on with the entries the table list then
      // holds.
      system_files_.TableList().Reload(kSession);
    } catch (const RzvException& e) {
      Report(std::string("Table list: ") + e.what());
    }
    // A copy: opening a table rereads the list.
    const std::vector<RzvTableListEntry> entries = system_files_.TableList().Entries();
    for (const RzvTableListEntry& entry : entries) CheckTable(entry);
    for (int32_t no = 0; no < total; ++no) {
      // This sweep must run after every structure has been claimed. Any used page still without an
      // owner belongs to nothing.
      if (page_manager_.FreeSpace()->IsPageUsed(no) && !owners_.count(no)) {
        Report(Text("Page %d is in use but belongs to no structure", no));
      }
    }
    // The findings are moved out, leaving this temporary Checker empty.
    return std::move(findings_);
  }

 private:
  template <typename... Args>
  static std::string Text(const char* format, Args... args) {
    // Findings longer than 511 characters are truncated by snprintf.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
  }

  void Report(std::string finding) { findings_.push_back(std::move(finding)); }

  void Own(int32_t page_no, const std::string& owner) {
    // The first claimant keeps the page. A second claim is reported with both owners' names and is
    // not checked against the free-space map again.
    auto [it, inserted] = owners_.emplace(page_no, owner);
    if (!inserted) {
      Report("Page " + std::to_string(page_no) + " belongs to " + it->second + " and to " + owner);
      return;
    }
    // A page that a structure uses but the free-space map marks free is reported when it is first
    // claimed.
    if (!page_manager_.FreeSpace()->IsPageUsed(page_no)) {
      Report("Page " + std::to_string(page_no) + " of " + owner + " is marked free");
    }
  }

  // A transacted internal file: its pages linked through NextPageNo.
  void OwnChain(int32_t start, const std::string& owner) {
    std::unordered_set<int32_t> seen;
    // A negative page number ends the chain. A negative start means the file has no pages.
    for (int32_t no = start; no >= 0;) {
      // The set of visited pages stops a cyclic chain after one report.
      if (!seen.insert(no).second) {
        Report("Page " + std::to_string(no) + " of " + owner + " links back into its own chain");
        return;
      }
      Own(no, owner);
      try {
        // The pin releases the page when it leaves scope. If a page cannot be read, the rest of
        // its chain goes unclaimed, and those pages later show up as in use but belonging to no
        // structure.
        RzvPagePin pin(page_manager_, page_manager_.GetPage(kSession, no, false, kAnyPageType));
        no = pin->Header().NextPageNo();
      } catch (const RzvException& e) {
        Report(owner + ": " + e.what());
        return;
      }
    }
  }

  void CheckTable(const RzvTableListEntry& entry) {
    const std::string table = "table '" + entry.name + "'";
    const std::string prefix = "Table '" + entry.name + "': ";
    OwnChain(entry.metadata_page_no, "the metadata of " + table);
    OwnChain(entry.most_updated_page_no, "the most-updated file of " + table);
    try {
      // The lock file is opened from its start page. A failure is reported under the table's
      // prefix, and the checks go on.
      RzvInternalDBDirectAccessFile locks(page_manager_, page_manager_.PageSize(),
                                          RzvPageType::kTableLocks);
      locks.Open(entry.lock_file_page_no);
      for (int32_t no : locks.Pages()) Own(no, "the lock file of " + table);
    } catch (const RzvException& e) {
      Report(prefix + e.what());
    }
    // If the table cannot be opened, its records, BLOBs and indexes are not checked, but the pages
    // claimed above stay claimed.
    RzvDiskTableData data(page_manager_, system_files_.TableList(), entry.name);
    try {
      data.Open(kSession);
    } catch (const RzvException& e) {
      Report(prefix + "cannot be opened: " + e.what());
      return;
    }
    CheckRecords(data, prefix, table);
    CheckBlobs(data, prefix, table);
    for (int i = 0; i < data.IndexCount(); ++i) {
      RzvBTreeRecordIndex& index = data.Index(i);
      const std::string name = "index '" + index.Def().Name() + "' of " + table;
      try {
        std::vector<int32_t> pages;
        index.Tree().CollectPages(kSession, pages);
        for (int32_t no : pages) Own(no, name);
        index.CheckIntegrity(kSession);
        // Every index must hold exactly one entry per record of the table.
        const int64_t entries = index.RecordCount(kSession);
        if (entries != data.RecordCount()) {
          Report(prefix + Text("index '%s' holds %" PRId64 " entries, RecordCount is %" PRId64,
                               index.Def().Name().c_str(), entries, data.RecordCount()));
        }
      } catch (const RzvException& e) {
        Report(prefix + "index '" + index.Def().Name() + "': " + e.what());
      }
    }
  }

  void CheckRecords(RzvDiskTableData& data, const std::string& prefix, const std::string& table) {
    RzvDiskRecordManager& records = data.Records();
    RzvBTreePageIndex& pages = records.PageIndex();
    int64_t listed = 0, used = 0;
    try {
      std::vector<int32_t> index_pages;
      pages.Tree().CollectPages(kSession, index_pages);
      for (int32_t no : index_pages) Own(no, "the record page index of " + table);
      pages.CheckIntegrity(kSession);
      // Each entry of the record page index gives a record page and the number of records it says
      // that page holds.
      for (bool ok = pages.First(kSession); ok; ok = pages.Next(kSession)) {
        const int32_t no = pages.CurrentPageNo(kSession);
        const int32_t value = pages.ValueOf(kSession);
        listed += value;
        Own(no, "the records of " + table);
        // GetRecordPage returns null for a page that is not a record page of this table.
        RzvPage* page = nullptr;
        try {
          page = records.GetRecordPage(kSession, no);
        } catch (const RzvException& e) {
          Report(prefix + e.what());
          continue;
        }
        if (!page) {
          Report(prefix +
                 Text("page %d of the record page index is not a record page of the table", no));
          continue;
        }
        const int32_t slots = records.UsedSlots(page);
        // The page is released as soon as its slots are counted, before any finding is written.
        page_manager_.PutPage(page);
        used += slots;
        if (slots != value) {
          Report(prefix + Text("record page %d holds %d records, the record page index says %d", no,
                               slots, value));
        }
      }
    } catch (const RzvException& e) {
      Report(prefix + "record page index: " + e.what());
      return;
    }
    // The three counts must agree. With RecordCount 10, 10 records on the pages and an index sum
    // of 9, one finding names all three numbers.
    if (used != data.RecordCount() || listed != data.RecordCount()) {
      Report(prefix + Text("RecordCount is %" PRId64 ", the record pages hold %" PRId64
                           ", the record page index sums to %" PRId64,
                           data.RecordCount(), used, listed));
    }
  }

  // Every shared page listed in the BLOB page index, every BLOB reference of
  // every record (its pages exist, are BLOB pages of the table, are reached
  // once, and its stored size agrees with its page list), and every entry of
  // a shared page referred to by exactly one record.
  void CheckBlobs(RzvDiskTableData& data, const std::string& prefix, const std::string& table) {
    const RzvFieldDefs& fields = data.Fields();
    RzvDiskBlobManager& blobs = data.Blobs();
    // Shared page -> BlobID -> number of references.
    std::map<int32_t, std::map<int16_t, int>> shared;
    // With no BLOB page index root, shared stays empty, and every shared reference found later is
    // reported as unlisted.
    if (blobs.IndexRoot() > 0) {
      RzvBTreePageIndex& index = blobs.PageIndex();
      try {
        std::vector<int32_t> index_pages;
        index.Tree().CollectPages(kSession, index_pages);
        for (int32_t no : index_pages) Own(no, "the BLOB page index of " + table);
        index.CheckIntegrity(kSession);
        for (bool ok = index.First(kSession); ok; ok = index.Next(kSession)) {
          const int32_t no = index.CurrentPageNo(kSession);
          const int32_t value = index.ValueOf(kSession);
          Own(no, "the shared BLOB pages of " + table);
          // The page's map is created before the page is read. A reference to a listed page that
          // cannot be read is therefore reported as a missing BlobID, not as an unlisted page.
          std::map<int16_t, int>& ids = shared[no];
          try {
            int32_t used = 0;
            for (const RzvSharedBlobEntry& e : blobs.ReadSharedPage(kSession, no, &used)) {
              // Each entry starts with zero references; the pass over the records below counts
              // them.
              ids[e.header.blob_id] = 0;
            }
            if (used != value) {
              Report(prefix + Text("shared BLOB page %d uses %d bytes, the BLOB page index says %d",
                                   no, used, value));
            }
          } catch (const RzvException& e) {
            Report(prefix + e.what());
          }
        }
      } catch (const RzvException& e) {
        Report(prefix + "BLOB page index: " + e.what());
      }
    }
    try {
      data.ForEachRecord(kSession, [&](const RzvRecordID& id, const uint8_t* record) {
        for (int f = 0; f < fields.Count(); ++f) {
          // Only non-NULL fields with BLOB storage carry a reference to check.
          if (!IsBlobStorageType(fields.Item(f).StorageType()) || IsNullBitSet(record, f)) continue;
          const RzvBlobReference ref = blobs.SlotReference(record, f);
          const std::string where =
              prefix + Text("record (%d,%d) field '%s': ", id.PageNo, static_cast<int>(id.SlotNo),
                            fields.Item(f).Name().c_str());
          if (!IsStoredBlobReference(ref)) {
            Report(where + "not NULL but without a stored value");
            continue;
          }
          try {
            // A large value owns its data pages and list pages outright and takes no part in the
            // reference counts of shared pages.
            if (blobs.IsLargeReference(kSession, ref)) {
              const RzvLargeBlobLayout layout = blobs.ReadLargeLayout(kSession, ref.PageNo);
              const std::string owner = Text("the BLOB value of record (%d,%d) of ", id.PageNo,
                                             static_cast<int>(id.SlotNo)) +
                                        table;
              for (int32_t no : layout.data_pages) Own(no, owner);
              for (int32_t no : layout.list_pages) {
                // A list page equal to the last data page is not claimed again, because it was
                // already claimed among the data pages.
                if (no != layout.data_pages.back()) Own(no, owner);
              }
              continue;
            }
            auto page = shared.find(ref.PageNo);
            if (page == shared.end()) {
              Report(where + Text("refers to page %d, which the BLOB page index does not list",
                                  ref.PageNo));
              continue;
            }
            auto entry = page->second.find(ref.BlobID);
            if (entry == page->second.end()) {
              Report(where + Text("BlobID %d is not in shared BLOB page %d",
                                  static_cast<int>(ref.BlobID), ref.PageNo));
            } else if (++entry->second == 2) {
              Report(where + Text("BlobID %d of shared BLOB page %d is referred to twice",
                                  static_cast<int>(ref.BlobID), ref.PageNo));
            }
          } catch (const RzvException& e) {
            Report(where + e.what());
          }
        }
      });
    } catch (const RzvException& e) {
      Report(prefix + "records: " + e.what());
    }
    for (const auto& [no, ids] : shared) {
      for (const auto& [blob_id, references] : ids) {
        // An entry still at zero after every record has been visited belongs to no record.
        if (references == 0) {
          Report(prefix + Text("BlobID %d of shared BLOB page %d belongs to no record",
                               static_cast<int>(blob_id), no));
        }
      }
    }
  }

  RzvDiskPageManager& page_manager_;
  RzvDatabaseSystemFiles& system_files_;
  // Maps each claimed page to a description of its first claimant.
  std::unordered_map<int32_t, std::string> owners_;
  std::vector<std::string> findings_;
};

}  // namespace

std::vector<std::string> RzvCheckDatabase(RzvDiskPageManager& page_manager,
                                          RzvDatabaseSystemFiles& system_files) {
  // Each call builds a fresh checker, so owners_ and findings_ always start empty.
  return Checker(page_manager, system_files).Run();
}

}  // namespace rzv
