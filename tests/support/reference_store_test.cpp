// The stored answers of the reference tools: read back bit for bit, found only
// for the inputs they were made from, and made with the pinned tools.

#include "support/reference_store.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include "support/test_support.h"

namespace kestrun::test {
namespace {

// Bits are compared instead of doubles because -0.0 == 0.0 holds, so a lost sign would pass an
// ordinary comparison.
std::vector<std::uint64_t> bits_of(const nlohmann::json& array) {
  std::vector<std::uint64_t> bits;
  for (const auto& v : array) bits.push_back(std::bit_cast<std::uint64_t>(v.get<double>()));
  return bits;
}

TEST(ReferenceStore, PackedArraysComeBackBitForBit) {
  nlohmann::json doubles = nlohmann::json::array();
  nlohmann::json floats = nlohmann::json::array();
  nlohmann::json integers = nlohmann::json::array();
  // One value that does not fit a float32 decides for its whole array: sin(0) / 3 is exactly 0 and
  // would fit, sin(1) / 3 does not. The cast to float and back gives `floats` only values that
  // fit.
  for (int i = 0; i < 40; ++i) {
    doubles.push_back(std::sin(i) / 3.0);
    floats.push_back(static_cast<double>(static_cast<float>(std::cos(i))));
    integers.push_back(i * 7);
  }
  // Edge values: the sign of zero must survive, and so must the smallest subnormal, which a float
  // would round to 0; the largest float must still count as a float32.
  doubles.push_back(-0.0);
  doubles.push_back(std::numeric_limits<double>::denorm_min());
  floats.push_back(static_cast<double>(std::numeric_limits<float>::max()));
  // The 40 integers are long enough to pack and stay plain because of their kind; `short` holds
  // fractions and stays plain because 2 is below 16.
  const nlohmann::json answer = {{"nested", {{"doubles", doubles}, {"floats", floats}}},
                                 {"integers", integers},
                                 {"short", {0.1, 0.2}},
                                 {"shape", {3, 4}}};

  const nlohmann::json packed = pack_arrays(answer);
  EXPECT_TRUE(packed["nested"]["doubles"].contains("f64"));
  EXPECT_TRUE(packed["nested"]["floats"].contains("f32"));
  EXPECT_EQ(packed["integers"], integers) << "integers stay as they are";
  EXPECT_EQ(packed["short"], answer["short"]) << "short arrays stay as they are";

  // Goes through JSON text, so that writing and parsing the packed form is covered too.
  const nlohmann::json back = unpack_arrays(nlohmann::json::parse(packed.dump()));
  EXPECT_EQ(bits_of(back["nested"]["doubles"]), bits_of(doubles));
  EXPECT_EQ(bits_of(back["nested"]["floats"]), bits_of(floats));
  EXPECT_EQ(back["integers"], integers);
  EXPECT_EQ(back["shape"], answer["shape"]);
}

TEST(ReferenceStore, AKeyNamesEachInputFileByItsContent) {
  TempDir dir;
  const std::string wav = dir.file("song.wav");
  // The temporary stream closes at the end of the statement, so the bytes are written before
  // reference_key reads the file.
  std::ofstream(wav) << "first";
  const std::string first = reference_key({"analyze", wav, "4"});
  EXPECT_TRUE(first.starts_with("analyze:song.wav#")) << first;
  EXPECT_TRUE(first.ends_with(":4")) << first;

  TempDir other;
  std::ofstream(other.file("song.wav")) << "first";
  EXPECT_EQ(reference_key({"analyze", other.file("song.wav"), "4"}), first) << "the folder does not count";
  // Opening the file again truncates it, so the name stays and only the MD5 part of the key can
  // differ.
  std::ofstream(wav) << "second";
  EXPECT_NE(reference_key({"analyze", wav, "4"}), first) << "the content does";
  // new.ckpt is never created, so the field stays in the key as its full path, without an MD5.
  EXPECT_EQ(reference_key({"checkpoint", dir.file("new.ckpt")}), "checkpoint:" + dir.file("new.ckpt"));
}

TEST(ReferenceStore, AMissingAnswerSaysHowToMakeIt) {
  const ReferenceStore store("librosa");
  try {
    store.answer("analyze:nothing.wav#0");
    FAIL() << "no answer is stored for that key";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("run scripts/make_references.sh"), std::string::npos)
        << error.what();
  }
}

// The stored answers were made with the tools that the requirements files
// pin; after a change of a pin, scripts/make_references.sh makes them again.
TEST(ReferenceStore, AnswersWereMadeWithThePinnedTools) {
  const struct {
    const char* tool;
    const char* requirements;
    const char* main_package;
  } cases[] = {
      {"librosa", "requirements.txt", "librosa"},
      {"beat_this", "requirements-torch.txt", "beat-this"},
  };
  if (recording_references()) GTEST_SKIP() << "the answers are being made anew";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const auto versions = ReferenceStore(c.tool).versions();
    const auto pins = pinned_versions(std::filesystem::path(KESTRUN_TEST_SCRIPTS) / c.requirements);
    // Both must be present, since the loop below passes over names without a pin: with no versions
    // stored it would compare nothing and pass.
    ASSERT_TRUE(versions.contains(c.main_package));
    ASSERT_TRUE(pins.contains(c.main_package));
    for (const auto& [name, version] : versions) {
      if (!pins.contains(name)) continue;
      EXPECT_EQ(version, pins.at(name)) << name << ": the stored answers were made with another version than "
                                        << c.requirements << " pins; run scripts/make_references.sh";
    }
  }
}

}  // namespace
}  // namespace kestrun::test
