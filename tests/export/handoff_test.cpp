/*
 * Checks what open_in_resolve_and_reveal starts, opens and logs once an .otio file has been saved.
 * The table tests run on FakeSystem, so the macOS and Windows branches are exercised on any
 * machine. The tests at the end take real_system() and change PATH around the call, so they need a
 * Linux host with a POSIX shell. In both kinds a failure must end as log lines, not as an
 * exception that reaches the caller.
 */
#include "export/handoff.h"

#include <gtest/gtest.h>
#include <fstream>
#include <optional>

#include <cstdlib>
#include <filesystem>

#include "export/fake_system.h"
#include "media/real_system.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using Strings = std::vector<std::string>;

// Comes first when both installations exist: the "Windows with Resolve" row lists both files and
// expects only this one to be started.
const std::string RESOLVE = "C:\\Program Files\\Blackmagic Design\\DaVinci Resolve\\Resolve.exe";
const std::string RESOLVE_X86 = "C:\\Program Files (x86)\\Blackmagic Design\\DaVinci Resolve\\Resolve.exe";

// One row: the first fields script the fake system, the last three are the expected records. These
// are compared as vectors, so the order of starts and of log lines counts too.
struct HandoffCase {
  const char* name;
  Platform platform;
  std::string otio_path;
  Strings existing_files;
  Strings unstartable;
  bool open_fails;
  std::vector<Strings> started;
  Strings opened;
  Strings log;
};

TEST(OpenInResolveAndReveal, PerSystem) {
  // Also the expected spelling for the row with forward slashes: "C:/Users/me/..." has to reach
  // Explorer with backslashes.
  const std::string win_otio = "C:\\Users\\me\\Music\\kestrun_song.otio";
  // The switch and the path are two separate arguments, not one joined string.
  const Strings explorer = {"explorer.exe", "/select,", win_otio};
  // Two kinds of failure differ on Windows. When the associated application cannot open the file,
  // that is logged and Explorer still runs, so the success line follows. When Explorer itself
  // cannot start, the last line names the saved file instead, even though Resolve was already
  // started.
  const HandoffCase cases[] = {
      {"macOS",
       Platform::MacOS,
       "/Users/me/Music/kestrun_song.otio",
       {},
       {},
       false,
       {{"open", "-a", "DaVinci Resolve"}, {"open", "-R", "/Users/me/Music/kestrun_song.otio"}},
       {},
       {"→ DR aperto + Finder mostra il file."}},
      {"Windows with Resolve",
       Platform::Windows,
       win_otio,
       {RESOLVE, RESOLVE_X86},
       {},
       false,
       {{RESOLVE}, explorer},
       {},
       {"→ DR aperto + Explorer mostra il file."}},
      {"Windows with the 32-bit Resolve",
       Platform::Windows,
       win_otio,
       {RESOLVE_X86},
       {},
       false,
       {{RESOLVE_X86}, explorer},
       {},
       {"→ DR aperto + Explorer mostra il file."}},
      {"Windows without Resolve",
       Platform::Windows,
       win_otio,
       {},
       {},
       false,
       {explorer},
       {win_otio},
       {"→ DR aperto + Explorer mostra il file."}},
      {"Windows path with forward slashes",
       Platform::Windows,
       "C:/Users/me/Music/kestrun_song.otio",
       {RESOLVE},
       {},
       false,
       {{RESOLVE}, explorer},
       {},
       {"→ DR aperto + Explorer mostra il file."}},
      {"Windows: no associated application",
       Platform::Windows,
       win_otio,
       {},
       {},
       true,
       {explorer},
       {},
       {"(non-blocking) Opening the .otio with its associated application failed: no application is "
        "associated",
        "→ DR aperto + Explorer mostra il file."}},
      {"Windows: Explorer fails",
       Platform::Windows,
       win_otio,
       {RESOLVE},
       {"explorer.exe"},
       false,
       {{RESOLVE}},
       {},
       {"(non-blocking) Auto-open failed: cannot start \"explorer.exe\"", "→ File salvato: " + win_otio}},
      {"Linux opens only the folder",
       Platform::Linux,
       "/home/me/media/kestrun_song.otio",
       {},
       {},
       false,
       {{"xdg-open", "/home/me/media"}},
       {},
       {"→ File manager aperto."}},
      {"Linux without xdg-open",
       Platform::Linux,
       "/home/me/media/kestrun_song.otio",
       {},
       {"xdg-open"},
       false,
       {},
       {},
       {"(non-blocking) Auto-open failed: cannot start \"xdg-open\"",
        "→ File salvato: /home/me/media/kestrun_song.otio"}},
      {"macOS: open fails",
       Platform::MacOS,
       "/Users/me/a.otio",
       {},
       {"open"},
       false,
       {},
       {},
       {"(non-blocking) Auto-open failed: cannot start \"open\"", "→ File salvato: /Users/me/a.otio"}},
  };
  for (const auto& c : cases) {
    test::FakeSystem sys;
    sys.platform = c.platform;
    // The braces hold an iterator pair, so the set is filled from the range; an empty vector gives
    // an empty set.
    sys.files = {c.existing_files.begin(), c.existing_files.end()};
    sys.unstartable = {c.unstartable.begin(), c.unstartable.end()};
    sys.open_fails = c.open_fails;
    Strings log;
    // access() is called only after the row has been copied in, because it takes the platform by
    // value.
    open_in_resolve_and_reveal(c.otio_path, sys.access(),
                               [&](const std::string& line) { log.push_back(line); });
    // A program that cannot start is missing from this list and shows up only in the log.
    EXPECT_EQ(sys.started, c.started) << c.name;
    EXPECT_EQ(sys.opened, c.opened) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
  }
}

