#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"
#include "frontend/Output.hpp"

namespace vorn {

void record() {
  printErr("record is not available yet.");
  exitProcess(1);
}

}  // namespace vorn
