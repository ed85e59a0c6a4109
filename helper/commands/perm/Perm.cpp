#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

Json permissions() { notAvailableYet("perm"); }

}  // namespace vorn
