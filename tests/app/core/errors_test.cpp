#include "app/core/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kestrun {
namespace {

// Where the failures below say they were raised.
constexpr SourceLocation kWhere{"src/app/core/file_io.cpp", 25, "write_file_atomically"};

TEST(DescribeFailure, GoesFromTheStageToWhereItWasRaisedAndEndsInKindAndMessage) {
  const KestrunError own(ErrorKind::os_error, "cannot write \"a.otio\"", kWhere);
  const std::runtime_error other("disk full");
  const struct {
    const char* name;
    const std::exception* error;
    const char* kind;
    std::string trace;
  } cases[] = {
      {"own failure", &own, "OperatingSystemError",
       "Failure trace (innermost last):\n"
       "  Stage \"write timeline\" of the generation job\n"
       "  File \"src/app/core/file_io.cpp\", line 25, in write_file_atomically\n"
       "OperatingSystemError: cannot write \"a.otio\""},
      {"no place known", &other, "std::runtime_error",
       "Failure trace (innermost last):\n"
       "  Stage \"write timeline\" of the generation job\n"
       "std::runtime_error: disk full"},
      {"not an exception", nullptr, "int",
       "Failure trace (innermost last):\n"
       "  Stage \"write timeline\" of the generation job\n"
       "int: unknown failure"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_failure(c.error, c.kind, "write timeline"), c.trace) << c.name;
}

TEST(DescribeException, NamesTheKindInTheProgramsOwnWords) {
  const struct {
    const char* name;
    std::exception_ptr error;
    const char* kind;
    std::string trace;
  } cases[] = {
      {"invalid value", std::make_exception_ptr(KestrunError(ErrorKind::invalid_value, "no beats", kWhere)),
       "InvalidValueError",
       "Failure trace (innermost last):\n"
       "  File \"src/app/core/file_io.cpp\", line 25, in write_file_atomically\n"
       "InvalidValueError: no beats"},
      {"refused by the system", std::make_exception_ptr(KestrunError(ErrorKind::os_error, "no pipe", kWhere)),
       "OperatingSystemError",
       "Failure trace (innermost last):\n"
       "  File \"src/app/core/file_io.cpp\", line 25, in write_file_atomically\n"
       "OperatingSystemError: no pipe"},
      // Without a place there is nothing to trace but the last line.
      {"standard exception", std::make_exception_ptr(std::runtime_error("disk full")), "std::runtime_error",
       "std::runtime_error: disk full"},
  };
  for (const auto& c : cases) {
    const FailureText text = describe_exception(c.error);
    EXPECT_EQ(text.kind, c.kind) << c.name;
    EXPECT_EQ(text.trace, c.trace) << c.name;
  }
}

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
