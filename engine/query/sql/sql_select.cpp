#include "engine/query/sql/sql_select.h"

namespace rzv {

void RzvRegisterSelectCommands() {}

}  // namespace rzv
