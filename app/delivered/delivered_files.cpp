#include "app/delivered/delivered_files.h"

#include <stdexcept>

namespace orv {

std::vector<std::string> CreateProgramFolder(const std::string&, const OrvSetupOptions&) {
  throw std::runtime_error("not yet");
}

std::vector<OrvDemoEntry> DemoLog(std::chrono::year_month_day, int) {
  return {};
}

}  // namespace orv
