// Messages of start-up and of "Create Location For me" that report what the
// older program left unsaid: a missing administration database, a password
// that does not fit its file, a data store location that names the
// administration database itself or a file that is no data store, a store
// that already exists, a copy that failed.
#pragma once

#include <string>
#include <string_view>

namespace orv {

std::string AdminDatabaseMissingMessage(std::string_view program_folder);
// final: the last attempt was used up and the program ends.
std::string PasswordDoesNotFitMessage(std::string_view file, bool final);
std::string LocationIsAdminDatabaseMessage(std::string_view location);
std::string NotADataStoreMessage(std::string_view file);
std::string DataStoreKeptMessage(std::string_view data_store);
std::string DataStoreNotCreatedMessage(std::string_view data_store, std::string_view reason);

}  // namespace orv
