#pragma once

// Ctrl-C and termination requests for the command line.

namespace kestrun {

// From here on SIGINT and SIGTERM no longer end the program at once: one
// thread waits for them, and on either it ends the child processes, removes
// the files still being written (a timeline or report being replaced stays as
// it was), says so on standard error and ends the program with exit status
// 130. One that arrives while the outputs are being put in place waits for
// them; after that the run counts as finished and ends with exit status 0.
// Call it first in main, before any other thread starts, so that every
// thread inherits the blocked signals.
void handle_interruptions();

}  // namespace kestrun
