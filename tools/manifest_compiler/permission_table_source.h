#pragma once

#include <string>

#include "cpp_emitter.h"
#include "permission_resolver.h"

namespace reelkeeper::tools {

// The C++ initializer of reelkeeper::manifest::PermissionTable for the resolved table; the arrays
// it points into go to the emitter's definitions.
std::string permission_table_initializer(const ResolvedTable& table, CppEmitter& emitter);

}  // namespace reelkeeper::tools
