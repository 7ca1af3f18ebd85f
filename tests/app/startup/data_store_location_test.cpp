/*
 * Tests LocateDataStore against a small fake file system. The tests show how a stored location
 * becomes the store path that is used. A drive letter is swapped for the current folder's only
 * when that corrected file exists. A location is reported missing when nothing is found, or
 * refused when it names the administration database itself.
 */
#include "app/startup/data_store_location.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace orv {
namespace {

using Kind = OrvStoreLocation::Kind;

// A file system of a few names, compared exactly.
OrvFileLookup FakeFiles(std::set<std::string> files, std::string admin_alias = "") {
  // find_file answers only names in the set, spelled exactly. same_file treats two names as one
  // file when they are equal, or when the first is the given alias, which lets a second spelling
  // name the administration database.
  OrvFileLookup lookup;
  lookup.find_file = [files](const std::string& path) -> std::optional<std::string> {
    if (files.count(path)) return path;
    return std::nullopt;
  };
  lookup.same_file = [admin_alias](const std::string& a, const std::string& b) {
    return a == b || (!admin_alias.empty() && a == admin_alias);
  };
  return lookup;
}

TEST(DataStoreLocationTest, DriveLetterCorrectionOnlyForDriveLettersWholeAndWhenTheFileExists) {
  // Ninety characters make the path long enough to show that the correction keeps every character.
  const std::string long_tail(90, 'x');
  const std::string long_location = "D:/Data/" + long_tail + "/ovn.rzv";
  const std::string long_corrected = "E:/DATA/" + std::string(90, 'X') + "/OVN.RZV";
  struct Case {
    const char* what;
    std::string location;
    std::string current_dir;
    std::set<std::string> files;
    Kind kind;
    std::string path;
    bool store_back;
  };
  // store_back is true only when the corrected path was chosen, so that path is to be written
  // back. When the corrected file is missing, the stored path is used unchanged and store_back
  // stays false.
  const Case cases[] = {
      {"other drive, corrected file exists",
       "D:/Data/ovn.rzv",
       "E:/Orvanel",
       {"E:/DATA/OVN.RZV"},
       Kind::kFound,
       "E:/DATA/OVN.RZV",
       true},
      {"a long path is kept whole",
       long_location,
       "E:/Orvanel",
       {long_corrected},
       Kind::kFound,
       long_corrected,
       true},
      {"corrected file missing: the stored path",
       "D:/Data/ovn.rzv",
       "E:/Orvanel",
       {"D:/Data/ovn.rzv"},
       Kind::kFound,
       "D:/Data/ovn.rzv",
       false},
      {"same drive: nothing to correct",
       "E:/Data/ovn.rzv",
       "e:/Orvanel",
       {"E:/Data/ovn.rzv"},
       Kind::kFound,
       "E:/Data/ovn.rzv",
       false},
      {"no drive letters here",
       "/home/u/Data/ovn.rzv",
       "/opt/orvanel",
       {"/home/u/Data/ovn.rzv"},
       Kind::kFound,
       "/home/u/Data/ovn.rzv",
       false},
      {"nothing there", "/home/u/Data/ovn.rzv", "/opt/orvanel", {}, Kind::kMissing, "", false},
      {"empty location", "", "/opt/orvanel", {"/opt/orvanel/OVN.RZV"}, Kind::kMissing, "", false},
  };
  // The last case gives kMissing even though the administration database exists: an empty location
  // never falls back to it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OrvStoreLocation found =
        LocateDataStore(c.location, c.current_dir, "/opt/orvanel/OVN.RZV", FakeFiles(c.files));
    // The kind, the path and store_back are checked together, since a kMissing result carries an
    // empty path.
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.path, c.path);
    EXPECT_EQ(found.store_back, c.store_back);
  }
}

TEST(DataStoreLocationTest, ALocationThatIsTheAdministrationDatabaseIsNoStore) {
  // An exact match with the administration path gives kIsAdminDatabase and leaves the path empty.
  const OrvStoreLocation direct =
      LocateDataStore("/opt/orvanel/OVN.RZV", "/opt/orvanel", "/opt/orvanel/OVN.RZV",
                      FakeFiles({"/opt/orvanel/OVN.RZV"}));
  EXPECT_EQ(direct.kind, Kind::kIsAdminDatabase);
  EXPECT_TRUE(direct.path.empty());
  // The same refusal holds for a spelling that only same_file ties to the administration database.
  const OrvStoreLocation alias =
      LocateDataStore("/opt/orvanel/./ovn.rzv", "/opt/orvanel", "/opt/orvanel/OVN.RZV",
                      FakeFiles({"/opt/orvanel/./ovn.rzv"}, "/opt/orvanel/./ovn.rzv"));
  EXPECT_EQ(alias.kind, Kind::kIsAdminDatabase);
}

}  // namespace
}  // namespace orv
