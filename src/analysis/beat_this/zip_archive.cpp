/*
 * Parses a stored-only zip archive held in memory and hands out views into that memory, copying no
 * entry data. Construction works backwards from the end: it finds the end record, derives the
 * directory's location from it, then walks the directory and checks each entry against its local
 * header. Those checks establish the ranges that read later relies on when it slices the archive.
 * The checksum of an entry's data is computed only in read, so constructing the object does not
 * reveal corrupt contents.
 */
#include "analysis/beat_this/zip_archive.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "app/core/errors.h"

namespace kestrun::beat_this {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndOfDirectorySize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// General-purpose flags that may be set: 3 (sizes in a data descriptor) and
// 11 (names in UTF-8). Encryption (bits 0 and 6) and the rest are refused.
constexpr std::uint16_t kAllowedFlags = (1u << 3) | (1u << 11);

[[noreturn]] void fail(const std::string& what) {
  throw KestrunError(ErrorKind::invalid_checkpoint, "checkpoint archive: " + what);
}

// Little-endian fields of a record that lies wholly inside the archive.
class Record {
 public:
  // Compares by subtraction because offset + size could wrap around for 64-bit values taken from
  // the file. The getters do not check their own position, so callers must stay within the size
  // they declared here.
  Record(std::span<const std::byte> archive, std::uint64_t offset, std::uint64_t size, const char* what)
      : archive_(archive), offset_(offset) {
    if (offset > archive.size() || size > archive.size() - offset) {
      fail(fmt::format("truncated: {} at byte {} runs past the end of the file", what, offset));
    }
  }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
  std::uint64_t u64(std::size_t at) const { return get(at, 8); }

 private:
  std::uint64_t get(std::size_t at, int bytes) const {
    std::uint64_t value = 0;
    // Starts at the highest byte, so the bytes 50 4b 05 06 yield 0x06054b50 whatever the byte
    // order of the host.
    for (int i = bytes - 1; i >= 0; --i) {
      value =
          (value << 8) | std::to_integer<std::uint64_t>(archive_[offset_ + at + static_cast<std::size_t>(i)]);
    }
    return value;
  }
  std::span<const std::byte> archive_;
  std::uint64_t offset_;
};

// Returns 0 when fewer than four bytes remain. That equals none of the signatures above, so
// callers can probe any offset without a bounds check.
std::uint32_t signature_at(std::span<const std::byte> archive, std::uint64_t offset) {
  if (offset > archive.size() || archive.size() - offset < 4) return 0;
  return Record(archive, offset, 4, "signature").u32(0);
}

// Once read_directory_location returns one, offset + size equals end and lies inside the archive.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the directory must end: the first end-of-directory record
};

// The end-of-central-directory record: the last 22 bytes of the archive, or
// followed by a comment that runs exactly to the end of the file.
std::uint64_t find_end_of_directory(std::span<const std::byte> archive) {
  if (archive.size() < kEndOfDirectorySize) fail("truncated or not a zip file (too short)");
  const std::uint64_t last = archive.size() - kEndOfDirectorySize;
  // The comment length is a 16-bit field, so the record can start at most 65535 bytes before its
  // last possible position.
  const std::uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // The decrement happens in the condition, so the loop visits last down to first inclusive and
  // stops correctly even when first is 0.
  for (std::uint64_t at = last + 1; at-- > first;) {
    if (signature_at(archive, at) != kEndOfDirectory) continue;
    const Record record(archive, at, kEndOfDirectorySize, "end of central directory");
    // The signature may also occur by chance inside the comment or in data. A candidate counts
    // only if its comment length leads exactly to the end of the file.
    if (at + kEndOfDirectorySize + record.u16(20) == archive.size()) return at;
  }
  fail("truncated or not a zip file (no end of central directory record)");
}

