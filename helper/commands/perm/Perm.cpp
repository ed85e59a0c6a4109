// perm: the permission report, on its own.
#include "commands/Commands.hpp"
#include "shared/PermissionReport.hpp"

namespace vorn {

Json permissions() { return permissionReport(); }

}  // namespace vorn
