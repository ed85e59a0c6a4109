#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

void thumbnail(const std::string&, uint32_t, const std::string&, int64_t) { notAvailableYet("thumbnail"); }

}  // namespace vorn
