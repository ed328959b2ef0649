/*
 * Builds a checkpoint in layers: write_tensor and the hyper-parameter callback append opcodes to
 * one PickleWriter, checkpoint_pickle wraps them in the top-level dict, and stored_zip packs that
 * pickle beside the raw storages. A tensor's index in the vector ties the two halves together, as
 * it is both the storage key in the pickle and the entry name under final0/data/. The pickle is a
 * stack program, so the order of calls is the format: every mark must be closed by a later tuple
 * or setitems. Inputs are not checked, which lets a test describe a tensor that contradicts its
 * data.
 */
#pragma once

// Checkpoint files made byte by byte, laid out as torch.save writes them: a
// zip archive of stored entries (data descriptors, 64-byte aligned data,
// zip64 end records) holding a protocol-2 pickle and raw tensor data. Tests
// build valid files and break them in one chosen place; the fuzzing tool
// writes its seeds with them.

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/beat_this/zip_archive.h"

namespace kestrun::test {

// Appends the low `bytes` bytes, least significant first: 0x9C40 in 2 bytes becomes 40 9C. Higher
// bits are dropped silently, so a value must fit its field, and `bytes` may not exceed 8 because a
// 64-bit shift is undefined.
inline void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Pickle opcodes, one call each.
class PickleWriter {
 public:
  PickleWriter& raw(std::string_view bytes) {
    out_ += bytes;
    return *this;
  }
  // One-byte operands go through here as well as opcodes: proto() appends 80 02.
  PickleWriter& op(unsigned char opcode) {
    out_.push_back(static_cast<char>(opcode));
    return *this;
  }
  PickleWriter& proto(int version = 2) { return op(0x80).op(static_cast<unsigned char>(version)); }
  PickleWriter& mark() { return op('('); }
  PickleWriter& stop() { return op('.'); }
  PickleWriter& none() { return op('N'); }
  PickleWriter& boolean(bool b) { return op(b ? 0x88 : 0x89); }
  PickleWriter& text(std::string_view s) {
    op('X');
    put_le(out_, s.size(), 4);
    return raw(s);
  }
  // Takes the narrowest encoding that fits: 7 gives K with 1 byte, 40000 gives M with 2, -3 gives
  // J with 4, and 2^40 falls through to the long form. K and M are unsigned, so negative values
  // must skip them.
  PickleWriter& integer(std::int64_t v) {
    if (v >= 0 && v < 256) {
      op('K');
      put_le(out_, static_cast<std::uint64_t>(v), 1);
    } else if (v >= 0 && v < 65536) {
      op('M');
      put_le(out_, static_cast<std::uint64_t>(v), 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      op('J');
      // Narrowing through int32 keeps the two's complement pattern: -3 is written as FD FF FF FF.
      put_le(out_, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4);
    } else {
      // This opcode is followed by a length byte and then that many little-endian bytes; the
      // length is always 8 here.
      op(0x8a).op(8);
      put_le(out_, static_cast<std::uint64_t>(v), 8);
    }
    return *this;
  }
  PickleWriter& real(double v) {
    op('G');
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // Pickle stores doubles big-endian, unlike its integers, so put_le cannot be used.
    for (int i = 7; i >= 0; --i) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return *this;
  }
  // Each name ends at its newline, so neither may contain one.
  PickleWriter& global(std::string_view module, std::string_view name) {
    op('c').raw(module).raw("\n").raw(name).raw("\n");
    return *this;
  }
  PickleWriter& empty_dict() { return op('}'); }
  PickleWriter& empty_tuple() { return op(')'); }
  PickleWriter& empty_list() { return op(']'); }
  // tuple() and setitems() consume everything above the latest mark, while setitem() takes just
  // one key and value from the top of the stack.
  PickleWriter& tuple() { return op('t'); }
  PickleWriter& reduce() { return op('R'); }
  PickleWriter& setitems() { return op('u'); }
  PickleWriter& setitem() { return op('s'); }
  PickleWriter& build() { return op('b'); }
  // The memo index is a single byte, so put and get can address entries 0 to 255.
  PickleWriter& put(int index) { return op('q').op(static_cast<unsigned char>(index)); }
  PickleWriter& get(int index) { return op('h').op(static_cast<unsigned char>(index)); }
  PickleWriter& ordered_dict() { return global("collections", "OrderedDict").empty_tuple().reduce(); }

  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// A tensor as written into a checkpoint: its storage (raw little-endian
// bytes) and its view of it.
struct TestTensor {
  std::string storage_type = "FloatStorage";  // torch.<type>
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> stride;  // empty: contiguous
  // Counted in elements of the storage, not in bytes.
  std::int64_t offset = 0;
  std::string data;                 // the storage's bytes
  std::int64_t storage_numel = -1;  // -1: as many elements as `data` holds
};

inline std::string float_bytes(const std::vector<float>& values) {
  std::string out;
  for (float v : values) put_le(out, std::bit_cast<std::uint32_t>(v), 4);
  return out;
}

inline std::string half_bytes(const std::vector<std::uint16_t>& values) {
  std::string out;
  for (auto v : values) put_le(out, v, 2);
  return out;
}

inline TestTensor float_tensor(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  TestTensor t;
  t.shape = std::move(shape);
  t.data = float_bytes(values);
  return t;
}

// Types other than these two are taken to have 4-byte elements.
inline std::size_t storage_item_size(const std::string& type) {
  return type == "HalfStorage" ? 2 : type == "LongStorage" ? 8 : 4;
}

// One state-dict tensor: _rebuild_tensor_v2(storage, offset, size, stride,
// False, OrderedDict()), its storage named `key`.
inline void write_tensor(PickleWriter& p, const TestTensor& t, const std::string& key) {
  std::vector<std::int64_t> stride = t.stride;
  if (stride.empty()) {
    stride.assign(t.shape.size(), 1);
    // Row-major strides, filled from the last dimension backwards: shape {3, 2} gives {2, 1}. The
    // condition ends the loop at once for ranks 0 and 1, so a scalar gets no strides.
    for (std::size_t d = t.shape.size(); d-- > 1;) stride[d - 1] = stride[d] * t.shape[d];
  }
  // The division rounds down, so 7 bytes of floats count as 1 element. Tests that cut the data
  // short set storage_numel themselves to keep the claimed count.
  const std::int64_t numel =
      t.storage_numel >= 0 ? t.storage_numel
                           : static_cast<std::int64_t>(t.data.size() / storage_item_size(t.storage_type));
  // This mark stays open until the last tuple(), which gathers all six arguments for reduce(). The
  // marks opened in between are closed before it.
  p.global("torch._utils", "_rebuild_tensor_v2").mark();
  p.mark().text("storage").global("torch", t.storage_type).text(key).text("cpu").integer(numel).tuple();
  // Q replaces the tuple just built, a persistent id, by the storage it names.
  p.op('Q').integer(t.offset);
  p.mark();
  for (auto s : t.shape) p.integer(s);
  p.tuple().mark();
  for (auto s : stride) p.integer(s);
  p.tuple().boolean(false).ordered_dict().tuple().reduce();
}

using HyperParameters = std::function<void(PickleWriter&)>;

// The pickle of {"state_dict": OrderedDict(tensors), "hyper_parameters":
// {...}}; `hyper` writes the key/value pairs of the latter.
inline std::string checkpoint_pickle(const std::vector<std::pair<std::string, TestTensor>>& tensors,
                                     const HyperParameters& hyper) {
  PickleWriter p;
  // The mark opened here is closed by the last setitems(), so all top-level pairs enter the dict
  // in one step.
  p.proto().empty_dict().put(0).mark();
  p.text("state_dict").ordered_dict().put(1).mark();
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    p.text(tensors[i].first);
    write_tensor(p, tensors[i].second, std::to_string(i));
  }
  p.setitems();
  // The state dict's version metadata, as an attribute of the OrderedDict.
  p.empty_dict()
      .text("_metadata")
      .ordered_dict()
      .mark()
      .text("")
      .empty_dict()
      .text("version")
      .integer(1)
      .setitem();
  // Closes from the inside out: the "" entry goes into the inner OrderedDict, that goes under
  // "_metadata", and build() applies the resulting dict to the state dict beneath it.
  p.setitems().setitem().build();
  p.text("hyper_parameters").empty_dict().mark();
  // Calling an empty std::function would throw; without one the dict simply stays empty.
  if (hyper) hyper(p);
  p.setitems();
  p.text("pytorch-lightning_version").text("2.2.1");
  p.setitems().stop();
  return p.bytes();
}

struct ZipOptions {
  bool zip64 = true;             // zip64 end records, as PyTorch writes
  bool data_descriptors = true;  // sizes after the data (flag bit 3), as PyTorch writes
  // Changes just the number in the headers; the data is stored uncompressed whatever is set.
  std::uint16_t method = 0;      // compression method written in the headers
};

// A zip archive of stored entries with 64-byte aligned data.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                              const ZipOptions& options = {}) {
  // Bit 11 (0x0800) marks names as UTF-8, bit 3 (0x0008) announces data descriptors.
  const std::uint16_t flags = options.data_descriptors ? 0x0808 : 0x0800;
  std::string out;
  std::string directory;
  for (const auto& [name, data] : entries) {
    const auto crc = beat_this::crc32(std::as_bytes(std::span(data.data(), data.size())));
    const std::uint64_t local_at = out.size();
    // Data starts after the 30-byte header, the name and the 4-byte extra field header. For
    // "final0/data.pkl" at offset 0 that is 49, so 15 bytes of padding bring it to 64. The outer
    // modulo turns a padding of 64 into 0.
    std::size_t padding = (64 - (local_at + 30 + name.size() + 4) % 64) % 64;
    put_le(out, 0x04034b50, 4);
    put_le(out, 20, 2);
    put_le(out, flags, 2);
    put_le(out, options.method, 2);
    put_le(out, 0, 4);  // time, date
    // With descriptors the local header holds zeros; the real values follow the data and also
    // stand in the directory.
    put_le(out, options.data_descriptors ? 0 : crc, 4);
    put_le(out, options.data_descriptors ? 0 : data.size(), 4);
    put_le(out, options.data_descriptors ? 0 : data.size(), 4);
    put_le(out, name.size(), 2);
    put_le(out, padding + 4, 2);
    out += name;
    put_le(out, 0x4246, 2);  // PyTorch's padding field
    put_le(out, padding, 2);
    out.append(padding, 'Z');
    out += data;
    if (options.data_descriptors) {
      put_le(out, 0x08074b50, 4);
      put_le(out, crc, 4);
      put_le(out, data.size(), 4);
      put_le(out, data.size(), 4);
    }
    put_le(directory, 0x02014b50, 4);
    put_le(directory, 0x031e, 2);
    put_le(directory, 20, 2);
    put_le(directory, flags, 2);
    put_le(directory, options.method, 2);
    put_le(directory, 0, 4);
    put_le(directory, crc, 4);
    put_le(directory, data.size(), 4);
    put_le(directory, data.size(), 4);
    put_le(directory, name.size(), 2);
    put_le(directory, 0, 2);  // extra
    put_le(directory, 0, 2);  // comment
    put_le(directory, 0, 2);  // disk
    put_le(directory, 0, 2);
    put_le(directory, 0, 4);
    // Taken before the local header was written, so it points at the header's signature. The
    // 4-byte field limits offsets to below 4 GiB.
    put_le(directory, local_at, 4);
    directory += name;
  }
  const std::uint64_t directory_at = out.size();
  out += directory;
  if (options.zip64) {
    const std::uint64_t record_at = out.size();
    put_le(out, 0x06064b50, 4);
    // The record's size without its first 12 bytes, the signature and this field: 56 - 12.
    put_le(out, 44, 8);
    put_le(out, 0x031e, 2);
    put_le(out, 45, 2);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, entries.size(), 8);
    put_le(out, entries.size(), 8);
    put_le(out, directory.size(), 8);
    put_le(out, directory_at, 8);
    // The locator, which tells a reader where the zip64 record starts.
    put_le(out, 0x07064b50, 4);
    put_le(out, 0, 4);
    put_le(out, record_at, 8);
    put_le(out, 1, 4);
  }
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  // Real counts and sizes are written here even when the zip64 records are present.
  put_le(out, entries.size(), 2);
  put_le(out, entries.size(), 2);
  put_le(out, directory.size(), 4);
  put_le(out, directory_at, 4);
  put_le(out, 0, 2);
  return out;
}

// A whole checkpoint file under the archive folder "final0".
inline std::string checkpoint_file(const std::vector<std::pair<std::string, TestTensor>>& tensors,
                                   const HyperParameters& hyper = {}, const ZipOptions& options = {}) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"final0/data.pkl", checkpoint_pickle(tensors, hyper)}};
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    entries.emplace_back("final0/data/" + std::to_string(i), tensors[i].second.data);
  }
  entries.emplace_back("final0/version", "3\n");
  entries.emplace_back("final0/byteorder", "little");
  return stored_zip(entries, options);
}

// A view, not a copy: the string must outlive the returned span.
inline std::span<const std::byte> as_bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

}  // namespace kestrun::test
