/*
 * Tests pin the exact texts of user messages and captions built from counts and paths, extra
 * blanks included.
 */
#include "app/logic/message_texts.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// With the delete flag false, the given count is replaced by 0 and followed by two blanks and
// "marked". With the flag true, the count is shown followed by "deleted".
TEST(MessageTextsTest, ExportAndImportSummaries) {
  EXPECT_EQ(ExportDoneMessage(5, "/lib/ovnLibrary.rzv", 0, false),
            "5 record(s) have been exported to /lib/ovnLibrary.rzv and 0  marked.");
  EXPECT_EQ(ExportDoneMessage(5, "/lib/ovnLibrary.rzv", 7, true),
            "5 record(s) have been exported to /lib/ovnLibrary.rzv and 7 deleted.");
  EXPECT_EQ(ExportDoneMessage(0, "", 3, false),
            "0 record(s) have been exported to  and 0  marked.");
  // When every record was imported, the not-imported sentence is left out but the trailing blank
  // stays. Otherwise the difference, 4 - 1 = 3, is reported.
  EXPECT_EQ(ImportDoneMessage(4, "/lib/ovnLibrary.rzv", 4),
            "4 record(s) imported from /lib/ovnLibrary.rzv and marked. ");
  EXPECT_EQ(ImportDoneMessage(1, "/lib/ovnLibrary.rzv", 4),
            "1 record(s) imported from /lib/ovnLibrary.rzv and marked. 3 record(s) not imported "
            "because of duplicate timeframe.");
  EXPECT_EQ(ExportedDeletedMessage(3), "3 exported records have been deleted.");
  EXPECT_EQ(ImportedDeletedMessage(0), "0 imported records have been deleted.");
}

// All captions but the data store change start with a blank. The location message shows the path
// as given and the data file name in lower case.
TEST(MessageTextsTest, CaptionsAndLocationMessage) {
  EXPECT_EQ(ProgramPasswordCaption("/opt/orv"), " Program access PASSWORD: /opt/orv");
  EXPECT_EQ(DataAccessCaption("/d/ovn.rzv"), " Data access for: /d/ovn.rzv");
  EXPECT_EQ(LibraryPasswordCaption("/l/xLibrary.rzv"), " LIBRARY PASSWORD: /l/xLibrary.rzv");
  EXPECT_EQ(ChangeDataStoreCaption("/d/ovn.rzv"), "Change data store: password for: /d/ovn.rzv");
  EXPECT_EQ(LibraryLocationLabel("/l"), "Current library location: /l");
  EXPECT_EQ(ActiveLibraryLabel("/l/xLibrary.rzv"), "Active Library: /l/xLibrary.rzv");
  EXPECT_EQ(IncorrectLocationMessage("/d/OVN.RZV"),
            "Incorrect E-DATABASE LOCATION: ovn.rzv file not at /d/OVN.RZV or invalid "
            "datastore.  Enter a folder locaiton for the ovn.rzv file.");
  // The constant texts are compared whole, so any change to their wording fails here.
  EXPECT_EQ(kMsgLibraryPasswordChanged,
            "ALL DONE:  The current library data file has been re-encrypted and the password "
            "changed.");
  EXPECT_EQ(kMsgFilesReencrypted,
            "ALL DONE:  The administrative and data files have been re-encrypted.");
}

}  // namespace
}  // namespace orv
