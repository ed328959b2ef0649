#pragma once

// A strict reader of zip archives whose entries are stored uncompressed, the
// layout in which PyTorch writes its checkpoint files. The archive is read
// from memory; nothing in it is trusted: every offset and size is checked
// against the buffer, and an entry's data against its CRC-32.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::beat_this {

struct ZipEntry {
  std::string name;
  std::uint64_t data_offset = 0;  // bytes from the start of the archive
  std::uint64_t size = 0;         // bytes
  std::uint32_t crc32 = 0;
};

// CRC-32 (the zip and PNG polynomial) of `bytes`.
std::uint32_t crc32(std::span<const std::byte> bytes);

class StoredZip {
 public:
  // Reads the central directory (zip64 records included). Throws
  // KestrunError "CheckpointError" on anything that is not a well-formed
  // archive of stored entries: truncation, a compressed or encrypted entry,
  // a spanned archive, offsets outside the buffer, a local header that
  // disagrees with the directory. `archive` must outlive the object.
  explicit StoredZip(std::span<const std::byte> archive);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The data of the entry called `name`, checked against its CRC-32 (throws
  // "CheckpointError" on a mismatch); nullopt when there is no such entry.
  std::optional<std::span<const std::byte>> read(std::string_view name) const;

 private:
  std::span<const std::byte> archive_;
  std::vector<ZipEntry> entries_;
};

}  // namespace kestrun::beat_this
