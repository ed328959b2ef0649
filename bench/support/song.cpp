/*
 * Supplies ffmpeg expressions for a synthetic song and the path of the audio to decode, rendering
 * an expression only when the environment names no file.
 */
#include "support/song.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "media/process.h"

namespace kestrun::bench {

std::string groove_expr() {
  // A beat lasts 60 / 128 = 0.46875 s and a bar four beats, 1.875 s. Adding one beat inside the
  // snare's two-beat mod restarts its decay at 0.46875 s, on beat 2. st(0) must stay ahead of the
  // ld(0) terms, which reuse the chord's root.
  return "0.5*(0.8*sin(2*PI*55*mod(t,0.46875)*(1+2*exp(-30*mod(t,0.46875))))*exp(-9*mod(t,0.46875))"
         " + (0.5*(random(0)*2-1)+0.3*sin(2*PI*180*t))*exp(-18*mod(t+0.46875,2*0.46875))"
         " + 0.15*(random(1)*2-1)*exp(-70*mod(t,0.46875/2))"
         " + 0.08*(sin(2*PI*st(0,if(eq(mod(floor(t/1.875),4),0),220,if(eq(mod(floor(t/1.875),4),1),174.61,"
         "if(eq(mod(floor(t/1.875),4),2),261.63,196))))*t)+sin(2*PI*1.26*ld(0)*t)+sin(2*PI*1.5*ld(0)*t)))";
}

std::string vocal_song_expr() {
  return groove_expr() +
         " + 0.2*pow(sin(PI*mod(t,1.875)/1.875),2)*(sin(st(1,2*PI*if(lt(mod(t,3.75),1.875),392,523.25)*t"
         "+1.2*sin(2*PI*5.5*t)))+0.5*sin(2*ld(1))+0.25*sin(3*ld(1)))";
}

std::string song_path(const std::string& expr, int seconds, const std::string& file_name) {
  if (const char* given = std::getenv("KESTRUN_BENCH_SONG"); given != nullptr && *given != '\0') return given;
  const std::string path = (std::filesystem::temp_directory_path() / file_name).string();
  // The single quotes keep commas in the expression from splitting the filter description.
  const ProcessResult made =
      run_process({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc='" + expr + "':s=22050:d=" + std::to_string(seconds), path});
  if (made.exit_code != 0) throw std::runtime_error("cannot generate the benchmark song");
  return path;
}

}  // namespace kestrun::bench
