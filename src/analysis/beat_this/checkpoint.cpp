/*
 * Turns the bytes of a checkpoint into a pickle tree, a pointer to its hyper-parameters and a map
 * of named float tensors. The pickle is decoded before any tensor data is touched, because its
 * tensor references name the storage records to fetch and give their types, shapes and strides.
 * Each storage is looked up once and kept for later tensors that share it, and element counts are
 * checked before values are allocated. Problems found here end in fail, which throws.
 */
#include "analysis/beat_this/checkpoint.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "analysis/beat_this/zip_archive.h"
#include "app/core/errors.h"

namespace kestrun::beat_this {

namespace {

// Never returns, so callers may use a pointer or optional right after the test that guards it.
[[noreturn]] void fail(const std::string& what) {
  throw KestrunError(ErrorKind::invalid_checkpoint, "checkpoint: " + what);
}

// Largest checkpoint file read, bytes: far above any model this program runs.
constexpr std::uintmax_t kMaxFileSize = std::uintmax_t{2} << 30;  // 2 GiB

// Builds the value from the last byte down to the first, so the result does not depend on the
// host's byte order: bytes 34 12 (hex) give 0x1234. At most 8 bytes fit.
std::uint64_t little_endian(const std::byte* p, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | std::to_integer<std::uint64_t>(p[i]);
  return value;
}

// The folder that holds every record: the part of the first entry's name
// before its first "/", as PyTorch's own reader takes it.
std::string archive_folder(const StoredZip& zip) {
  if (zip.entries().empty()) fail("empty archive");
  const std::string& first = zip.entries().front().name;
  const auto slash = first.find('/');
  if (slash == std::string::npos || slash == 0)
    fail(fmt::format("record \"{}\" is not inside a folder", first));
  return first.substr(0, slash);
}

// The span does not own its bytes, so the archive's data must outlive it.
std::span<const std::byte> record(const StoredZip& zip, const std::string& folder, const std::string& name) {
  const auto data = zip.read(folder + "/" + name);
  if (!data) fail(fmt::format("record \"{}/{}\" is missing", folder, name));
  return *data;
}

// Dense row-major copy of the elements of `ref` from its storage's bytes.
void copy_elements(const TensorRef& ref, std::span<const std::byte> storage, Tensor& tensor) {
  // An int64 tensor keeps its type and shape, but its values stay empty.
  if (ref.type == ElementType::Int64) return;
  // A shape without dimensions leaves the count at 1, a single scalar; a dimension of 0 makes it
  // 0.
  std::uint64_t count = 1;
  for (auto size : ref.shape) count *= static_cast<std::uint64_t>(size);
  tensor.values.resize(count);
  if (count == 0) return;
  const std::size_t item = element_size(ref.type);
  const std::size_t dims = ref.shape.size();
  std::vector<std::int64_t> index(dims, 0);
  // Counts elements, not bytes; it is multiplied by the element size at each read.
  std::uint64_t source = ref.offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::byte* p = storage.data() + source * item;
    if (ref.type == ElementType::Float32) {
      tensor.values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(little_endian(p, 4)));
    } else {
      tensor.values[i] = half_to_float(static_cast<std::uint16_t>(little_endian(p, 2)));
    }
    // Next index in row-major order.
    for (std::size_t d = dims; d-- > 0;) {
      // Works like an odometer, last dimension first. With shape {2, 3} and strides {1, 2} the
      // first row reads elements 0, 2 and 4; the next step reaches 6, the carry takes off 2 * 3 to
      // return to 0, and the outer stride moves on to 1 for the second row.
      source += static_cast<std::uint64_t>(ref.stride[d]);
      if (++index[d] < ref.shape[d]) break;
      source -= static_cast<std::uint64_t>(ref.stride[d] * ref.shape[d]);
      index[d] = 0;
    }
  }
}

}  // namespace

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x3FFu;
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));  // inf, nan
  // Moves the exponent bias from 15 to 127 (hence 112) and widens the mantissa from 10 to 23 bits
  // (hence 13). For 0x3C00 the exponent 15 becomes 127, which is 1.0.
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
  // Must come before the loop below, which would never end on a zero mantissa.
  if (mantissa == 0) return std::bit_cast<float>(sign);  // signed zero
  // Subnormal: mantissa * 2^-24, normalised into a float.
  int shift = 0;
  // Shifts the highest set bit up to the place of the implicit leading one; each shift lowers the
  // exponent by one.
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    ++shift;
  }
  // For the smallest half, mantissa 1, the loop shifts 10 times and this gives 103, which stands
  // for 2^(103 - 127) = 2^-24.
  const std::uint32_t float_exponent = static_cast<std::uint32_t>(113 - shift);
  return std::bit_cast<float>(sign | (float_exponent << 23) | ((mantissa & 0x3FFu) << 13));
}

