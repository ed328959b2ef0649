/*
 * Checks the checksum and the reader for uncompressed zip archives, first on well-formed input and
 * then on damaged input. Archives are built in memory by stored_zip, and the refusal tests cut
 * them short, patch single bytes or build them with a fault. These go through zip_refusal, which
 * opens the archive and reads its entries, so a test needs only compare the resulting message.
 */
#include "analysis/beat_this/zip_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/beat_this/checkpoint_builder.h"
#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun::beat_this {
namespace {

using test::as_bytes;
using test::stored_zip;
using ::testing::HasSubstr;

// Takes the length from the span, so zero bytes inside an entry do not end the text early.
std::string text_of(std::span<const std::byte> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The message of the CheckpointError that reading `archive` (and all its
// entries) throws, or "" when it reads.
std::string zip_refusal(const std::string& archive) {
  return test::refusal(
      [&] {
        const StoredZip zip(as_bytes(archive));
        // Reading each entry as well lets a fault that opening does not notice still count as a
        // refusal.
        for (const auto& entry : zip.entries()) zip.read(entry.name);
      },
      ErrorKind::invalid_checkpoint);
}

TEST(Crc32, MatchesTheStandardCheckValue) {
  // Nine bytes are one eight-byte step and one byte over; the 43 of the sentence below are five
  // steps and three over.
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(as_bytes("")), 0u);
  // Lengths around the eight-byte steps.
  EXPECT_EQ(crc32(as_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(StoredZip, ReadsEntriesInEveryLayoutPyTorchAndOthersWrite) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"final0/data.pkl", "pickle bytes"},
      {"final0/data/0", std::string(1000, '\x7f')},
      {"final0/empty", ""}};
  for (const test::ZipOptions options : {test::ZipOptions{true, true}, test::ZipOptions{false, false}}) {
    const std::string archive = stored_zip(entries, options);
    const StoredZip zip(as_bytes(archive));
    ASSERT_EQ(zip.entries().size(), 3U);
    EXPECT_EQ(zip.entries()[1].name, "final0/data/0");
    EXPECT_EQ(zip.entries()[1].data_offset % 64, 0U) << "data aligned as written";
    EXPECT_EQ(text_of(*zip.read("final0/data.pkl")), "pickle bytes");
    EXPECT_EQ(zip.read("final0/data/0")->size(), 1000U);
    EXPECT_TRUE(zip.read("final0/empty")->empty());
    // An unknown name gives an empty optional, whereas the empty entry above gives a value of size
    // zero.
    EXPECT_FALSE(zip.read("final0/missing").has_value());
  }
}

TEST(StoredZip, ReadsAnArchiveWithAComment) {
  std::string archive = stored_zip({{"a/b", "x"}}, {false, false});
  // The end record closes with a two-byte little-endian comment length, so its low byte is second
  // from last. It must be patched before the five bytes of "hello" move the end of the string.
  archive[archive.size() - 2] = 5;  // comment length
  archive += "hello";
  EXPECT_EQ(zip_refusal(archive), "");
}

TEST(StoredZip, RefusesTruncatedArchivesWhereverTheyAreCut) {
  const std::string archive =
      stored_zip({{"final0/data.pkl", std::string(300, 'p')}, {"final0/data/0", "0123"}});
  // The cuts range from nothing at all, through 200 bytes, which is before the end of the first
  // entry's 300, to a loss of just the last byte.
  for (std::size_t keep : {std::size_t{0}, std::size_t{10}, std::size_t{200}, archive.size() / 2,
                           archive.size() - 30, archive.size() - 1}) {
    SCOPED_TRACE(keep);
    EXPECT_THAT(zip_refusal(archive.substr(0, keep)), HasSubstr("truncated")) << keep;
  }
}

TEST(StoredZip, RefusesMalformedOrUnsupportedArchives) {
  const std::vector<std::pair<std::string, std::string>> entries = {{"final0/data.pkl", "abc"}};
  const std::string good = stored_zip(entries, {false, false});
  // Overwrites bytes without changing the length, so the offsets recorded elsewhere in the archive
  // still hold and only the patched field is wrong.
  auto with = [&](std::size_t at, std::string bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  // Fixed zip offsets are counted from here: flags at 8 and the local header's offset at 42. The
  // end record is the last 22 bytes.
  const std::size_t directory = good.find("PK\x01\x02");
  const std::size_t data = good.find("abc");
  const struct {
    const char* name;
    std::string archive;
    const char* message;
  } cases[] = {
      {"deflated entry", stored_zip(entries, {false, false, 8}), "compressed (method 8)"},
      {"corrupt data", with(data, "abd"), "CRC-32 mismatch"},
      {"encrypted", with(directory + 8, std::string("\x01\x08", 2)), "encrypted"},
      {"local header names another file", with(30, "g"), "local header names another file"},
      {"bad local signature", with(0, "PK\x09"), "bad local header"},
      {"directory entry offset past the end", with(directory + 42, "\xff\xff\xff\x0f"), "truncated"},
      {"two disks", with(good.size() - 22 + 4, std::string("\x01\x00", 2)), "several disks"},
      {"entry count beyond the directory", with(good.size() - 22 + 8, std::string("\x09\x00\x09\x00", 4)),
       "too small"},
      {"not a zip", std::string(100, 'x'), "no end of central directory"},
      {"duplicate names", stored_zip({{"a/x", "1"}, {"a/x", "2"}}), "appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(zip_refusal(c.archive), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace kestrun::beat_this
