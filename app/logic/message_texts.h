// The application's message-box texts and captions, letter for letter as the
// user sees them (odd spellings and double blanks included), and the ones
// assembled from counts and paths.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// Start-up and data stores.
inline constexpr std::string_view kMsgBadConfiguration =
    "BAD CONFIGURATION:  Can not locate your data. Go to ADMIN and change OVN.RZV file location to your data folder.";
inline constexpr std::string_view kMsgTemplateMissing =
    "The file \"ovnA.rzv\" can not be found in your ORV program folder. Process terminated.";
inline constexpr std::string_view kMsgDataStoreCreated =
    "A datastore has been created for you. NOTE THE FOLDER NAME. Please change your password and pass phrase";
inline constexpr std::string_view kCaptionAdministrativeData = " ADMINISTRATIVE DATA";

// Views, filters and search.
inline constexpr std::string_view kMsgSearchKeyNotFound = "Search Key Not Found.";
inline constexpr std::string_view kMsgReorgNeedsFilter =
    "No filter condition set.  Reorganization of all records is not allowed.";

// Libraries.
inline constexpr std::string_view kMsgNotALibrary = "This is not a ORV library data store.";
inline constexpr std::string_view kMsgNothingToExport =
    "There are no records to export meeting your criteria.";
inline constexpr std::string_view kMsgLibraryClosed = "ORV Library data store has been closed.";
inline constexpr std::string_view kMsgLibraryPasswordChanged =
    "ALL DONE:  The current library data file has been re-encrypted and the password changed.";
inline constexpr std::string_view kMsgNoExportFilter =
    "No export record filtering condition set. Nothing done.";
inline constexpr std::string_view kMsgNoImportFilter =
    "No import record filtering condition set. Nothing done.";

// Passwords and the administration record.
inline constexpr std::string_view kMsgFilesReencrypted =
    "ALL DONE:  The administrative and data files have been re-encrypted.";

// Quick subject references.
inline constexpr std::string_view kMsgNoGroupCategory =
    "You have not set a GROUP/CATEGORY for this ORV time record. No QSRs are available.";

// Automated tasks.
inline constexpr std::string_view kMsgNoTimingMethod =
    "No timing method selected. Please select either DURATION or set START - END time.";
inline constexpr std::string_view kMsgTimeFormatProblem =
    "Please check the HOURs and MINUTEs you entered. There is a problem with the format.";
inline constexpr std::string_view kMsgNoAutoTasks =
    "You have no ATEs on file. Use File -> Automated Task to create an ATE.";

// Password prompt captions.
std::string ProgramPasswordCaption(std::string_view program_folder);
std::string DataAccessCaption(std::string_view data_store_path);
std::string LibraryPasswordCaption(std::string_view library_path);
std::string ChangeDataStoreCaption(std::string_view data_store_path);

// Library tab labels.
std::string LibraryLocationLabel(std::string_view path);
std::string ActiveLibraryLabel(std::string_view library_path);

// After "Export && Keep" (deleted 0, "  marked.") or "Export && Delete".
std::string ExportDoneMessage(int exported, std::string_view library_path, int deleted,
                              bool delete_after_export);

// After "Import Selected" or "Import All": visited is the number of library
// records looked at, of which imported were copied.
std::string ImportDoneMessage(int imported, std::string_view library_path, int visited);

// After deleting the exported or the imported entries of the data store.
std::string ExportedDeletedMessage(int deleted);
std::string ImportedDeletedMessage(int deleted);

// Save on the Admin tab with a location that is refused.
std::string IncorrectLocationMessage(std::string_view location);

}  // namespace orv
