#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

void requestPermission(const std::string&) { notAvailableYet("request"); }

}  // namespace vorn
