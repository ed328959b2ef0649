#pragma once

// Failures that travel up to the generation job's failure boundary.

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrun {

// A failure with a kind (a short class name such as "ToolStartError") and the
// place in the code where it was raised.
class KestrunError : public std::runtime_error {
 public:
  KestrunError(std::string kind, const std::string& message,
               std::source_location where = std::source_location::current());

  const std::string& kind() const noexcept { return kind_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string kind_;
  std::source_location where_;
};

// Name of the kind of the exception currently being handled: the kind of a
// KestrunError, the demangled type name of any other exception.
std::string current_exception_kind();

// Multi-line diagnostic trace of a failure caught in `stage`: the stage, where
// the failure arose when known, and its kind and message.
std::string describe_failure(const std::exception* error, std::string_view kind,
                             std::string_view stage);

// A failure held in an exception_ptr, in words: its kind (as
// current_exception_kind names it), its message ("unknown failure" for a
// thrown value that is not a std::exception) and a trace that names where it
// arose when that is known, ending in "{kind}: {message}".
struct FailureText {
  std::string kind;
  std::string message;
  std::string trace;
};

// A null `error` gives kind "Exception" and message "unknown failure".
FailureText describe_exception(std::exception_ptr error);

}  // namespace kestrun
