// Where the data store named by EDBLocation is, as start-up decides it. The
// stored path is tested as it was typed (a file spelled in another letter
// case is found case-insensitively); it is never upper-cased first, which
// on a case-sensitive file system named no file at all. The drive-letter
// correction (a store on a removable drive whose letter changed) applies
// only to a path with a drive letter, keeps the whole path, and is taken
// only when the corrected file exists. A location that names the
// administration database itself is no data store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct OrvStoreLocation {
  enum class Kind { kMissing, kFound, kIsAdminDatabase };
  Kind kind = Kind::kMissing;
  // The data store file as found (kFound), else empty.
  std::string path;
  // The drive-letter correction applied: path goes back into EDBLocation.
  bool store_back = false;
};

// find_file: the file as it exists (any letter case), nothing when there is
// none. same_file: whether two existing paths name one file.
struct OrvFileLookup {
  std::function<std::optional<std::string>(const std::string&)> find_file;
  std::function<bool(const std::string&, const std::string&)> same_file;
};

// The lookup on the real file system: FindFileNoCase of regular files and
// equivalent canonical paths.
OrvFileLookup RealFileLookup();

OrvStoreLocation LocateDataStore(std::string_view edb_location, std::string_view current_dir,
                                 std::string_view admin_database, const OrvFileLookup& files);

}  // namespace orv
