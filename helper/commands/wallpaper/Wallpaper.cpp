#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

Json wallpaper(const std::string&, int64_t) { notAvailableYet("wallpaper"); }

}  // namespace vorn
