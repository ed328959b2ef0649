/*
 * Stores the answers of reference tools as files, so that tests can compare with them without
 * running the tools again. A request becomes a key, the key names a JSON file, and save() packs
 * the answer before writing it, while answer() reads and unpacks it. Long arrays of numbers are
 * turned into raw bytes, compressed and written as base64; reading undoes these steps in reverse
 * order, so a change to one side needs the same change on the other. The rest runs a reference
 * script and reads package versions, with names brought to one spelling.
 */
#include "support/reference_store.h"

#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "app/core/text_format.h"
#include "media/process.h"

namespace kestrun::test {

namespace {

// Numbers are copied to and from memory as they lie, without swapping bytes, so a machine of the
// other order would read wrong values.
static_assert(std::endian::native == std::endian::little, "stored arrays are little-endian");

// Shorter arrays stay as plain JSON, where they can be read and compared by eye.
constexpr std::size_t kPackedMinimum = 16;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written beside the target and renamed over it, so that tests recording
// the same answer at once never leave half a file.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The process number keeps two processes from writing into one temporary file, and the shared
  // folder keeps the rename within one file system.
  const std::filesystem::path temp = path.string() + fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path);
}

std::string base64(const std::string& bytes) {
  // Four characters for every three bytes begun: 4 bytes need 8 characters. The encoder also
  // writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(3 * (text.size() / 4), '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("a stored array is not valid base64");
  // The decoder counts the padding as bytes of zeros.
  std::size_t size = static_cast<std::size_t>(n);
  // "Zg==" decodes to three bytes, of which two stand for the padding, so one byte remains. Left
  // in, they would spoil the length of the compressed data.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
  out.resize(size);
  return out;
}

// zlib's stream format, with the raw length in front (8 bytes).
std::string deflated(const std::string& bytes) {
  // The worst case is reserved first; compress2 then puts the real length into the same variable,
  // and the string is cut to it.
  uLongf size = compressBound(bytes.size());
  std::string out(8 + size, '\0');
  const std::uint64_t raw = bytes.size();
  std::memcpy(out.data(), &raw, 8);
  if (compress2(reinterpret_cast<Bytef*>(out.data() + 8), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                bytes.size(), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("cannot compress a stored array");
  }
  out.resize(8 + size);
  return out;
}

std::string inflated(const std::string& bytes) {
  std::uint64_t raw = 0;
  // Checked before the copy, which reads eight bytes whatever the length.
  if (bytes.size() < 8) throw std::runtime_error("a stored array is too short");
  std::memcpy(&raw, bytes.data(), 8);
  std::string out(raw, '\0');
  uLongf size = raw;
  // The variable goes in as the room available and comes back as the bytes written. Fewer bytes
  // than the stored length count as damage, even if zlib itself reports no error.
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(bytes.data() + 8), bytes.size() - 8) != Z_OK ||
      size != raw) {
    throw std::runtime_error("a stored array is damaged");
  }
  return out;
}

template <class T>
std::string bytes_of(const nlohmann::json& array) {
  std::string bytes(array.size() * sizeof(T), '\0');
  for (std::size_t i = 0; i < array.size(); ++i) {
    // Goes through double for either type, so whole numbers in a mixed array are accepted too. The
    // copy by memcpy avoids any demand on the alignment of the string's bytes.
    const T v = static_cast<T>(array[i].get<double>());
    std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
  }
  return bytes;
}

template <class T>
nlohmann::json array_of(const std::string& bytes) {
  // A length that is no multiple of the number's size would make the last copy read past the end.
  if (bytes.size() % sizeof(T) != 0) throw std::runtime_error("a stored array has a broken length");
  nlohmann::json array = nlohmann::json::array();
  for (std::size_t i = 0; i < bytes.size(); i += sizeof(T)) {
    T v;
    std::memcpy(&v, bytes.data() + i, sizeof(T));
    array.push_back(static_cast<double>(v));
  }
  return array;
}

// Arrays made up only of integers stay as they are, because unpacking returns floating-point
// numbers and would change their type. One element that is no number also keeps an array plain.
bool packable(const nlohmann::json& array) {
  if (array.size() < kPackedMinimum) return false;
  bool all_integers = true;
  for (const auto& v : array) {
    if (!v.is_number()) return false;
    all_integers = all_integers && v.is_number_integer();
  }
  return !all_integers;
}

// Half the space is used only if nothing is lost: 0.5 survives the trip through float, 0.1 does
// not, and a single such value sends the whole array to double.
bool all_float32(const nlohmann::json& array) {
  for (const auto& v : array) {
    const double d = v.get<double>();
    if (static_cast<double>(static_cast<float>(d)) != d) return false;
  }
  return true;
}

// Lower case, with '_' and '.' turned into '-', so that "Some_Pkg.x" and "some-pkg-x" meet under
// one name.
std::string name_key(const std::string& name) {
  std::string key;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    key += u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : (c == '_' || c == '.' ? '-' : c);
  }
  return key;
}

}  // namespace

bool recording_references() {
  const char* value = std::getenv("KESTRUN_RECORD_REFERENCES");
  return value != nullptr && std::string(value) == "1";
}

