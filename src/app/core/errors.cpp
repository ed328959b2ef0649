/*
 * Turns failures into text for logs and reports. A KestrunError carries its kind and the place it
 * was raised; the describing functions rethrow or inspect an exception, name its kind and join
 * kind, message and place into a trace. Exceptions of other types get their demangled type name
 * and no place line.
 */
#include "app/core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

namespace kestrun {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::tool_start:
      return "ToolStartError";
    case ErrorKind::audio_decode:
      return "AudioDecodeError";
    case ErrorKind::called_process:
      return "CalledProcessError";
    case ErrorKind::model_unavailable:
      return "ModelUnavailable";
    case ErrorKind::invalid_value:
      return "InvalidValueError";
    case ErrorKind::os_error:
      return "OperatingSystemError";
    case ErrorKind::invalid_settings:
      return "SettingsError";
    case ErrorKind::unreadable_media:
      return "UnreadableMediaError";
    case ErrorKind::invalid_checkpoint:
      return "CheckpointError";
    case ErrorKind::no_cuts:
      return "NoCutsError";
  }
  // Reached only by a value outside the enumerators, since every listed kind returns above.
  return "KestrunError";
}

KestrunError::KestrunError(ErrorKind kind, const std::string& message, SourceLocation where)
    : std::runtime_error(message), kind_(kind), where_(where) {}

namespace {

// The lines of a trace below its first: where the failure arose, from the
// outermost place (the job's stage) to the innermost (where it was raised).
std::string place_line(const SourceLocation& where) {
  return fmt::format("\n  at {}:{} in {}", where.file, where.line, where.function);
}

// The demangler allocates its result with malloc, so the owner releases it with free. A name it
// cannot decode comes back unchanged.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

// Call only inside a catch handler: the bare rethrow ends the program when no exception is being
// handled.
std::string current_exception_kind() {
  try {
    throw;
  } catch (const KestrunError& e) {
    return std::string(error_kind_name(e.kind()));
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown failure");
  }
}

std::string describe_failure(const std::exception* error, std::string_view kind, std::string_view stage) {
  std::string trace = fmt::format("{}: {}", kind, error ? error->what() : "unknown failure");
  trace += fmt::format("\n  in stage \"{}\" of the generation job", stage);
  // The cast gives null for a null error as well as for other types, so both leave out the place
  // line.
  if (const auto* own = dynamic_cast<const KestrunError*>(error)) trace += place_line(own->where());
  return trace;
}

FailureText describe_exception(const std::exception_ptr& error) {
  FailureText text{"Exception", "unknown failure", {}};
  std::string place;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      // Must run inside this handler, where the rethrown exception is the current one.
      text.kind = current_exception_kind();
      text.message = e.what();
      if (const auto* own = dynamic_cast<const KestrunError*>(&e)) place = place_line(own->where());
    } catch (...) {
      // The message keeps its default here: a thrown int gives the trace "int: unknown failure".
      text.kind = current_exception_kind();
    }
  }
  text.trace = text.kind + ": " + text.message + place;
  return text;
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace kestrun
