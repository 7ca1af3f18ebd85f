/*
 * Tests cover the names and rotation of a data store's backup files. BackupFileName puts "BK" and
 * a number from 1 to 3 before the last full stop of the file name, ignoring full stops in folder
 * names. ChooseBackupTarget picks which of three slots to write from their optional file times.
 */
#include "app/logic/backup_files.h"

#include <gtest/gtest.h>

#include "app/logic/logic_errors.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;
using std::chrono::hours;
using std::chrono::system_clock;

// A file name with no full stop gets the suffix at its end, and a name that is only an extension
// gets BK1 in front of it.
TEST(BackupFilesTest, BkGoesBeforeTheFileNamesLastFullStop) {
  struct Case {
    const char* path;
    int n;
    const char* backup;
  };
  const Case cases[] = {
      {"OVN.rzv", 1, "OVNBK1.rzv"},
      {"/data/ORVDataStore/ovn.rzv", 3, "/data/ORVDataStore/ovnBK3.rzv"},
      {"/home/j.doe/ORVDataStore/ovn.rzv", 2,
       "/home/j.doe/ORVDataStore/ovnBK2.rzv"},  // FaultCutAtTheFoldersFullStop
      {"/data/my.day.log.rzv", 1, "/data/my.day.logBK1.rzv"},
      {"/data/ovn.encrypted_store", 1, "/data/ovnBK1.encrypted_store"},
      {"/data.d/ovnstore", 1, "/data.d/ovnstoreBK1"},
      {"/data/.rzv", 1, "/data/BK1.rzv"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupFileName(c.path, c.n), c.backup) << c.path;
  // Numbers outside 1..3 and an empty path are rejected as invalid paths.
  EXPECT_EQ(CodeOf([] { BackupFileName("ovn.rzv", 0); }), kOrvInvalidPath);
  EXPECT_EQ(CodeOf([] { BackupFileName("ovn.rzv", 4); }), kOrvInvalidPath);
  EXPECT_EQ(CodeOf([] { BackupFileName("", 1); }), kOrvInvalidPath);
}

// With no backups, slot 1 is chosen. A missing slot beats any present one, so the second slot wins
// even when the third is older. With all three present, the oldest wins: 5 days in slot 2, or 9
// days in slot 1.
TEST(BackupFilesTest, TargetIsTheFirstMissingThenTheOldestOfThree) {
  const system_clock::time_point now = system_clock::now();
  auto days_ago = [&](int days) { return std::optional(now - hours(24 * days)); };
  using Times = std::array<std::optional<system_clock::time_point>, 3>;
  EXPECT_EQ(ChooseBackupTarget(Times{}), 1);
  EXPECT_EQ(ChooseBackupTarget(Times{days_ago(1), std::nullopt, days_ago(3)}), 2);
  EXPECT_EQ(ChooseBackupTarget(Times{days_ago(1), days_ago(2), std::nullopt}), 3);
  EXPECT_EQ(ChooseBackupTarget(Times{days_ago(1), days_ago(5), days_ago(3)}), 2);
  EXPECT_EQ(ChooseBackupTarget(Times{days_ago(9), days_ago(5), days_ago(3)}), 1);
}

// The exact time decides, not the age in whole days: 40 hours is older than 30 and 26, though all
// are one day old. Equal times give the lowest number, so the result always stays within 1..3.
TEST(BackupFilesTest, FaultNoStrictOldestWroteAFourthBackup) {
  const system_clock::time_point now = system_clock::now();
  using Times = std::array<std::optional<system_clock::time_point>, 3>;
  // Same age in days: the exact file time decides.
  EXPECT_EQ(ChooseBackupTarget(Times{now - hours(30), now - hours(40), now - hours(26)}), 2);
  // Same file time: the lowest number.
  EXPECT_EQ(ChooseBackupTarget(Times{now, now - hours(48), now - hours(48)}), 2);
  EXPECT_EQ(ChooseBackupTarget(Times{now, now, now}), 1);
}

}  // namespace
}  // namespace orv
