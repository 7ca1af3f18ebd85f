// RzvCopyTableRecords: the copy behind RzvTable::CopyTable and the database
// rebuilds: creates the destination table with the source's fields, its
// indexes and constraints, then copies every record, BLOB values included,
// keeping autoincrement values.
//
// A new table of a single-user disk database is filled in bulk
// (RzvDiskTableData::BeginBulkInsert): the records go in without index
// maintenance, every index is built once from them, and all of it is one
// commit, so the copy holds the table's pages in memory until then; a
// refused record or a failing build leaves the destination table empty.
// Other destinations get the records one by one, committed in batches of
// kCopyBatchSize.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace rzv {

class RzvBaseSession;
class RzvLocalCursor;

inline constexpr int64_t kCopyBatchSize = 2000;

// progress(done, total) is called after each kCopyBatchSize records and at
// the end; false stops the copy, which then returns false (the records
// copied so far stay, as they do when reading the source fails). Raises 30448 "Table '%s.%s' already exists" (dest_database and
// dest_name) when the table exists and overwrite is false, 30450 "Create
// table '%s.%s' error: '%s'" when creating it fails, and the engine error
// of a refused record. source must be open; its position is not kept.
bool RzvCopyTableRecords(RzvLocalCursor& source, RzvBaseSession& dest,
                         std::string_view dest_database, std::string_view dest_name,
                         bool copy_indexes, bool overwrite,
                         const std::function<bool(int64_t done, int64_t total)>& progress = {});

}  // namespace rzv
