/*
 * Computes and checks the file paths used at start-up and on the Admin tab, with "/" as the only
 * separator. String helpers such as JoinPath and DataFolderOf only build names. FindFileNoCase is
 * the function that lists a folder, and AdminDatabaseFile and StoreLocationAccepted go through it.
 * That way a store is found whatever the case of its file name.
 */
#include "app/logic/store_paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

char UpperAscii(char c) {
  // Handles ASCII only: bytes outside a..z, non-ASCII ones included, pass unchanged.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::string ProgramFolderOf(std::string_view current_dir) {
  std::string folder(current_dir);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder gives the bare name, not "/name".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::optional<std::string> CorrectDriveLetter(std::string_view edb_location,
                                              std::string_view current_dir) {
  if (!HasDriveLetter(edb_location) || !HasDriveLetter(current_dir)) return std::nullopt;
  const char drive = UpperAscii(current_dir[0]);
  // The same drive in another case needs no correction: "e:data" under "E:" gives nothing.
  if (UpperAscii(edb_location[0]) == drive) return std::nullopt;
  std::string corrected(edb_location);
  for (char& c : corrected) c = UpperAscii(c);
  // The whole path is upper-cased first: "d:/Orv/ovn.rzv" with current directory "C:/x" gives
  // "C:/ORV/OVN.RZV".
  corrected[0] = drive;
  return corrected;
}

std::string DataFolderOf(std::string_view data_store_path) {
  const size_t slash = data_store_path.find_last_of('/');
  // The last slash decides, so "/ovn.rzv" yields "/".
  if (slash == std::string_view::npos) return "";
  return std::string(data_store_path.substr(0, slash + 1));
}

NewStorePaths NewStorePathsFor(std::string_view program_folder) {
  NewStorePaths paths;
  paths.template_file = JoinPath(program_folder, "ovnA.rzv");
  paths.template_library = JoinPath(program_folder, "ovnLibrary.rzv");
  paths.folder = JoinPath(program_folder, "ORVDataStore/");
  // folder already ends in "/", so plain concatenation is enough.
  paths.data_store = paths.folder + "ovn.rzv";
  paths.library_copy = paths.folder + "ovnLibrary.rzv";
  return paths;
}

std::string ProgramCheckPath(std::string_view location, std::string_view program_file_name) {
  return DataFolderOf(location) + std::string(program_file_name);
}

std::optional<fs::path> FindFileNoCase(const fs::path& file) {
  std::error_code error;
  if (fs::exists(file, error)) return file;
  // A bare name is searched in the current directory and returned bare as well.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string name = file.filename().string();
  std::vector<fs::path> matches;
  // A listing error ends the scan quietly, so an unreadable folder reads as no match.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (EqualNoCase(it->path().filename().string(), name)) matches.push_back(it->path());
  }
  if (matches.empty()) return std::nullopt;
  // Sorting makes the choice the same on every run when several names differ only in case.
  std::sort(matches.begin(), matches.end());
  return file.has_parent_path() ? matches.front() : matches.front().filename();
}

std::optional<fs::path> AdminDatabaseFile(std::string_view program_folder) {
  return FindFileNoCase(fs::path(JoinPath(program_folder, "OVN.RZV")));
}

bool StoreLocationAccepted(std::string_view location, std::string_view program_file_name) {
  // An empty location is refused before any disk access.
  if (location.empty()) return false;
  const std::optional<fs::path> store = FindFileNoCase(fs::path(location));
  // A folder bearing the store's name fails here, since the store must be a regular file.
  if (!store || !IsRegularFile(*store)) return false;
  std::error_code error;
  // If testing for the program file fails with an error, the file counts as absent and the
  // location is accepted.
  return !fs::exists(fs::path(ProgramCheckPath(location, program_file_name)), error);
}

}  // namespace orv
