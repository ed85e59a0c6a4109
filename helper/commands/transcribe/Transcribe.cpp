#include "commands/Commands.hpp"
#include "commands/NotAvailable.hpp"

namespace vorn {

void transcribe(const std::string&, const std::optional<std::string>&) { notAvailableYet("transcribe"); }

}  // namespace vorn
