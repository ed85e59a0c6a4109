#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

void trim(const std::string&, double, double, const std::string&) { notAvailableYet("trim"); }

}  // namespace vorn