Directory read_directory_location(std::span<const std::byte> archive) {
  const std::uint64_t end_at = find_end_of_directory(archive);
  const Record end(archive, end_at, kEndOfDirectorySize, "end of central directory");
  Directory dir;
  dir.entries = end.u16(10);
  dir.size = end.u32(12);
  dir.offset = end.u32(16);
  dir.end = end_at;
  // An archive on one disk has zero for both disk numbers and the same entry count for this disk
  // as for the whole.
  bool spanned = end.u16(4) != 0 || end.u16(6) != 0 || end.u16(8) != end.u16(10);
  // The zip64 locator, when present, sits directly before the end record, so its position is
  // computed rather than searched for.
  if (end_at >= kZip64LocatorSize && signature_at(archive, end_at - kZip64LocatorSize) == kZip64Locator) {
    const Record locator(archive, end_at - kZip64LocatorSize, kZip64LocatorSize, "zip64 locator");
    const std::uint64_t record_at = locator.u64(8);
    // The first test keeps the zip64 record from starting after the locator that points to it.
    if (record_at > end_at - kZip64LocatorSize || signature_at(archive, record_at) != kZip64EndOfDirectory) {
      fail("zip64 end of central directory record missing or misplaced");
    }
    const Record zip64(archive, record_at, kZip64EndOfDirectorySize, "zip64 end of central directory");
    spanned = spanned || locator.u32(4) != 0 || locator.u32(16) != 1 || zip64.u32(16) != 0 ||
              zip64.u32(20) != 0 || zip64.u64(24) != zip64.u64(32);
    // The 64-bit values replace the short ones, and the directory must now end at the zip64
    // record, which precedes the locator and the ordinary end record.
    dir.entries = zip64.u64(32);
    dir.size = zip64.u64(40);
    dir.offset = zip64.u64(48);
    dir.end = record_at;
  } else if (dir.entries == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF) {
    fail("zip64 archive without its zip64 records");
  }
  if (spanned) fail("archives spanning several disks are not supported");
  // The first test keeps the subtraction from wrapping. A directory of 100 bytes at 1000, for
  // example, needs its end record at exactly 1100.
  if (dir.offset > dir.end || dir.size != dir.end - dir.offset) {
    fail(fmt::format("central directory ({} bytes at {}) does not end where the end record starts ({})",
                     dir.size, dir.offset, dir.end));
  }
  // Each entry takes at least a header's worth of the directory.
  if (dir.entries > dir.size / kCentralHeaderSize) fail("central directory too small for its entry count");
  return dir;
}

// Sizes and offset from the zip64 extra field, for the fields that hold
// their all-ones placeholder in the fixed header.
void apply_zip64_extra(std::span<const std::byte> extra, std::uint64_t& size, std::uint64_t& compressed,
                       std::uint64_t& local_offset, const std::string& name) {
  std::size_t at = 0;
  while (at < extra.size()) {
    if (extra.size() - at < 4) fail(fmt::format("entry \"{}\": malformed extra field", name));
    const Record head(extra, at, 4, "extra field");
    const std::uint16_t id = head.u16(0);
    const std::size_t length = head.u16(2);
    if (extra.size() - at - 4 < length) fail(fmt::format("entry \"{}\": malformed extra field", name));
    if (id == kZip64ExtraId) {
      const auto body = extra.subspan(at + 4, length);
      std::size_t next = 0;
      // The extra field stores only the values whose fixed field is all ones, in this order. If
      // both sizes are placeholders and the offset is 500, the sizes come from bytes 0 and 8 and
      // the offset stays 500.
      for (std::uint64_t* field : {&size, &compressed, &local_offset}) {
        if (*field != 0xFFFFFFFF) continue;
        if (body.size() - next < 8) fail(fmt::format("entry \"{}\": zip64 extra field too short", name));
        *field = Record(body, next, 8, "zip64 field").u64(0);
        next += 8;
      }
    }
    // Steps over the four-byte head and the body, so blocks with other ids are skipped but still
    // checked for length.
    at += 4 + length;
  }
}

