#include "commands/Commands.hpp"
#include "frontend/Output.hpp"

namespace vorn {

void runPty(const std::vector<std::string>&) {
  printErr("pty is not available yet.");
  exitProcess(1);
}

}  // namespace vorn