Checkpoint read_checkpoint(std::span<const std::byte> file) {
  const StoredZip zip(file);
  const std::string folder = archive_folder(zip);
  // An archive without this record is accepted, and its data is read as little-endian.
  if (const auto order = zip.read(folder + "/byteorder")) {
    const std::string_view text(reinterpret_cast<const char*>(order->data()), order->size());
    if (text != "little") fail(fmt::format("data of byte order \"{}\" (only little-endian is read)", text));
  }
  Checkpoint checkpoint;
  // Stored in the checkpoint first, so that the pointers taken below refer to the tree the caller
  // receives.
  checkpoint.pickle = read_pickle(record(zip, folder, "data.pkl"));
  const PickleObject& root = checkpoint.pickle.root();
  if (root.kind != PickleObject::Kind::Dict)
    fail(fmt::format("the pickled object is {}, not a dict", describe(root)));
  const PickleObject* hyper = root.find("hyper_parameters");
  if (hyper == nullptr || hyper->kind != PickleObject::Kind::Dict) fail("no \"hyper_parameters\" dict");
  checkpoint.hyper_parameters = hyper;
  const PickleObject* state = root.find("state_dict");
  if (state == nullptr || state->kind != PickleObject::Kind::Dict) fail("no \"state_dict\" dict");

  std::map<std::string, std::span<const std::byte>> storages;
  std::uint64_t storage_elements = 0;
  std::uint64_t tensor_elements = 0;
  for (const auto& [key, value] : state->entries) {
    if (key->kind != PickleObject::Kind::String) fail("state_dict key that is not a string");
    if (value->kind != PickleObject::Kind::Tensor) {
      fail(fmt::format("state_dict entry \"{}\" is {}, not a tensor", key->text, describe(*value)));
    }
    const TensorRef& ref = value->tensor;
    auto found = storages.find(ref.storage_key);
    if (found == storages.end()) {
      const auto data = record(zip, folder, "data/" + ref.storage_key);
      const std::uint64_t expected = ref.storage_numel * element_size(ref.type);
      // Each element takes more than one byte, so a count above the byte size is refused by the
      // first test, even if the multiplication for the expected size wrapped round.
      if (ref.storage_numel > data.size() || data.size() != expected) {
        fail(fmt::format("storage \"{}\" holds {} bytes, but {} {} elements need {}", ref.storage_key,
                         data.size(), ref.storage_numel, element_type_name(ref.type), expected));
      }
      // Counted once per storage, however many tensors use it.
      storage_elements += ref.storage_numel;
      found = storages.emplace(ref.storage_key, data).first;
    } else if (found->second.size() != ref.storage_numel * element_size(ref.type)) {
      fail(fmt::format("storage \"{}\" is used with two different types or sizes", ref.storage_key));
    }
    std::uint64_t count = 1;
    for (auto size : ref.shape) count *= static_cast<std::uint64_t>(size);
    // Tensors share storages only in small ways (a parameter listed under
    // several names); more elements than the file holds is refused rather
    // than allocated.
    tensor_elements += count;
    // The limit grows with the storages met so far. With one storage of 1,000,000 elements it is
    // 2,065,536, so two full-size tensors may share that storage but a third is refused.
    if (count > ref.storage_numel || tensor_elements > 2 * storage_elements + 65536) {
      fail(fmt::format("tensor \"{}\" has more elements than its storage holds", key->text));
    }
    Tensor tensor;
    tensor.type = ref.type;
    tensor.shape = ref.shape;
    copy_elements(ref, found->second, tensor);
    // If a name occurs twice, the later tensor replaces the earlier one.
    checkpoint.state_dict[key->text] = std::move(tensor);
  }
  return checkpoint;
}

Checkpoint read_checkpoint_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
  // Checked before the buffer is allocated, since the whole file is held in memory.
  if (size > kMaxFileSize) fail(fmt::format("{} is too large ({} bytes)", path.string(), size));
  std::vector<std::byte> bytes(size);
  std::ifstream in(path, std::ios::binary);
  // The read also fails when the file yields fewer bytes than its reported size, so a partly
  // filled buffer is not parsed.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    fail(fmt::format("cannot read {}", path.string()));
  }
  return read_checkpoint(bytes);
}

}  // namespace kestrun::beat_this
