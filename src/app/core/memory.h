#pragma once

// How the process hands memory back to the system.

namespace kestrun {

// Makes every block of 128 KiB or more live in pages of its own, returned to
// the system as soon as it is freed. By default glibc raises that threshold
// after each such block is freed (up to 32 MiB), after which the analyses'
// song-long buffers come from the shared heap and stay counted against the
// process long after their use. Call once, first thing in main; a no-op
// where the C library has no such setting.
void return_large_blocks_when_freed();

}  // namespace kestrun