std::string reference_key(const std::vector<std::string>& fields) {
  std::string key;
  for (const auto& field : fields) {
    if (!key.empty()) key += ':';
    std::error_code ec;
    // A field that names a file is replaced by its bare name and the MD5 of its content. The key
    // then stays the same in any folder and changes when the content does. The error code keeps
    // text that is no usable path from throwing; it goes in as it is.
    if (!field.empty() && std::filesystem::is_regular_file(field, ec)) {
      key += std::filesystem::path(field).filename().string() + "#" + md5_hex(read_file(field));
    } else {
      key += field;
    }
  }
  return key;
}

// Works down through nested values. A table of rows is not packed as a whole, since its elements
// are arrays, but each long row in it is.
nlohmann::json pack_arrays(const nlohmann::json& value) {
  if (value.is_array() && packable(value)) {
    return all_float32(value) ? nlohmann::json{{"f32", base64(deflated(bytes_of<float>(value)))}}
                              : nlohmann::json{{"f64", base64(deflated(bytes_of<double>(value)))}};
  }
  if (value.is_array() || value.is_object()) {
    nlohmann::json out = value;
    for (auto& item : out) item = pack_arrays(item);
    return out;
  }
  return value;
}

nlohmann::json unpack_arrays(const nlohmann::json& value) {
  // A packed array is recognised by being an object with one member of this name, so an answer
  // must not use such an object for anything else.
  if (value.is_object() && value.size() == 1) {
    if (value.contains("f32")) return array_of<float>(inflated(unbase64(value["f32"].get<std::string>())));
    if (value.contains("f64")) return array_of<double>(inflated(unbase64(value["f64"].get<std::string>())));
  }
  if (value.is_array() || value.is_object()) {
    nlohmann::json out = value;
    for (auto& item : out) item = unpack_arrays(item);
    return out;
  }
  return value;
}

ReferenceStore::ReferenceStore(std::string tool)
    : tool_(std::move(tool)), folder_(std::filesystem::path(KESTRUN_REFERENCE_DATA) / tool_) {}

std::filesystem::path ReferenceStore::file_of(const std::string& key, const char* extension) const {
  // One file name per key: the readable part shortened, the key's MD5 for
  // uniqueness.
  std::string name;
  for (const char c : key.substr(0, 60)) {
    // Characters outside letters, digits, '.' and '-' all become '_', so "a:b" and "a b" look
    // alike here; the part of the MD5 keeps their files apart.
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  }
  return folder_ / (name + "-" + md5_hex(key).substr(0, 12) + extension);
}

nlohmann::json ReferenceStore::answer(const std::string& key) const {
  const std::filesystem::path path = file_of(key, ".json");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw std::runtime_error(fmt::format(
        "no stored {} answer for \"{}\" (expected in {}): the test's inputs changed, or the answers "
        "were never made; run scripts/make_references.sh",
        tool_, key, path.string()));
  }
  const nlohmann::json stored = nlohmann::json::parse(read_file(path));
  // The file name holds only part of the key and of its MD5, so the full key is compared before
  // the answer is believed.
  if (stored.at("key") != key)
    throw std::runtime_error(path.string() + " holds the answer for another request");
  return unpack_arrays(stored.at("answer"));
}

void ReferenceStore::save(const std::string& key, const nlohmann::json& answer,
                          const std::optional<std::filesystem::path>& output) const {
  // The output goes first: once the JSON file is there for a new key, its output is already beside
  // it.
  if (output) write_file(file_of(key, ".out"), read_file(*output));
  write_file(file_of(key, ".json"),
             nlohmann::json{{"key", key}, {"answer", pack_arrays(answer)}}.dump() + "\n");
}

void ReferenceStore::restore_output(const std::string& key, const std::filesystem::path& target) const {
  // Missing folders on the way to the target are created, and an existing target is replaced.
  write_file(target, read_file(file_of(key, ".out")));
}

std::map<std::string, std::string> ReferenceStore::versions() const {
  std::map<std::string, std::string> out;
  const nlohmann::json stored = nlohmann::json::parse(read_file(folder_ / "versions.json"));
  for (const auto& [name, version] : stored.items()) out[name_key(name)] = version.get<std::string>();
  return out;
}

void ReferenceStore::save_versions(const nlohmann::json& versions) const {
  write_file(folder_ / "versions.json", versions.dump(2) + "\n");
}

nlohmann::json run_reference_script(const std::string& python, const std::filesystem::path& script,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> argv = {python, script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  // Kept so that the exception below can show what the script itself said about its failure.
  options.capture_stderr = true;
  const ProcessResult result = run_process(argv, options);
  if (result.exit_code != 0) {
    throw std::runtime_error(script.filename().string() + " failed: " + result.err);
  }
  // The script's standard output must be one JSON value and nothing else, or parsing throws.
  return nlohmann::json::parse(result.out);
}

std::map<std::string, std::string> pinned_versions(const std::filesystem::path& requirements) {
  std::map<std::string, std::string> pins;
  std::istringstream lines(read_file(requirements));
  std::string line;
  while (std::getline(lines, line)) {
    const auto pin = line.find("==");
    // Comments, blank lines and requirements without an exact version are passed over. "a_b==1.0"
    // gives "a-b" with "1.0", and whatever follows the two signs is kept as it stands.
    if (line.empty() || line.front() == '#' || pin == std::string::npos) continue;
    pins[name_key(line.substr(0, pin))] = line.substr(pin + 2);
  }
  return pins;
}

}  // namespace kestrun::test
