// RzvCheckDatabase: the integrity check of a disk database, table by table:
// the record page index against the record pages, RecordCount against the
// used slots, each index's integrity walk and entry count, and the owner of
// every page in use (no page in two structures, none in use and
// unreachable), the shared BLOB pages against the BLOB page index, and every
// BLOB reference of every record (pages of the BLOB type owned by the table,
// reached once, the stored size in agreement with the page list, every
// shared entry referred to once). Reads only; one finding per line of text.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"

namespace rzv {

std::vector<std::string> RzvCheckDatabase(RzvDiskPageManager& page_manager,
                                          RzvDatabaseSystemFiles& system_files);

}  // namespace rzv
