/*
 * Pins down how the name of a .otio file is derived from a song's path, and how such names are
 * recognised again. otio_file_name builds the plain or numbered name, and is_otio_file_name_for
 * must accept exactly the forms it can produce, so a change to one needs the same change in the
 * other.
 */
#include "export/output_name.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// The folder and the last extension are dropped before the cut, so dots inside the name survive.
// The limit applies to the song's part only, not to the prefix or the extension.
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
      // Bytes that are not UTF-8 (a Latin-1 "é") become "_", one each, and
      // count as one character each.
      {"/m/caf\xe9 \xe0 Paris.mp3", "kestrun_caf_ _ Paris.otio"},
      {"/m/\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xc0\xc1\x80\x81\x82\x83\x84\x85\x86\x87"
       "\x88\x89\x8a\x8b\x8c.wav",
       "kestrun__________________________.otio"},
  };
  for (const auto& c : cases) EXPECT_EQ(otio_file_name(c.song), c.file) << c.song;
}

// Number 1 means the plain name, and counting becomes visible at 2. The number is added after the
// cut, so it never shortens the song's part.
TEST(OtioFileName, NumbersTheNamesAfterThePlainOne) {
  EXPECT_EQ(otio_file_name("/music/party.mp3", 1), "kestrun_party.otio");
  EXPECT_EQ(otio_file_name("/music/party.mp3", 2), "kestrun_party (2).otio");
  EXPECT_EQ(otio_file_name("/m/My Very Long Song Title - Extended Mix.mp3", 12),
            "kestrun_My Very Long Song Title - (12).otio");
}

TEST(OtioFileName, KnowsEveryNameATimelineOfTheSongMayTake) {
  const std::string song = "/m/My Very Long Song Title - Extended Mix.mp3";
  for (const char* name :
       {"kestrun_My Very Long Song Title -.otio", "kestrun_My Very Long Song Title - (2).otio",
        "kestrun_My Very Long Song Title - (140).otio"}) {
    EXPECT_TRUE(is_otio_file_name_for(name, song)) << name;
  }
  // Near misses that otio_file_name does not produce: the uncut title, the number 1, a leading
  // zero, an empty or non-numeric number, and another extension.
  for (const char* name :
       {"kestrun_My Very Long Song Title - Extended Mix.otio", "kestrun_My Very Long Song Title - (1).otio",
        "kestrun_My Very Long Song Title - (02).otio", "kestrun_My Very Long Song Title - ().otio",
        "kestrun_My Very Long Song Title - (2).json", "kestrun_My Very Long Song Title - (x).otio",
        "report.json"}) {
    EXPECT_FALSE(is_otio_file_name_for(name, song)) << name;
  }
}

}  // namespace
}  // namespace kestrun
