#pragma once

// The generated song that the benchmark programs run on when no song is
// given, the same that the bench scripts make with bench/support/song.sh:
// change both together.

#include <string>

namespace kestrun::bench {

// The groove, as an ffmpeg aevalsrc expression: 128 BPM, a pitch-swept kick
// on every beat, a noisy snare on 2 and 4, a noise hi-hat on eighths and a
// three-note chord changing every bar.
std::string groove_expr();

// The groove with a sung-like line on top: a tone with vibrato and two
// overtones, 392 Hz and 523 Hz a bar each, swelling with every bar.
std::string vocal_song_expr();

// The song to decode: the file KESTRUN_BENCH_SONG names when it is set, else
// `expr` rendered by ffmpeg at 22050 Hz for `seconds` into the WAV file
// `file_name` in the temporary folder. Throws when ffmpeg fails.
std::string song_path(const std::string& expr, int seconds, const std::string& file_name);

}  // namespace kestrun::bench
