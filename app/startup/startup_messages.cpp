/*
 * Builds each start-up and datastore-creation message by joining fixed wording around the given
 * file, folder or location. Each string_view argument is turned into a std::string first so that
 * operator+ can join the parts.
 */
#include "app/startup/startup_messages.h"

namespace orv {

std::string AdminDatabaseMissingMessage(std::string_view program_folder) {
  return "The administration database \"OVN.RZV\" can not be found in " +
         std::string(program_folder) + ". Orvanel ends.";
}

// With final true the ending notice is added, so file "a.rzv" gives "The password does not fit
// a.rzv. Orvanel ends.".
std::string PasswordDoesNotFitMessage(std::string_view file, bool final) {
  std::string text = "The password does not fit " + std::string(file) + ".";
  if (final) text += " Orvanel ends.";
  return text;
}

std::string LocationIsAdminDatabaseMessage(std::string_view location) {
  return "The data store location " + std::string(location) +
         " names the administration database itself. Go to ADMIN and change OVN.RZV file "
         "location to your data folder.";
}

std::string NotADataStoreMessage(std::string_view file) {
  return "The file " + std::string(file) +
         " is not an ORV data store. Go to ADMIN and change OVN.RZV file location to your data "
         "folder.";
}

std::string DataStoreKeptMessage(std::string_view data_store) {
  return "A datastore already exists at " + std::string(data_store) +
         ". It has been kept; no new datastore was created.";
}

// The reason is added as given, with no full stop after it.
std::string DataStoreNotCreatedMessage(std::string_view data_store, std::string_view reason) {
  return "The datastore " + std::string(data_store) +
         " could not be created: " + std::string(reason);
}

}  // namespace orv
