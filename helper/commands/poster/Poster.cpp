#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

void poster(const std::string&, double, const std::string&) { notAvailableYet("poster"); }

}  // namespace vorn
