#pragma once

// Failures that travel up to the generation job's failure boundary.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrun {

// Where in the code something happened. Filled in by the compiler where a
// default argument calls current() (the builtins work with every compiler
// this program is built or checked with, unlike std::source_location).
struct SourceLocation {
  const char* file = "";
  int line = 0;
  const char* function = "";

  static constexpr SourceLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return {file, line, function};
  }
};

// The kinds of failure this program raises itself.
enum class ErrorKind {
  tool_start,          // an external program could not be started at all
  audio_decode,        // a media file yielded no usable audio
  called_process,      // an external program ran and failed
  model_unavailable,   // the neural tracker has no weights it can run
  invalid_value,       // a value outside what the operation accepts
  os_error,            // the operating system refused an operation
  invalid_settings,    // a job's settings hold a value that is not allowed
  unreadable_media,    // none of the given media can be used
  invalid_checkpoint,  // a model checkpoint that is malformed or holds what it must not
  no_cuts,             // clips were given, and the song gave no place to cut them
};

// The kind's name as logs and reports show it, e.g. "ToolStartError".
std::string_view error_kind_name(ErrorKind kind);

// A failure with a kind and the place in the code where it was raised.
class KestrunError : public std::runtime_error {
 public:
  KestrunError(ErrorKind kind, const std::string& message, SourceLocation where = SourceLocation::current());

  ErrorKind kind() const noexcept { return kind_; }
  const SourceLocation& where() const noexcept { return where_; }

 private:
  ErrorKind kind_;
  SourceLocation where_;
};

// Name of the kind of the exception currently being handled: the kind's name
// of a KestrunError, the demangled type name of any other exception.
std::string current_exception_kind();

// Multi-line diagnostic trace of a failure caught in `stage`: first
// "{kind}: {message}", then the stage, then where the failure was raised when
// known, e.g.
//   InvalidValueError: no beats were found
//     in stage "beats" of the generation job
//     at src/pipeline/beat_stage.cpp:120 in track_beats
std::string describe_failure(const std::exception* error, std::string_view kind, std::string_view stage);

// A failure held in an exception_ptr, in words: its kind (as
// current_exception_kind names it), its message ("unknown failure" for a
// thrown value that is not a std::exception) and a trace in the form of
// describe_failure's without the stage: "{kind}: {message}", followed by an
// "  at {file}:{line} in {function}" line when it is known where it arose.
struct FailureText {
  std::string kind;
  std::string message;
  std::string trace;
};

// A null `error` gives kind "Exception" and message "unknown failure".
FailureText describe_exception(const std::exception_ptr& error);

// The message of a failure held in a non-null exception_ptr, for a log line
// that reports it and goes on: what() of a std::exception, "unknown error"
// for any other thrown value.
std::string error_text(const std::exception_ptr& error);

}  // namespace kestrun
