// Path rules of start-up and the Admin tab, on POSIX paths ("/" separates).
//
// Files that the application spells in several letter cases ("OVN.RZV",
// "ovn.rzv", "OVN.rzv") are one file: FindFileNoCase takes the exact name
// when it exists, else the one name of its folder that equals it ignoring
// ASCII case. Paths keep the case they were typed in; nothing is upper-cased
// except a drive letter, because case matters on these file systems.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// ProgramFolder: the current directory without a trailing "/", except for
// the root "/".
std::string ProgramFolderOf(std::string_view current_dir);

// folder + "/" + name, without doubling a "/" that folder ends in.
std::string JoinPath(std::string_view folder, std::string_view name);

// The drive-letter correction of EDBLocation, applied only when both the
// location and the current directory start with a drive letter ("E:"): a
// location on another drive becomes the same path, upper-cased, on the
// current directory's drive, whole whatever its length. Nothing when no
// correction applies.
std::optional<std::string> CorrectDriveLetter(std::string_view edb_location,
                                              std::string_view current_dir);

// DataFolder of a data store path: its folder with the trailing "/"
// ("/data/ORVDataStore/"), "" for a bare file name.
std::string DataFolderOf(std::string_view data_store_path);

// What "Create Location For me" makes of the program folder.
struct NewStorePaths {
  std::string template_file;     // ProgramFolder/ovnA.rzv
  std::string template_library;  // ProgramFolder/ovnLibrary.rzv
  std::string folder;            // ProgramFolder/ORVDataStore/
  std::string data_store;        // ProgramFolder/ORVDataStore/ovn.rzv, also EDBLocation
  std::string library_copy;      // ProgramFolder/ORVDataStore/ovnLibrary.rzv
};
NewStorePaths NewStorePathsFor(std::string_view program_folder);

// The program file whose presence refuses a location: the location's
// folder + the program's executable name ("ORV.exe" where it bore that
// name), whatever the letter case of the location's file name.
std::string ProgramCheckPath(std::string_view location, std::string_view program_file_name);

// The file itself when it exists, else the one entry of its folder whose
// name equals its name ignoring ASCII case (the first in name order when
// several do); nothing when there is none.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& file);

// The administration database "OVN.RZV" of the program folder, in whatever
// case it is spelled.
std::optional<std::filesystem::path> AdminDatabaseFile(std::string_view program_folder);

// Save's test of a new location: a data store file exists there (in any
// case of its name) and its folder does not hold the program file.
bool StoreLocationAccepted(std::string_view location, std::string_view program_file_name);

}  // namespace orv
