/*
 * Tests the path helpers that place the program's files and its data store. The pure helpers cover
 * folder trimming and joining, drive letter replacement, the data folder of a store path and the
 * fixed layout of a new store. Case-insensitive lookup runs on a real scratch folder, and so does
 * the check that refuses a store lying beside the program file. The expected results show each
 * helper's rules on empty names, roots and other spellings.
 */
#include "app/logic/store_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/db_test_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using ::rzv::testing::ScratchDir;

// Writes one character so the file exists and is not empty; the unnamed stream closes at the end
// of the statement.
void Touch(const std::string& path) {
  std::ofstream(path) << "x";
}

TEST(StorePathsTest, ProgramFolderAndJoinedPaths) {
  // A trailing slash is dropped, but the root keeps its only slash.
  EXPECT_EQ(ProgramFolderOf("/opt/orv/"), "/opt/orv");
  EXPECT_EQ(ProgramFolderOf("/opt/orv"), "/opt/orv");
  EXPECT_EQ(ProgramFolderOf("/"), "/");
  // JoinPath puts exactly one slash between folder and name, so after the root no second slash is
  // added.
  EXPECT_EQ(JoinPath("/opt/orv", "OVN.RZV"), "/opt/orv/OVN.RZV");
  EXPECT_EQ(JoinPath("/", "OVN.RZV"), "/OVN.RZV");
}

TEST(StorePathsTest, DriveLetterCorrectionOnlyForPathsWithOne) {
  // The drive letter comes from the current folder and the whole result is upper-cased. The same
  // drive in another case gives nullopt, as does a current folder without a drive letter.
  EXPECT_EQ(CorrectDriveLetter("d:\\Data\\ovn.rzv", "E:\\ORV"), "E:\\DATA\\OVN.RZV");
  EXPECT_EQ(CorrectDriveLetter("E:\\Data\\ovn.rzv", "e:\\ORV"), std::nullopt);
  // Unix paths, and UNC paths, have no drive letter to correct.
  EXPECT_EQ(CorrectDriveLetter("/home/ann/ORVDataStore/ovn.rzv", "/opt/orv"), std::nullopt);
  EXPECT_EQ(CorrectDriveLetter("\\\\server\\share\\ovn.rzv", "E:\\ORV"), std::nullopt);
  EXPECT_EQ(CorrectDriveLetter("D:\\Data\\ovn.rzv", "/opt/orv"), std::nullopt);
}

TEST(StorePathsTest, FaultDriveLetterCorrectionCutLongPathsAt76) {
  // 120 characters is well past 76, so the whole folder, upper-cased, must come through with
  // nothing cut.
  const std::string folder(120, 'f');
  const std::string location = "D:\\" + folder + "\\OVN.RZV";
  const std::optional<std::string> corrected = CorrectDriveLetter(location, "E:\\ORV");
  ASSERT_TRUE(corrected);
  EXPECT_EQ(*corrected, "E:\\" + std::string(120, 'F') + "\\OVN.RZV");
}

TEST(StorePathsTest, DataFolderKeepsTheCaseOfThePath) {
  // The folder keeps the case it was given and ends with a slash; a bare file name has no folder,
  // so the result is empty.
  EXPECT_EQ(DataFolderOf("/home/Ann/ORVDataStore/ovn.rzv"), "/home/Ann/ORVDataStore/");
  EXPECT_EQ(DataFolderOf("/home/Ann/store/Work.rzv"), "/home/Ann/store/");
  EXPECT_EQ(DataFolderOf("ovn.rzv"), "");
}

TEST(StorePathsTest, NewStoreLivesInOrvDataStoreOfTheProgramFolder) {
  const NewStorePaths paths = NewStorePathsFor("/opt/orv");
  EXPECT_EQ(paths.template_file, "/opt/orv/ovnA.rzv");
  EXPECT_EQ(paths.template_library, "/opt/orv/ovnLibrary.rzv");
  EXPECT_EQ(paths.folder, "/opt/orv/ORVDataStore/");
  EXPECT_EQ(paths.data_store, "/opt/orv/ORVDataStore/ovn.rzv");
  EXPECT_EQ(paths.library_copy, "/opt/orv/ORVDataStore/ovnLibrary.rzv");
  EXPECT_EQ(NewStorePathsFor("/").data_store, "/ORVDataStore/ovn.rzv");
}

TEST(StorePathsTest, FilesSpelledInSeveralCasesAreFoundInAnyCase) {
  ScratchDir dir;
  Touch(dir.File("OVN.rzv"));
  // File("") gives the scratch folder itself.
  const fs::path folder = fs::path(dir.File(""));
  EXPECT_EQ(FindFileNoCase(folder / "OVN.rzv"), folder / "OVN.rzv");
  // Any spelling of the name finds the file and returns it as it is spelled on disk.
  EXPECT_EQ(FindFileNoCase(folder / "ovn.rzv"), folder / "OVN.rzv");
  EXPECT_EQ(FindFileNoCase(folder / "OVN.RZV"), folder / "OVN.rzv");
  EXPECT_EQ(AdminDatabaseFile(folder.string()), folder / "OVN.rzv");
  EXPECT_EQ(FindFileNoCase(folder / "ovnA.rzv"), std::nullopt);
  // A missing file and a missing folder both give nullopt rather than an error.
  EXPECT_EQ(FindFileNoCase(folder / "missing" / "ovn.rzv"), std::nullopt);
  // Byte order sorts upper-case letters first, so "OVN.rzv" comes before "ovn.RZV" and stays the
  // answer.
  Touch(dir.File("ovn.RZV"));  // two spellings: the first in name order
  EXPECT_EQ(FindFileNoCase(folder / "Ovn.rzv"), folder / "OVN.rzv");
}

TEST(StorePathsTest, FaultCapitalOvnRzvLocationLookedForTheProgramInTheCurrentFolder) {
  ScratchDir program;
  ScratchDir store;
  Touch(program.File("ORV.exe"));
  Touch(program.File("ovn.rzv"));
  Touch(store.File("ovn.rzv"));
  // The check path is the location's own folder, whatever the case of its
  // file name, so a store elsewhere is accepted and one beside the program
  // refused.
  EXPECT_EQ(ProgramCheckPath(store.File("OVN.RZV"), "ORV.exe"), store.File("ORV.exe"));
  EXPECT_TRUE(StoreLocationAccepted(store.File("OVN.RZV"), "ORV.exe"));
  EXPECT_TRUE(StoreLocationAccepted(store.File("ovn.rzv"), "ORV.exe"));
  EXPECT_FALSE(StoreLocationAccepted(program.File("ovn.rzv"), "ORV.exe"));
  EXPECT_FALSE(StoreLocationAccepted(program.File("OVN.RZV"), "ORV.exe"));
  // Only the name ovn.rzv, in any case, is accepted as a store; other names, a folder and an empty
  // path are refused.
  EXPECT_FALSE(StoreLocationAccepted(store.File("other.rzv"), "ORV.exe"));
  EXPECT_FALSE(StoreLocationAccepted(store.File(""), "ORV.exe"));  // a folder is no store
  EXPECT_FALSE(StoreLocationAccepted("", "ORV.exe"));
}

}  // namespace
}  // namespace orv