// One entry of the central directory starting at `at`; returns the offset of
// the next one.
std::uint64_t read_entry(std::span<const std::byte> archive, std::uint64_t at, const Directory& dir,
                         ZipEntry& entry) {
  const Record header(archive, at, kCentralHeaderSize, "central directory entry");
  if (header.u32(0) != kCentralHeader) fail(fmt::format("bad central directory entry at byte {}", at));
  const std::uint16_t flags = header.u16(8);
  const std::uint16_t method = header.u16(10);
  const std::size_t name_length = header.u16(28);
  const std::size_t extra_length = header.u16(30);
  const std::size_t comment_length = header.u16(32);
  const std::uint64_t total = kCentralHeaderSize + name_length + extra_length + comment_length;
  // The subtraction cannot wrap: the walk starts at the directory's offset, and this check keeps
  // each following position at or before its end. It also puts the name and extra field slices
  // below in range.
  if (total > dir.offset + dir.size - at)
    fail(fmt::format("central directory entry at byte {} overruns it", at));
  const auto name_bytes = archive.subspan(at + kCentralHeaderSize, name_length);
  entry.name.assign(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
  if (entry.name.empty()) fail(fmt::format("entry with an empty name at byte {}", at));
  if ((flags & ~kAllowedFlags) != 0) {
    fail(fmt::format("entry \"{}\" is encrypted or uses unsupported features (flags {:#06x})", entry.name,
                     flags));
  }
  if (method != 0) {
    fail(fmt::format("entry \"{}\" is compressed (method {}); only stored entries are supported", entry.name,
                     method));
  }
  // 0xFFFF is the zip64 placeholder for the disk number and is accepted as it stands.
  if (header.u16(34) != 0 && header.u16(34) != 0xFFFF)
    fail("archives spanning several disks are not supported");
  entry.crc32 = header.u32(16);
  std::uint64_t compressed = header.u32(20);
  entry.size = header.u32(24);
  std::uint64_t local_at = header.u32(42);
  apply_zip64_extra(archive.subspan(at + kCentralHeaderSize + name_length, extra_length), entry.size,
                    compressed, local_at, entry.name);
  // Stored data has equal sizes by definition. The comparison must follow the zip64 step, which
  // may have replaced either one.
  if (compressed != entry.size) fail(fmt::format("stored entry \"{}\" has two different sizes", entry.name));

  const Record local(archive, local_at, kLocalHeaderSize, "local header");
  if (local.u32(0) != kLocalHeader)
    fail(fmt::format("entry \"{}\": bad local header at byte {}", entry.name, local_at));
  // The local extra field can differ in length from the directory's, so the data position needs
  // the local lengths. A header at 0 with a 16-byte name and 18 extra bytes puts the data at 30 +
  // 16 + 18 = 64.
  const std::size_t local_name_length = local.u16(26);
  const std::size_t local_extra_length = local.u16(28);
  const std::uint64_t data_at = local_at + kLocalHeaderSize + local_name_length + local_extra_length;
  // Data must end before the directory begins, which is stricter than lying inside the archive.
  // Passing the first half also guarantees that the local name sliced below is in range.
  if (data_at > dir.offset || entry.size > dir.offset - data_at) {
    fail(fmt::format("entry \"{}\" runs past the start of the central directory (truncated?)", entry.name));
  }
  const auto local_name = archive.subspan(local_at + kLocalHeaderSize, local_name_length);
  if (!std::equal(local_name.begin(), local_name.end(), name_bytes.begin(), name_bytes.end())) {
    fail(fmt::format("entry \"{}\": local header names another file", entry.name));
  }
  if (local.u16(8) != method || local.u16(6) != flags) {
    fail(fmt::format("entry \"{}\": local header disagrees with the central directory", entry.name));
  }
  // With flag 3 set, the checksum follows the data in a descriptor and the local field need not
  // hold it, so only the directory's value is used.
  if ((flags & (1u << 3)) == 0 && local.u32(14) != entry.crc32) {
    fail(fmt::format("entry \"{}\": local header disagrees with the central directory", entry.name));
  }
  entry.data_offset = data_at;
  return at + total;
}

// Table 0 holds the effect of one byte on the checksum. Each further table adds one zero byte
// after it, so table t serves a byte with t more bytes behind it in the same step.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_crc_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Processes the low bit first, which is why the polynomial appears in its bit-reversed form.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t t = 1; t < 8; ++t) {
    for (std::size_t i = 0; i < 256; ++i)
      tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
  }
  return tables;
}

constexpr auto kCrcTables = make_crc_tables();

}  // namespace

// The register starts as all ones and is inverted at the end, so empty input gives 0. The nine
// characters "123456789" take one eight-byte step and one single-byte step and give 0xCBF43926.
std::uint32_t crc32(std::span<const std::byte> bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Eight bytes a step through the eight tables ("slicing by 8").
  for (; n >= 8; n -= 8, p += 8) {
    // The running checksum affects only the first four bytes of a step. They are assembled by
    // shifts, which needs no alignment and does not depend on the host's byte order.
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                  std::uint32_t{p[3]} << 24);
    // The first byte has seven after it and uses table 7; the last has none and uses table 0.
    c = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^ kCrcTables[5][(lo >> 16) & 0xFF] ^
        kCrcTables[4][lo >> 24] ^ kCrcTables[3][p[4]] ^ kCrcTables[2][p[5]] ^ kCrcTables[1][p[6]] ^
        kCrcTables[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = kCrcTables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Each entry's position is known only from the lengths of the one before it, so the directory is
// read strictly in sequence. Any failure throws, and no partly filled object remains.
StoredZip::StoredZip(std::span<const std::byte> archive) : archive_(archive) {
  const Directory dir = read_directory_location(archive);
  std::set<std::string> names;
  std::uint64_t at = dir.offset;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    ZipEntry entry;
    at = read_entry(archive, at, dir, entry);
    // Names must be unique because read returns the first match and would hide a second one.
    if (!names.insert(entry.name).second) fail(fmt::format("entry \"{}\" appears twice", entry.name));
    entries_.push_back(std::move(entry));
  }
  if (at != dir.offset + dir.size) fail("central directory holds more than its entries");
}

// The returned view points into the caller's archive. Each call searches the entries linearly and
// recomputes the checksum over the whole entry, so callers should keep the result rather than ask
// again.
std::optional<std::span<const std::byte>> StoredZip::read(std::string_view name) const {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const ZipEntry& e) { return e.name == name; });
  if (found == entries_.end()) return std::nullopt;
  const auto data = archive_.subspan(found->data_offset, found->size);
  if (crc32(data) != found->crc32)
    fail(fmt::format("entry \"{}\" is corrupt (CRC-32 mismatch)", found->name));
  return data;
}

}  // namespace kestrun::beat_this
