#pragma once

namespace kestrun {

// The operating systems Kestrun knows about. Code that differs per system takes
// a Platform value, so that every branch can be exercised on any machine.
enum class Platform { Windows, MacOS, Linux };

// The system this program runs on.
constexpr Platform current_platform() {
#if defined(_WIN32)
  return Platform::Windows;
#elif defined(__APPLE__)
  return Platform::MacOS;
#else
  return Platform::Linux;
#endif
}

}  // namespace kestrun
