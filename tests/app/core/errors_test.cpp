#include "app/core/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kestrun {
namespace {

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
