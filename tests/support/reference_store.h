#pragma once

// The answers of the Python reference tools (librosa, scipy, scikit-learn,
// the published Beat This! package), kept as files under tests/data/references
// so that the parity tests read them instead of running the tools every time.
// scripts/make_references.sh runs the tests with KESTRUN_RECORD_REFERENCES=1,
// which runs the tools and writes the files anew.
//
// A request is a list of fields. A field that names an existing file stands
// in the request's key by the file's name and the MD5 of its content, so a
// stored answer is found only for the very inputs it was computed from.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrun::test {

// True when the tests are to run the tools and store their answers.
bool recording_references();

// The key of a request: its fields joined by ':', each existing file replaced
// by "NAME#MD5".
std::string reference_key(const std::vector<std::string>& fields);

// Arrays of at least 16 numbers that are not all integers become
// {"f32": BASE64} when every value is a float32, else {"f64": BASE64}: their
// little-endian bytes compressed with zlib. unpack_arrays turns them back
// into arrays of doubles, bit for bit.
nlohmann::json pack_arrays(const nlohmann::json& value);
nlohmann::json unpack_arrays(const nlohmann::json& value);

// The stored answers of one tool, in tests/data/references/TOOL/.
class ReferenceStore {
 public:
  explicit ReferenceStore(std::string tool);

  const std::filesystem::path& folder() const { return folder_; }

  // The stored answer for `key`; fails with a message that says how to make
  // it when there is none (the inputs changed, or the answers were never made).
  nlohmann::json answer(const std::string& key) const;

  // Stores `answer` for `key`, and `output` (a file the tool wrote) beside it.
  void save(const std::string& key, const nlohmann::json& answer,
            const std::optional<std::filesystem::path>& output = std::nullopt) const;

  // Copies the file stored with `key` to `target`.
  void restore_output(const std::string& key, const std::filesystem::path& target) const;

  // The versions of the tools that made the stored answers (versions.json).
  std::map<std::string, std::string> versions() const;
  void save_versions(const nlohmann::json& versions) const;

 private:
  std::filesystem::path file_of(const std::string& key, const char* extension) const;

  std::string tool_;
  std::filesystem::path folder_;
};

// Runs the Python script `script` with the interpreter `python` and the given
// arguments, and returns the JSON it prints; throws with what the script
// wrote to standard error when it fails.
nlohmann::json run_reference_script(const std::string& python, const std::filesystem::path& script,
                                    const std::vector<std::string>& args);

// The pins of a requirements file ("name==version" lines), keyed by the
// name in lower case with '_' and '.' written as '-'.
std::map<std::string, std::string> pinned_versions(const std::filesystem::path& requirements);

}  // namespace kestrun::test