// xdg-open hands the folder on and ends: its exit status says whether the
// file manager opened. One still running after the wait counts as opened.
TEST(OpenInResolveAndReveal, LinuxReportsAnOpenerThatFailed) {
  // The platform is not set in this test; it relies on the Linux default of FakeSystem.
  const std::string otio = "/home/me/media/kestrun_song.otio";
  const struct {
    const char* name;
    // A negative status stands for the signal that ended the program: -9 has to be logged as
    // "signal 9", while 3 is logged as "status 3".
    std::optional<int> status;
    Strings log;
  } cases[] = {
      {"exit 0", 0, {"→ File manager aperto."}},
      {"still running", std::nullopt, {"→ File manager aperto."}},
      {"exit 3",
       3,
       {"(non-blocking) Auto-open failed: \"xdg-open\" exited with status 3", "→ File salvato: " + otio}},
      {"killed",
       -9,
       {"(non-blocking) Auto-open failed: \"xdg-open\" was ended by signal 9", "→ File salvato: " + otio}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeSystem sys;
    // The entry is stored even for nullopt, because a program without an entry would count as
    // exited with 0.
    sys.exit_status["xdg-open"] = c.status;
    Strings log;
    open_in_resolve_and_reveal(otio, sys.access(), [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(sys.started, (std::vector<Strings>{{"xdg-open", "/home/me/media"}}));
    // Proves there was exactly one wait, with the limit kOpenerWaitS passed on unchanged, so
    // comparing doubles for equality is fine here.
    EXPECT_EQ(sys.waits, std::vector<double>{kOpenerWaitS});
    EXPECT_EQ(log, c.log);
  }
}

// The real start and wait, with a stand-in xdg-open on the search path.
TEST(OpenInResolveAndRevealReal, AStandInOpenerThatFailsIsReported) {
  test::TempDir dir;
  const std::string otio_path = dir.file("kestrun_song.otio");
  const auto opener = dir.path() / "xdg-open";
  for (const auto& [code, expected] : std::vector<std::pair<int, Strings>>{
           {0, {"→ File manager aperto."}},
           {3,
            {"(non-blocking) Auto-open failed: \"xdg-open\" exited with status 3",
             "→ File salvato: " + otio_path}}}) {
    SCOPED_TRACE(code);
    {
      // The enclosing block closes the stream, which flushes the script before it is run. Linux
      // can also refuse to execute a file that is still open for writing.
      std::ofstream script(opener);
      script << "#!/bin/sh\nexit " << code << "\n";
    }
    // A file made by ofstream has no execute permission, and without it the search of PATH would
    // not start this script.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer that getenv returned. The
    // folder is then put in front of the old PATH, so the script is found before any installed
    // xdg-open.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    Strings log;
    open_in_resolve_and_reveal(otio_path, real_system(),
                               [&](const std::string& line) { log.push_back(line); });
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(log, expected);
  }
}

// This machine's own branch.
TEST(OpenInResolveAndRevealReal, LinuxOpensTheFolder) {
  test::TempDir dir;
  const std::string otio_path = dir.file("kestrun_song.otio");
  // Only the two start functions are replaced below, so the platform and the other calls remain
  // those of the real machine, but no file manager window opens.
  SystemAccess system = real_system();
  std::vector<Strings> started;
  system.start_detached = [&](const Strings& argv) { started.push_back(argv); };
  system.start_and_wait_briefly = [&](const Strings& argv, double) -> std::optional<int> {
    started.push_back(argv);
    return 0;
  };
  Strings log;
  open_in_resolve_and_reveal(otio_path, system, [&](const std::string& line) { log.push_back(line); });
  // The argument is the folder that holds the .otio, not the file itself.
  EXPECT_EQ(started, (std::vector<Strings>{{"xdg-open", dir.path().string()}}));
  EXPECT_EQ(log, Strings{"→ File manager aperto."});

  // The real start, on a search path without xdg-open: no file manager opens.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  // Drops the line from the first half, so the checks below see only the second call.
  log.clear();
  open_in_resolve_and_reveal(otio_path, real_system(), [&](const std::string& line) { log.push_back(line); });
  ::setenv("PATH", old_path.c_str(), 1);
  // ASSERT stops the test here, since log[0] and log[1] would be out of range on a shorter log.
  ASSERT_EQ(log.size(), 2U);
  // rfind with position 0 returns 0 only if the line begins with this text. The reason after it
  // comes from the real start and is left open.
  EXPECT_EQ(log[0].rfind("(non-blocking) Auto-open failed: ", 0), 0U) << log[0];
  EXPECT_EQ(log[1], "→ File salvato: " + otio_path);
}

}  // namespace
}  // namespace kestrun
