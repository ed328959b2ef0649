#pragma once

// The one way this program starts child processes: an argument vector, never a
// command shell.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/platform.h"
#include "app/core/process_types.h"

namespace kestrun {

// Windows process-creation flag that keeps a console window from opening.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000U;

// The start rule for child processes: on Windows a start without creation flags
// of its own gets kCreateNoWindow; flags given by the caller, even 0, pass
// unchanged. Elsewhere nothing changes.
ProcessOptions no_console_window_options(ProcessOptions options, Platform platform);

// Runs argv[0] with the given arguments and waits for it (or for the time
// limit). A program without a folder in its name is looked up on PATH.
// Throws KestrunError of kind "ToolStartError" when the program cannot be
// started at all.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv[0] without waiting for it; its exit status is never examined.
// Throws like run_process when it cannot be started.
void start_process_detached(const std::vector<std::string>& argv);

}  // namespace kestrun
