#include "media/audio_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string_view>

#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using test::make_expr_wav;
using test::TempDir;

float peak(const std::vector<float>& x) {
  float p = 0;
  for (float v : x) p = std::max(p, std::abs(v));
  return p;
}

TEST(DecodeAudio, HonoursTheRequestedRateAndKeepsTheDuration) {
  TempDir dir;
  const std::string path = dir.file("tone.wav");
  test::make_tone(path, 2.0, 1, 44100);
  for (int rate : {8000, 22050, 44100}) {
    const AudioSignal signal = decode_audio(path, rate);
    EXPECT_EQ(signal.sample_rate, rate);
    // The resampler may add or drop a few samples at the ends.
    EXPECT_NEAR(static_cast<double>(signal.samples.size()), 2.0 * rate, 0.002 * rate) << rate;
    EXPECT_NEAR(signal.duration_s(), 2.0, 0.002) << rate;
  }
}

// A told duration reserves room for the samples: a right one holds them all
// without the signal growing past it; a wrong one, or none, changes nothing
// of the samples.
TEST(DecodeAudio, ReservesRoomForTheToldDurationWithoutChangingTheSamples) {
  TempDir dir;
  const std::string path = dir.file("tone.wav");
  test::make_tone(path, 3.0, 1, 44100);
  const AudioSignal plain = decode_audio(path, 22050);
  for (double told : {3.0, 1.0, 0.0, -1.0, 3.0e4}) {
    const AudioSignal reserved = decode_audio(path, 22050, system_tool_locator(), nullptr, told);
    EXPECT_EQ(reserved.samples, plain.samples) << told << " s told";
  }
  const AudioSignal right = decode_audio(path, 22050, system_tool_locator(), nullptr, 3.0);
  EXPECT_EQ(right.samples.capacity(), detail::samples_to_reserve(3.0, 22050));
  EXPECT_EQ(detail::samples_to_reserve(3.0, 22050),
            static_cast<std::size_t>(std::ceil((3.03 + 2.0) * 22050)));
  EXPECT_EQ(detail::samples_to_reserve(0.0, 22050), 0U);
  EXPECT_EQ(detail::samples_to_reserve(3 * 3600.0, 22050), 0U);  // over two hours: no reservation
}

TEST(DecodeAudio, ReturnsSixteenBitSamplesExactlyAtFullScale) {
  TempDir dir;
  const std::string path = dir.file("square.wav");
  // +0.5 then -0.5 full scale, 100 Hz.
  make_expr_wav(path, "if(lt(mod(t,0.01),0.005),0.5,-0.5)", 0.1);
  const AudioSignal signal = decode_audio(path, 22050);
  ASSERT_EQ(signal.samples.size(), 2205U);
  EXPECT_EQ(signal.samples.front(), 0.5F);
  EXPECT_EQ(peak(signal.samples), 0.5F);
  EXPECT_TRUE(std::all_of(signal.samples.begin(), signal.samples.end(),
                          [](float v) { return v == 0.5F || v == -0.5F; }));
}

TEST(DecodeAudio, MixesStereoDownToTheMeanOfTheChannels) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string expr;  // left|right
    float expected_peak;
  };
  const std::vector<Case> cases = {
      {"same on both sides", "0.6*sin(2*PI*440*t)|0.6*sin(2*PI*440*t)", 0.6F},
      {"left only", "0.6*sin(2*PI*440*t)|0", 0.3F},
      {"opposite phases cancel", "0.6*sin(2*PI*440*t)|-0.6*sin(2*PI*440*t)", 0.0F},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("stereo.wav");
    test::ffmpeg({"-f", "lavfi", "-i", "aevalsrc='" + c.expr + "':s=22050:d=0.5", "-ac", "2", path});
    const AudioSignal signal = decode_audio(path, 22050);
    EXPECT_EQ(signal.samples.size(), 11025U) << c.name;
    EXPECT_NEAR(peak(signal.samples), c.expected_peak, 2e-4) << c.name;
  }
}

TEST(DecodeAudio, UndecodableFilesThrowNamingTheFile) {
  TempDir dir;
  const std::string text = dir.file("x.mp3");
  std::ofstream(text) << "this is not audio\n";
  const std::string video_only = dir.file("silent.mp4");
  test::make_video(video_only, "25", 0.5);
  for (const std::string& path : {text, video_only, dir.file("missing.wav")}) {
    try {
      decode_audio(path, 22050);
      ADD_FAILURE() << "no error for " << path;
    } catch (const KestrunError& e) {
      const std::string what = e.what();
      EXPECT_EQ(e.kind(), ErrorKind::audio_decode);
      EXPECT_NE(what.find(path), std::string::npos) << what;
      // ffmpeg's own reason follows the name; for a file that is there, what
      // to do about it.
      EXPECT_GT(what.size(), path.size() + 30) << what;
      EXPECT_EQ(what.find("may be damaged") != std::string::npos, path != dir.file("missing.wav")) << what;
    }
  }
}

TEST(DecodeAudio, MissingFfmpegIsAToolStartError) {
  TempDir dir;
  const std::string path = dir.file("tone.wav");
  test::make_tone(path, 0.2);
  const ToolLocator nowhere = [&](std::string_view) { return dir.file("no-such-ffmpeg"); };
  try {
    decode_audio(path, 22050, nowhere);
    ADD_FAILURE() << "no error";
  } catch (const KestrunError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::tool_start);
  }
}

// Pieces that split samples anywhere: one byte at a time, three bytes, a
// sample and a half; whatever the cut, the samples come out whole and in
// order, and the two bytes of a partial sample at the end are dropped.
TEST(DecodeAudio, SplitsRawFloatPiecesIntoWholeSamples) {
  const std::vector<float> values = {0.25F, -1.0F, 0.75F, 1e-30F, -0.5F, 3.0F, 0.125F};
  std::string bytes(values.size() * sizeof(float) + 2, '\0');
  std::memcpy(bytes.data(), values.data(), values.size() * sizeof(float));
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{6}, bytes.size()}) {
    detail::F32leSplitter splitter;
    std::vector<float> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      splitter.feed(std::string_view(bytes).substr(at, piece), [&](std::span<const float> samples) {
        out.insert(out.end(), samples.begin(), samples.end());
      });
    }
    EXPECT_EQ(out, values) << "pieces of " << piece << " bytes";
  }
}

// The samples handed on during the decode are the samples it returns.
TEST(DecodeAudio, HandsOnTheSamplesWhileDecoding) {
  TempDir dir;
  const std::string path = dir.file("noise.mp3");
  test::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=20:c=pink:r=44100:a=0.3", "-ac", "2", path});
  std::vector<float> handed;
  int pieces = 0;
  const AudioSignal signal =
      decode_audio(path, 22050, system_tool_locator(), [&](std::span<const float> samples) {
        handed.insert(handed.end(), samples.begin(), samples.end());
        ++pieces;
      });
  EXPECT_EQ(handed, signal.samples);
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(signal.samples, decode_audio(path, 22050).samples);
}

// A failure of the receiver stops the decode and reaches the caller.
TEST(DecodeAudio, AFailingReceiverEndsTheDecode) {
  TempDir dir;
  const std::string path = dir.file("tone.wav");
  test::make_tone(path, 5.0);
  EXPECT_THROW(decode_audio(path, 22050, system_tool_locator(),
                            [](std::span<const float>) { throw std::runtime_error("receiver failed"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace kestrun
