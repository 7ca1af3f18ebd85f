#include "app/startup/orvanel_controller.h"

#include <utility>

namespace orv {

OrvanelController::OrvanelController(TDM1& dm, OrvPrompt& prompt, OrvMessageSink& messages,
                                     std::string program_folder)
    : dm_(dm), prompt_(prompt), messages_(messages) {
  state_.ProgramFolder = std::move(program_folder);
}

bool OrvanelController::FormCreate() {
  return false;
}
void OrvanelController::FormActivate() {}
void OrvanelController::PageControl1Change(int new_tab) {
  tab_view_.CurrentTab = new_tab;
}
void OrvanelController::CreateDataStore() {}
void OrvanelController::ExitClick() {
  terminated_ = true;
}
void OrvanelController::FormClose() {
  ExitClick();
}
void OrvanelController::SetSortOrder(int code) {
  state_.SortOrder = code;
}
void OrvanelController::ApplySortOrder() {}
void OrvanelController::RefreshPickLists() {}

}  // namespace orv
