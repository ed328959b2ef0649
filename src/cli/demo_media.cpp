/*
 * Builds a small set of synthetic media by having ffmpeg render its own lavfi sources, so no input
 * files are needed. One 30-second song is encoded first, then a table of six-second clips is
 * worked through in order. Each render is a separate ffmpeg run, and the first one that fails
 * throws, so the caller gets either the full list of paths or an exception, with files already
 * written left in the folder.
 */
#include "cli/demo_media.h"

#include <filesystem>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "media/process.h"

namespace kestrun {

namespace {

// The output path goes last because ffmpeg applies the preceding options to it. With -y an
// existing file is overwritten without a prompt, so the same folder can be filled again.
void run_ffmpeg(const ToolLocator& tools, std::vector<std::string> args, const std::string& output) {
  std::vector<std::string> command = {tools("ffmpeg"), "-y", "-v", "error"};
  command.insert(command.end(), args.begin(), args.end());
  command.push_back(output);
  ProcessOptions options;
  // Captured so that the exception can quote ffmpeg's own message; "-v error" keeps ordinary
  // progress text out of it.
  options.capture_stderr = true;
  const ProcessResult result = run_process(command, options);
  if (result.exit_code != 0) {
    throw KestrunError(ErrorKind::called_process,
                       fmt::format("ffmpeg could not make \"{}\": {}", output, result.err));
  }
}

struct DemoClip {
  const char* name;
  // Needs at least one option already, since ":rate=" is appended: "testsrc=size=320x180" becomes
  // "testsrc=size=320x180:rate=25".
  const char* source;  // lavfi video source
  int fps;
  const char* created;   // creation time, UTC
  const char* timecode;  // start timecode, or empty
};

}  // namespace

DemoMedia make_demo_media(const std::string& folder, const ToolLocator& tools) {
  std::filesystem::create_directories(folder);
  DemoMedia media;
  media.song = (std::filesystem::path(folder) / "demo_song.mp3").string();
  // Kick with a click on every beat, a soft off-beat hat and a slowly swelling chord. The beat
  // lasts a whole number of analysis hops (22 x 512 samples at 22050 Hz, about
  // 117.5 BPM), so the tracker's tempo matches it exactly.
  constexpr double kBeat = 22 * 512 / 22050.0;
  // mod(t,{0}) restarts each decay on the beat, about every 0.511 s; adding half a beat moves the
  // hat to 0.255 s, 0.766 s and so on. The chord's gain swings between 0.2 and 1.0 over 16 s.
  const std::string song_expr = fmt::format(
      "0.8*sin(2*PI*55*t)*exp(-14*mod(t,{0}))+0.5*(random(0)*2-1)*exp(-150*mod(t,{0}))"
      "+0.06*(random(1)*2-1)*exp(-60*mod(t+{1},{0}))"
      "+0.12*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+sin(2*PI*329.63*t))*(0.6+0.4*sin(2*PI*t/16))",
      kBeat, kBeat / 2);
  // The single quotes keep the commas inside mod() from being read as filter separators.
  run_ffmpeg(tools,
             {"-f", "lavfi", "-i", fmt::format("aevalsrc=exprs='{}':s=44100:d=30", song_expr), "-ac", "2",
              "-c:a", "libmp3lame", "-q:a", "4"},
             media.song);

  // Table order is the order of media.clips, not of creation time: entrance.mp4 is fifth but has
  // the earliest time.
  const DemoClip clips[] = {
      {"ceremony_1.mp4", "testsrc2=size=320x180", 25, "2025-06-14T14:02:00Z", ""},
      {"ceremony_2.mov", "smptebars=size=320x180", 25, "2025-06-14T14:10:30Z", "01:00:00:00"},
      {"dance_1.mp4", "mandelbrot=size=320x180", 25, "2025-06-14T21:45:10Z", ""},
      {"dance_2.mp4", "life=size=320x180:mold=10:ratio=0.2:seed=2025", 50, "2025-06-14T22:01:00Z", ""},
      {"entrance.mp4", "rgbtestsrc=size=320x180", 25, "2025-06-14T13:30:00Z", ""},
      {"toast.mp4", "testsrc=size=320x180", 25, "2025-06-14T19:15:45Z", ""},
  };
  for (const auto& clip : clips) {
    const std::string path = (std::filesystem::path(folder) / clip.name).string();
    std::vector<std::string> args = {"-f",        "lavfi",
                                     "-i",        fmt::format("{}:rate={}", clip.source, clip.fps),
                                     "-t",        "6",
                                     "-pix_fmt",  "yuv420p",
                                     "-c:v",      "mpeg4",
                                     "-q:v",      "6",
                                     "-metadata", fmt::format("creation_time={}", clip.created)};
    if (*clip.timecode) {
      args.insert(args.end(), {"-timecode", clip.timecode});
    }
    run_ffmpeg(tools, args, path);
    media.clips.push_back(path);
  }
  return media;
}

}  // namespace kestrun
