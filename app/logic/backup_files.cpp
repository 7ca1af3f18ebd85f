/*
 * Builds the backup names of a data store path and picks the slot to write from file times the
 * caller gathers.
 */
#include "app/logic/backup_files.h"

#include "app/logic/logic_errors.h"
#include "engine/storage/base/exception.h"

namespace orv {

std::string BackupFileName(std::string_view data_store_path, int n) {
  if (n < 1 || n > 3) {
    throw rzv::RzvException::Format(kOrvInvalidPath, "Invalid backup number: %d", n);
  }
  if (data_store_path.empty()) {
    throw rzv::RzvException::Format(kOrvInvalidPath, "Empty data store path");
  }
  const size_t name_start = data_store_path.find_last_of('/') + 1;  // npos + 1 is 0
  size_t dot = data_store_path.rfind('.');
  // A full stop before name_start belongs to a folder name, so "d.x/ovn" gets its "BK1" at the
  // end: "d.x/ovnBK1".
  if (dot == std::string_view::npos || dot < name_start) dot = data_store_path.size();
  std::string name(data_store_path.substr(0, dot));
  name += "BK" + std::to_string(n);
  name += data_store_path.substr(dot);
  return name;
}

int ChooseBackupTarget(
    const std::array<std::optional<std::chrono::system_clock::time_point>, 3>& file_times) {
  int oldest = 0;
  for (int i = 0; i < 3; ++i) {
    if (!file_times[i]) return i + 1;
    // oldest only ever indexes a slot already found present, so the dereference reads a set value;
    // strict less-than keeps a tie on the lower number.
    if (*file_times[i] < *file_times[oldest]) oldest = i;
  }
  return oldest + 1;
}

}  // namespace orv
