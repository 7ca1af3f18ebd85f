// orvanel-setup: writes the files delivered with Orvanel into a program
// folder, so that no database file is kept in the repository.
//
//   orvanel-setup [--demo] [--password TEXT] [--demo-until YYYY-MM-DD] FOLDER
//
// Creates FOLDER/OVN.RZV, FOLDER/ovnA.rzv and FOLDER/ovnLibrary.rzv under the
// initial password (or TEXT); with --demo also FOLDER/ORVDataStore/ovn.rzv
// with a demo log of four weeks ending today (or on the given day) and
// FOLDER/ORVDataStore/ovnLibrary.rzv. Refuses when any of the files exists.
// Exit status: 0 done, 1 refused or failed, 2 bad command line.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/delivered/delivered_files.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: orvanel-setup [--demo] [--password TEXT] [--demo-until YYYY-MM-DD] "
               "FOLDER\n");
  return 2;
}

bool ParseDay(std::string_view text, std::chrono::year_month_day& day) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(std::string(text).c_str(), "%d-%u-%u%c", &y, &m, &d, &tail) != 3) return false;
  day = std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d};
  return day.ok() && y >= 1900 && y <= 9999;
}

}  // namespace

int main(int argc, char** argv) {
  orv::OrvSetupOptions options;
  options.DemoUntil = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo") {
      options.Demo = true;
    } else if (arg == "--password" && i + 1 < argc) {
      options.Password = argv[++i];
      if (options.Password.empty()) return Usage();
    } else if (arg == "--demo-until" && i + 1 < argc) {
      if (!ParseDay(argv[++i], options.DemoUntil)) return Usage();
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();
  try {
    for (const std::string& path : orv::CreateProgramFolder(folder, options)) {
      std::printf("created %s\n", path.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanel-setup: %s\n", e.what());
    return 1;
  }
  return 0;
}
