#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

void listSources() { notAvailableYet("sources"); }

}  // namespace vorn
