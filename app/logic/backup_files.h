// Auto Backup: the names of the three rotating backups of a data store file
// and the choice of the one to write.
//
// Backup n (1..3) of "<folder>/<name>.<ext>" is "<folder>/<name>BK<n>.<ext>":
// the file name is split at its last full stop, so a full stop in a folder
// name ("/home/j.doe/ORVDataStore/ovn.rzv") or a second one in the name does
// not move the "BK" (ovnBK1.rzv). A name without a full stop gets "BK<n>" at
// its end.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Raises kOrvInvalidPath for n outside 1..3 or an empty path.
std::string BackupFileName(std::string_view data_store_path, int n);

// The backup to (over)write, 1..3, given the file time of each existing
// backup (nothing for a missing one): the first missing one; when all three
// exist the oldest by exact file time, ties to the lowest number. The choice
// is always one of the three.
int ChooseBackupTarget(
    const std::array<std::optional<std::chrono::system_clock::time_point>, 3>& file_times);

}  // namespace orv
