#include "media/process.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

TEST(RunProcess, PassesArgumentsLiterallyWithoutAShell) {
  // Shell syntax in an argument must arrive unchanged.
  const auto result = run_process({"printf", "%s|%s", "a b; echo x", "$HOME `id`"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "a b; echo x|$HOME `id`");
}

TEST(RunProcess, CapturesStandardOutputAndDiscardsStandardErrorUnlessAsked) {
  const std::vector<std::string> command = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  const auto discarded = run_process(command);
  EXPECT_EQ(discarded.out, "out\n");
  EXPECT_EQ(discarded.err, "");
  EXPECT_EQ(discarded.exit_code, 3);

  ProcessOptions options;
  options.capture_stderr = true;
  const auto captured = run_process(command, options);
  EXPECT_EQ(captured.err, "err\n");
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeLimit) {
  ProcessOptions options;
  options.timeout_s = 0.2;
  const auto result = run_process({"sleep", "30"}, options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_NE(result.exit_code, 0);
}

TEST(RunProcess, TheLimitAlsoCoversAChildThatClosesItsOutputEarly) {
  ProcessOptions options;
  options.timeout_s = 0.3;
  const auto result = run_process({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, options);
  EXPECT_TRUE(result.timed_out);

  options.timeout_s = 10.0;
  const auto quick = run_process({"sh", "-c", "echo done; exit 4"}, options);
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.exit_code, 4);
  EXPECT_EQ(quick.out, "done\n");
}

TEST(RunProcess, ReadsLargeOutputWithoutDeadlock) {
  const auto result = run_process({"head", "-c", "3000000", "/dev/zero"});
  EXPECT_EQ(result.out.size(), 3000000U);
}

TEST(RunProcess, AProgramThatCannotBeStartedRaisesToolStartError) {
  try {
    run_process({"/nonexistent/ffprobe", "-v"});
    FAIL() << "expected a failure";
  } catch (const KestrunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::tool_start);
    EXPECT_NE(std::string(error.what()).find("/nonexistent/ffprobe"), std::string::npos);
  }
  EXPECT_THROW(run_process({"kestrun-no-such-program"}), KestrunError);
  EXPECT_THROW(start_process_detached({"/nonexistent/tool"}), KestrunError);
}

TEST(PatchedPopenInit, AddsNoWindowFlagOnlyOnWindowsWithoutCallerFlags) {
  const struct {
    Platform platform;
    std::optional<std::uint32_t> given;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {Platform::Windows, std::nullopt, kCreateNoWindow},
      {Platform::Windows, 0U, 0U},
      {Platform::Windows, 0x10U, 0x10U},
      {Platform::Linux, std::nullopt, std::nullopt},
      {Platform::MacOS, std::nullopt, std::nullopt},
      {Platform::Linux, 0x10U, 0x10U},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.creation_flags = c.given;
    EXPECT_EQ(no_console_window_options(options, c.platform).creation_flags, c.expected);
  }
  EXPECT_EQ(kCreateNoWindow, 134217728U);
}

}  // namespace
}  // namespace kestrun
