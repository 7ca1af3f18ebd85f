// The files delivered with the program, made by `orvanel-setup` instead of
// being kept as binaries: in the program folder the administration database
// "OVN.RZV" (every table of the log schema and the one administration
// record), the template data store "ovnA.rzv" (the same tables, empty) and
// the template library "ovnLibrary.rzv" (GND in the library layout and
// AutoTask), all under one initial password that the user types at the
// first start and then changes. With the demo option, also a ready data
// store "ORVDataStore/ovn.rzv" (and its library copy) holding a small demo
// log, with EDBLocation pointing at it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orv {

// The initial password of every delivered file.
inline constexpr const char* kInitialPassword = "orvanel";

struct OrvSetupOptions {
  std::string Password = kInitialPassword;
  bool Demo = false;
  // Last day of the demo log; its weeks end with this day.
  std::chrono::year_month_day DemoUntil{};
  int DemoWeeks = 4;
};

// Creates the program folder's files (the folder too when missing) and
// returns the paths it wrote. Refuses, before writing anything, when any of
// them exists, so nothing already there is lost.
std::vector<std::string> CreateProgramFolder(const std::string& folder,
                                             const OrvSetupOptions& options);

// One entry of the demo log.
struct OrvDemoEntry {
  std::chrono::year_month_day Date;
  int FromMinute = 0;  // minute of the day
  int ToMinute = 0;
  std::string Group;
  std::string Cat;
  std::string Note;
};

// The demo log: the working days of `weeks` weeks ending with `until`, a few
// entries a day in several groups and categories. The same arguments always
// give the same entries.
std::vector<OrvDemoEntry> DemoLog(std::chrono::year_month_day until, int weeks);

}  // namespace orv
