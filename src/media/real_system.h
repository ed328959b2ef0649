#pragma once

// The operating system as the output folder choice and the hand-off see it.

#include "app/core/system_access.h"

namespace kestrun {

// This machine: its file system, environment and process starts. There is
// no registry here, and no associated-application opener.
SystemAccess real_system();

}  // namespace kestrun
