// Wall time of one chronological sort of a day's worth of clips: 300 small
// files that differ only in their creation time and timecode, probed with the
// real ffprobe.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "media/ff_tool.h"
#include "media/process.h"
#include "media/timecode.h"

namespace {

constexpr int kClipCount = 300;
constexpr int kOutputsPerRun = 50;  // copies written by one ffmpeg run

void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kestrun::ff_tool("ffmpeg"), "-y", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  kestrun::ProcessOptions options;
  options.capture_stderr = true;
  const auto result = kestrun::run_process(argv, options);
  if (result.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + result.err);
}

// A folder of clips made once per benchmark run and removed at the end.
class ClipFolder {
 public:
  ClipFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-chrono-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    make_clips();
  }
  ~ClipFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ClipFolder(const ClipFolder&) = delete;
  ClipFolder& operator=(const ClipFolder&) = delete;

  const std::vector<kestrun::ClipInfo>& clips() const { return clips_; }

 private:
  void make_clips() {
    const std::string base = (dir_ / "base.mov").string();
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.2", "-pix_fmt", "yuv420p",
                "-c:v", "mpeg4", "-timecode", "08:00:00:00", base});

    // Creation times over one day, several clips sharing a second so that the
    // timecode and the path have to break ties; the input order is shuffled.
    std::vector<kestrun::ClipInfo> clips;
    for (int i = 0; i < kClipCount; i += kOutputsPerRun) {
      std::vector<std::string> args = {"-i", base};
      for (int j = i; j < std::min(i + kOutputsPerRun, kClipCount); ++j) {
        const int second_of_day = 8 * 3600 + (j / 3) * 120;
        char creation[64];
        std::snprintf(creation, sizeof creation, "creation_time=2024-06-15T%02d:%02d:%02dZ",
                      second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
        char timecode[32];
        std::snprintf(timecode, sizeof timecode, "timecode=%02d:%02d:%02d:00", second_of_day / 3600,
                      second_of_day / 60 % 60, (second_of_day + j % 3) % 60);
        char name[32];
        std::snprintf(name, sizeof name, "C%04d.mov", 1000 + j);
        const std::string path = (dir_ / name).string();
        // The copy keeps the video stream and gets a fresh timecode track.
        args.insert(args.end(),
                    {"-map", "0:v", "-c", "copy", "-metadata", creation, "-metadata:s:v:0", timecode, path});
        clips.push_back({path, 5, 25.0});
      }
      run_ffmpeg(args);
    }
    std::mt19937 generator(42);
    std::shuffle(clips.begin(), clips.end(), generator);
    clips_ = std::move(clips);
  }

  std::filesystem::path dir_;
  std::vector<kestrun::ClipInfo> clips_;
};

void BM_SortClipsChronologically(benchmark::State& state) {
  static const ClipFolder folder;
  const kestrun::LogSink quiet = [](const std::string&) {};
  for (auto _ : state) {
    auto sorted = kestrun::sort_clips_chronologically(folder.clips(), quiet);
    benchmark::DoNotOptimize(sorted.data());
  }
  state.counters["clips"] = static_cast<double>(folder.clips().size());
}
BENCHMARK(BM_SortClipsChronologically)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
