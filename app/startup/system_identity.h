// The computer and user names the information panel shows after
// "Work Station:".
#pragma once

#include <string>

namespace orv {

// The host name; empty when the system does not tell it.
std::string ComputerName();
// The login name of the effective user; "Unknown" when it cannot be found.
std::string UserName();

}  // namespace orv
