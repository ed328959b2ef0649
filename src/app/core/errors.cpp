#include "app/core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

namespace kestrun {

KestrunError::KestrunError(std::string kind, const std::string& message,
                           std::source_location where)
    : std::runtime_error(message), kind_(std::move(kind)), where_(where) {}

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

std::string current_exception_kind() {
  try {
    throw;
  } catch (const KestrunError& e) {
    return e.kind();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown failure");
  }
}

std::string describe_failure(const std::exception* error, std::string_view kind,
                             std::string_view stage) {
  std::string trace = "Traceback (most recent stage last):\n";
  trace += fmt::format("  Stage \"{}\" of the generation job\n", stage);
  if (const auto* own = dynamic_cast<const KestrunError*>(error)) {
    const auto& where = own->where();
    trace += fmt::format("  File \"{}\", line {}, in {}\n", where.file_name(), where.line(),
                         where.function_name());
  }
  trace += fmt::format("{}: {}", kind, error ? error->what() : "unknown failure");
  return trace;
}

FailureText describe_exception(std::exception_ptr error) {
  FailureText text{"Exception", "unknown failure", {}};
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text.kind = current_exception_kind();
      text.message = e.what();
      if (const auto* own = dynamic_cast<const KestrunError*>(&e)) {
        const auto& where = own->where();
        text.trace = fmt::format("Traceback (most recent call last):\n  File \"{}\", line {}, in {}\n",
                                 where.file_name(), where.line(), where.function_name());
      }
    } catch (...) {
      text.kind = current_exception_kind();
    }
  }
  text.trace += text.kind + ": " + text.message;
  return text;
}

}  // namespace kestrun
