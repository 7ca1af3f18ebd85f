/*
 * Builds the captions, labels and result messages that need a count or a path filled in. Each one
 * appends the variable part to a fixed prefix, so the text matches the constant messages letter
 * for letter. No function keeps state or depends on another beyond Join.
 */
#include "app/logic/message_texts.h"

namespace orv {
namespace {

// Copies a into an owned string before appending, because string_view has no concatenation; the
// result outlives both views.
std::string Join(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

}  // namespace

std::string ProgramPasswordCaption(std::string_view program_folder) {
  return Join(" Program access PASSWORD: ", program_folder);
}

std::string DataAccessCaption(std::string_view data_store_path) {
  return Join(" Data access for: ", data_store_path);
}

std::string LibraryPasswordCaption(std::string_view library_path) {
  return Join(" LIBRARY PASSWORD: ", library_path);
}

std::string ChangeDataStoreCaption(std::string_view data_store_path) {
  return Join("Change data store: password for: ", data_store_path);
}

std::string LibraryLocationLabel(std::string_view path) {
  return Join("Current library location: ", path);
}

std::string ActiveLibraryLabel(std::string_view library_path) {
  return Join("Active Library: ", library_path);
}

std::string ExportDoneMessage(int exported, std::string_view library_path, int deleted,
                              bool delete_after_export) {
  std::string text = std::to_string(exported) + " record(s) have been exported to ";
  text += library_path;
  // A kept export always reports 0, whatever deleted holds: 5 exported and kept gives "5 record(s)
  // have been exported to P and 0  marked.".
  text += " and " + std::to_string(delete_after_export ? deleted : 0);
  text += delete_after_export ? " deleted." : "  marked.";
  return text;
}

std::string ImportDoneMessage(int imported, std::string_view library_path, int visited) {
  std::string text = std::to_string(imported) + " record(s) imported from ";
  text += library_path;
  text += " and marked. ";
  // The difference counts the skipped duplicates: 10 visited and 7 imported add "3 record(s) not
  // imported ..."; equal counts leave the trailing blank after "marked.".
  if (imported < visited) {
    text += std::to_string(visited - imported) +
            " record(s) not imported because of duplicate timeframe.";
  }
  return text;
}

std::string ExportedDeletedMessage(int deleted) {
  return std::to_string(deleted) + " exported records have been deleted.";
}

std::string ImportedDeletedMessage(int deleted) {
  return std::to_string(deleted) + " imported records have been deleted.";
}

std::string IncorrectLocationMessage(std::string_view location) {
  std::string text = "Incorrect E-DATABASE LOCATION: ovn.rzv file not at ";
  text += location;
  text += " or invalid datastore.  Enter a folder locaiton for the ovn.rzv file.";
  return text;
}

}  // namespace orv
