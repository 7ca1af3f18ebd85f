// SELECT commands: registration of the SELECT statement kinds.
#pragma once

namespace rzv {

// Registers SELECT and "(" with the command registry.
void RzvRegisterSelectCommands();

}  // namespace rzv
