/*
 * Builds the file lookup used at start-up and decides where the data store is. A
 * drive-letter-corrected path is tried first and then the stored path as written. A file found
 * that way which is the administration database itself is reported as such, not as a store.
 */
#include "app/startup/data_store_location.h"

#include <filesystem>
#include <system_error>

#include "app/logic/store_paths.h"

namespace orv {

OrvFileLookup RealFileLookup() {
  OrvFileLookup files;
  files.find_file = [](const std::string& path) -> std::optional<std::string> {
    if (path.empty()) return std::nullopt;
    const std::optional<std::filesystem::path> found = FindFileNoCase(path);
    std::error_code error;
    if (!found || !std::filesystem::is_regular_file(*found, error)) return std::nullopt;
    return found->string();
  };
  files.same_file = [](const std::string& a, const std::string& b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    // A failed comparison, such as one where a path does not exist, counts as two different files.
    return !error && same;
  };
  return files;
}

OrvStoreLocation LocateDataStore(std::string_view edb_location, std::string_view current_dir,
                                 std::string_view admin_database, const OrvFileLookup& files) {
  OrvStoreLocation result;
  std::optional<std::string> found;
  if (const std::optional<std::string> corrected = CorrectDriveLetter(edb_location, current_dir)) {
    found = files.find_file(*corrected);
    // Set only when the corrected spelling names an existing file, so a correction that finds
    // nothing is never written back.
    result.store_back = found.has_value();
  }
  if (!found) found = files.find_file(std::string(edb_location));
  if (!found) return result;
  // Checked after the lookup, so the correction and the plain path are tested alike.
  if (files.same_file(*found, std::string(admin_database))) {
    result.kind = OrvStoreLocation::Kind::kIsAdminDatabase;
    result.store_back = false;
    return result;
  }
  result.kind = OrvStoreLocation::Kind::kFound;
  result.path = *found;
  return result;
}

}  // namespace orv
