#pragma once

#include <string_view>

namespace kestrun {

// The application's version, defined once for the whole program (set by the build).
inline constexpr std::string_view kAppVersion = KESTRUN_VERSION;

}  // namespace kestrun
