#include "export/output_name.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(OtioFileName, KeepsTheFirst25CharactersOfTheSongName) {
  const struct {
    const char* song;
    const char* file;
  } cases[] = {
      {"/music/party.mp3", "kestrun_party.otio"},
      {"/music/My Very Long Song Title - Extended Mix.mp3", "kestrun_My Very Long Song Title -.otio"},
      // 25th character is a blank: it stays.
      {"/m/abcdefghijklmnopqrstuvwx yz.wav", "kestrun_abcdefghijklmnopqrstuvwx .otio"},
      // Accented letters count as one character each and are never cut in half.
      {"/m/Ééééééééééééééééééééééééééé.flac", "kestrun_Ééééééééééééééééééééééééé.otio"},
      {"/m/live.at.home.m4a", "kestrun_live.at.home.otio"},
      {"/m/noext", "kestrun_noext.otio"},
  };
  for (const auto& c : cases) EXPECT_EQ(otio_file_name(c.song), c.file) << c.song;
}

}  // namespace
}  // namespace kestrun
