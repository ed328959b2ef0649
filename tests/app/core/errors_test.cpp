/*
 * Checks the texts made from a caught failure: a trace with the job stage, a kind with a trace but
 * no stage, and the bare message. Each test runs a table of failures through one function and
 * compares whole strings, so a changed space or line break fails too. The program's own errors,
 * standard exceptions and thrown values that are no exceptions are covered.
 */
#include "app/core/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kestrun {
namespace {

// Where the failures below say they were raised.
constexpr SourceLocation kWhere{"src/app/core/file_io.cpp", 25, "write_file_atomically"};

TEST(DescribeFailure, NamesKindAndMessageThenTheStageThenWhereItWasRaised) {
  const KestrunError own(ErrorKind::os_error, "cannot write \"a.otio\"", kWhere);
  const std::runtime_error other("disk full");
  const struct {
    const char* name;
    // Points at the locals above without owning them; null stands for a thrown value that is no
    // std::exception, which leaves the kind argument as the only source of the word "int".
    const std::exception* error;
    const char* kind;
    std::string trace;
  } cases[] = {
      {"own failure", &own, "OperatingSystemError",
       "OperatingSystemError: cannot write \"a.otio\"\n"
       "  in stage \"write timeline\" of the generation job\n"
       "  at src/app/core/file_io.cpp:25 in write_file_atomically"},
      {"no place known", &other, "std::runtime_error",
       "std::runtime_error: disk full\n"
       "  in stage \"write timeline\" of the generation job"},
      {"not an exception", nullptr, "int",
       "int: unknown failure\n"
       "  in stage \"write timeline\" of the generation job"},
  };
  // The stage line appears in each trace, while the "at" line needs an error that carries a place:
  // own gives three lines, other only two.
  for (const auto& c : cases)
    EXPECT_EQ(describe_failure(c.error, c.kind, "write timeline"), c.trace) << c.name;
}

TEST(DescribeException, NamesTheKindInTheProgramsOwnWords) {
  const struct {
    const char* name;
    // An exception_ptr keeps its exception alive and hides its type, so describe_exception has to
    // work out the kind itself, where describe_failure is handed it.
    std::exception_ptr error;
    const char* kind;
    std::string trace;
  } cases[] = {
      {"invalid value", std::make_exception_ptr(KestrunError(ErrorKind::invalid_value, "no beats", kWhere)),
       "InvalidValueError",
       "InvalidValueError: no beats\n"
       "  at src/app/core/file_io.cpp:25 in write_file_atomically"},
      {"refused by the system", std::make_exception_ptr(KestrunError(ErrorKind::os_error, "no pipe", kWhere)),
       "OperatingSystemError",
       "OperatingSystemError: no pipe\n"
       "  at src/app/core/file_io.cpp:25 in write_file_atomically"},
      // Without a place there is nothing to trace but the first line.
      {"standard exception", std::make_exception_ptr(std::runtime_error("disk full")), "std::runtime_error",
       "std::runtime_error: disk full"},
  };
  for (const auto& c : cases) {
    const FailureText text = describe_exception(c.error);
    EXPECT_EQ(text.kind, c.kind) << c.name;
    EXPECT_EQ(text.trace, c.trace) << c.name;
  }
}

// Only the message is expected, with no kind or place in front. The thrown 42 has no message and
// gives "unknown error", a different wording from the "unknown failure" in the traces of
// describe_failure.
TEST(ErrorText, TheMessageOfWhateverWasThrown) {
  const struct {
    const char* name;
    std::exception_ptr error;
    const char* text;
  } cases[] = {
      {"standard exception", std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
      {"own failure", std::make_exception_ptr(KestrunError(ErrorKind::tool_start, "cannot start \"open\"")),
       "cannot start \"open\""},
      {"not an exception", std::make_exception_ptr(42), "unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.error), c.text) << c.name;
}

}  // namespace
}  // namespace kestrun
