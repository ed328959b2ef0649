#pragma once

// Standard input, output and error as the command line relies on them.

namespace kestrun {

// A closed standard stream is opened on /dev/null, so that no file the
// program opens later takes its place and receives log lines; and a reader
// that goes away (`kestrun-cli generate ... | head -1`) no longer ends the
// program with SIGPIPE: the write fails instead, which ends the log, not the
// job. Child processes start with SIGPIPE at its default again. Call it first
// in main.
void prepare_standard_streams();

}  // namespace kestrun
