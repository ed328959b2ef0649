/*
 * Checks the way from the bytes of a checkpoint to usable weights and settings. Small zip
 * archives, holding a pickle and raw storage records, are built in memory and go through
 * read_checkpoint; its hyper-parameters then feed read_model_config, while TensorStore is tried on
 * dicts made by hand. Broken input has to end in an invalid_checkpoint error, and the tests match
 * part of its message, so rewording a message can fail them.
 */
#include "analysis/beat_this/checkpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/beat_this/checkpoint_builder.h"
#include "analysis/beat_this/model_weights.h"
#include "analysis/beat_this/tensor_store.h"
#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun::beat_this {
namespace {

using test::as_bytes;
using test::checkpoint_file;
using test::float_tensor;
using test::TestTensor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixes the error kind in one place, so that the tests compare only messages: whichever stage of
// reading refuses, the kind expected is the same.
std::string refusal(const std::function<void()>& read) {
  return test::refusal(read, ErrorKind::invalid_checkpoint);
}

std::string refusal_of_file(const std::string& file) {
  return refusal([&] { read_checkpoint(as_bytes(file)); });
}

// The table picks the edges of the format. 0x3555 has exponent 13 and mantissa 341, so it is (1024
// + 341) * 2^-12 = 0.333251953125; 0x7BFF is the largest finite half, 0x0400 the smallest normal
// one, and 0x03FF and 0x0001 the largest and smallest subnormals.
TEST(HalfToFloat, ConvertsEveryKindOfHalfExactly) {
  const struct {
    std::uint16_t half;
    float value;
  } cases[] = {
      {0x3C00, 1.0F},       {0xC000, -2.0F},     {0x3555, 0.333251953125F},
      {0x7BFF, 65504.0F},   {0x0400, 0x1p-14F},  {0x0001, 0x1p-24F},
      {0x03FF, 0x3FFp-24F}, {0x8001, -0x1p-24F}, {0x0000, 0.0F},
  };
  for (const auto& c : cases) EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
  // Negative zero compares equal to zero, so only the sign bit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
  EXPECT_EQ(half_to_float(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
  // A NaN is unequal even to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  // Every finite half against its definition: m 2^-24 when subnormal, (1024 + m) 2^(e - 25) otherwise.
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    // Five exponent bits sit above ten mantissa bits; bit 15, the sign, is masked off here and
    // applied in the comparison.
    const std::uint32_t e = (h >> 10) & 0x1F;
    const std::uint32_t m = h & 0x3FF;
    // Exponent 31 marks infinities and NaNs, for which the formula below does not hold.
    if (e == 0x1F) continue;
    // Double holds each of these values exactly, so the comparison needs no tolerance. For 0x3C00,
    // e is 15 and m is 0: 1024 * 2^-10 = 1.
    const double magnitude = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024.0 + m, static_cast<int>(e) - 25);
    // Stops at the first mismatch; a systematic error would otherwise print tens of thousands of
    // failures.
    ASSERT_EQ(half_to_float(static_cast<std::uint16_t>(h)), (h & 0x8000) ? -magnitude : magnitude) << h;
  }
}

TEST(ReadCheckpoint, CopiesTensorsOutOfTheirStoragesInRowMajorOrder) {
  // A transposed view (strides 1, 3) of a 2 x 3 storage, starting one element in.
  TestTensor transposed = float_tensor({3, 2}, {9, 0, 1, 2, 3, 4, 5});
  // Element (i, j) lies at index 1 + i + 3j of the storage. Row 0 therefore reads indices 1 and 4,
  // the values 0 and 3, and row 1 reads indices 2 and 5, the values 1 and 4. The leading 9 lies
  // before the offset and would turn up in the result if the offset were ignored.
  transposed.stride = {1, 3};
  transposed.offset = 1;
  TestTensor half;
  half.storage_type = "HalfStorage";
  half.shape = {2};
  // 0xB800 has the sign bit set, exponent 14 and mantissa 0: -1024 * 2^-11 = -0.5.
  half.data = test::half_bytes({0x3C00, 0xB800});
  TestTensor count;
  count.storage_type = "LongStorage";
  // Eight bytes make one int64 element; a record of another length would not match the type.
  count.data = std::string(8, '\0');
  const std::string file = checkpoint_file(
      {{"model.a", transposed}, {"model.h", half}, {"model.n", count}, {"model.s", float_tensor({}, {2.5F})}},
      [](test::PickleWriter& p) { p.text("n_layers").integer(2).text("lr").real(0.001); });
  const Checkpoint c = read_checkpoint(as_bytes(file));
  EXPECT_THAT(c.state_dict.at("model.a").shape, ElementsAre(3, 2));
  // Copying the storage straight through would give 0, 1, 2, 3, 4, 5 instead, so this order shows
  // that the strides were followed.
  EXPECT_THAT(c.state_dict.at("model.a").values, ElementsAre(0, 3, 1, 4, 2, 5));
  EXPECT_THAT(c.state_dict.at("model.h").values, ElementsAre(1.0F, -0.5F));
  EXPECT_EQ(c.state_dict.at("model.h").type, ElementType::Float16);
  EXPECT_EQ(c.state_dict.at("model.n").type, ElementType::Int64);
  EXPECT_THAT(c.state_dict.at("model.s").values, ElementsAre(2.5F));
  // Has to stop the test on null, since the next line dereferences the pointer.
  ASSERT_NE(c.hyper_parameters, nullptr);
  EXPECT_EQ(c.hyper_parameters->find("n_layers")->integer, 2);
}

TEST(ReadCheckpoint, RefusesTensorsThatDoNotMatchTheirData) {
  // Four floats fill 16 bytes, while a claim of five needs 20.
  TestTensor short_storage = float_tensor({4}, {1, 2, 3, 4});
  short_storage.storage_numel = 5;  // the pickle claims more than the record holds
  TestTensor half_sized = float_tensor({2}, {1, 2});
  half_sized.data.pop_back();
  // The claim stays at two elements, 8 bytes, while the record is cut to 7, which is not even a
  // whole number of floats.
  half_sized.storage_numel = 2;
  TestTensor wrong_type = float_tensor({2}, {1, 2});
  wrong_type.storage_type = "LongStorage";  // 8 bytes per element: the 8-byte record holds one
  wrong_type.storage_numel = 2;
  EXPECT_THAT(refusal_of_file(checkpoint_file({{"w", short_storage}})),
              HasSubstr("storage \"0\" holds 16 bytes, but 5 float32 elements need 20"));
  EXPECT_THAT(refusal_of_file(checkpoint_file({{"w", half_sized}})), HasSubstr("holds 7 bytes"));
  EXPECT_THAT(refusal_of_file(checkpoint_file({{"w", wrong_type}})), HasSubstr("2 int64 elements need 16"));
}

TEST(ReadCheckpoint, RefusesFilesWithoutTheExpectedStructure) {
  const std::string pickle_of_list = test::PickleWriter().proto().empty_list().stop().bytes();
  // The state_dict is present, though empty, so the absent hyper_parameters entry is what gets
  // refused.
  const std::string no_hyper =
      test::PickleWriter().proto().empty_dict().text("state_dict").empty_dict().setitem().stop().bytes();
  // Both expected dicts are present, so the string under "w" is the only fault. The inner setitem
  // stores that pair while the outer mark is still open; setitems then takes the two outer pairs
  // back to the mark.
  const std::string string_in_state = test::PickleWriter()
                                          .proto()
                                          .empty_dict()
                                          .mark()
                                          .text("state_dict")
                                          .empty_dict()
                                          .text("w")
                                          .text("x")
                                          .setitem()
                                          .text("hyper_parameters")
                                          .empty_dict()
                                          .setitems()
                                          .stop()
                                          .bytes();
  // The pickle is a well-formed empty checkpoint, which leaves the byteorder record as the reason
  // for refusal.
  const std::string big_endian =
      test::stored_zip({{"a/data.pkl", test::checkpoint_pickle({}, {})}, {"a/byteorder", "big"}});
  const struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"top level not a dict", test::stored_zip({{"a/data.pkl", pickle_of_list}}), "is a list, not a dict"},
      {"no hyper-parameters", test::stored_zip({{"a/data.pkl", no_hyper}}), "no \"hyper_parameters\" dict"},
      {"state entry not a tensor", test::stored_zip({{"a/data.pkl", string_in_state}}),
       "is a string, not a tensor"},
      {"no pickle", test::stored_zip({{"a/other", "x"}}), "\"a/data.pkl\" is missing"},
      {"not in a folder", test::stored_zip({{"data.pkl", "x"}}), "not inside a folder"},
      {"missing storage",
       test::stored_zip({{"a/data.pkl", test::checkpoint_pickle({{"w", float_tensor({1}, {1})}}, {})}}),
       "\"a/data/0\" is missing"},
      {"big-endian data", big_endian, "byte order"},
  };
  // The records share a folder, here "a", and the messages name missing ones by their full path in
  // it. In the missing storage case the pickle describes tensor "w", but no record a/data/0 holds
  // its data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(refusal_of_file(c.file), HasSubstr(c.message));
  }
}

TEST(ReadCheckpointFile, NamesAFileItCannotRead) {
  EXPECT_THAT(refusal([] { read_checkpoint_file("/nonexistent/final0.ckpt"); }),
              HasSubstr("/nonexistent/final0.ckpt"));
  test::TempDir dir;
  // A real file of another format gets past opening and fails as an archive, unlike the path
  // above, which cannot be opened at all.
  test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=d=0.1", dir.file("x.wav")});
  EXPECT_THAT(refusal([&] { read_checkpoint_file(dir.file("x.wav")); }), HasSubstr("checkpoint archive"));
}

TEST(TensorStore, NamesTensorsAsTheModelDoesAndChecksTheirShapes) {
  std::map<std::string, Tensor> dict;
  // Names are looked up without the leading "model." and without the "_orig_mod." part, so this
  // one is taken as "frontend.linear.weight".
  dict["model.frontend._orig_mod.linear.weight"] = Tensor{ElementType::Float32, {2, 3}, {1, 2, 3, 4, 5, 6}};
  dict["model.task_heads.bias"] = Tensor{ElementType::Float32, {2}, {7, 8}};
  dict["model.extra"] = Tensor{ElementType::Float32, {1}, {0}};
  dict["model.count"] = Tensor{ElementType::Int64, {}, {}};
  TensorStore store(std::move(dict));
  EXPECT_THAT(store.take("frontend.linear.weight", {2, 3}), ElementsAre(1, 2, 3, 4, 5, 6));
  // A refused take must leave the tensor in the store: the same bias is taken with its right shape
  // further down.
  EXPECT_THAT(refusal([&] { store.take("task_heads.bias", {3}); }),
              HasSubstr("\"task_heads.bias\" has shape (2), expected (3)"));
  EXPECT_THAT(refusal([&] { store.take("task_heads.weight", {2}); }),
              HasSubstr("\"task_heads.weight\" is missing"));
  // The shape matches here, so it is the element type that is refused.
  EXPECT_THAT(refusal([&] { store.take("count", {}); }), HasSubstr("holds integers"));
  store.take("task_heads.bias", {2});
  // Integer tensors cannot be taken, so discarding is how this one leaves the store; otherwise it
  // would be listed as unexpected beside "extra".
  store.discard("count");
  EXPECT_THAT(refusal([&] { store.expect_all_taken(); }), HasSubstr("unexpected tensors: extra"));

  // Both keys shorten to "a"; without a refusal one tensor would silently replace the other.
  std::map<std::string, Tensor> clash;
  clash["model.a"] = Tensor{};
  clash["a"] = Tensor{};
  EXPECT_THAT(refusal([&] { TensorStore{std::move(clash)}; }), HasSubstr("two tensors named \"a\""));
}

TEST(ReadModelConfig, TakesTheModelsHyperParametersAndChecksThem) {
  // Sends the settings through a whole checkpoint without tensors, so they arrive as parsed pickle
  // objects. The config is returned by value, because the checkpoint it was read from ends with
  // this call.
  auto config_of = [](const test::HyperParameters& hyper) {
    const std::string file = checkpoint_file({}, hyper);
    const Checkpoint c = read_checkpoint(as_bytes(file));
    return read_model_config(*c.hyper_parameters);
  };
  // None of these entries sets a size or a flag of the model: they must be passed over, and the
  // values expected below are the defaults.
  const ModelConfig published = config_of([](test::PickleWriter& p) {
    p.text("lr").real(0.0008).text("loss_type").text("shift_tolerant_weighted_bce").text("fold").none();
  });
  EXPECT_EQ(published.transformer_dim, 512);
  EXPECT_EQ(published.n_layers, 6);
  EXPECT_TRUE(published.sum_head);
  // These sizes satisfy the divisibility rule tested below: 64 is 4 * 16.
  const ModelConfig small = config_of([](test::PickleWriter& p) {
    p.text("transformer_dim").integer(64).text("head_dim").integer(16).text("stem_dim").integer(16);
    p.text("n_layers").integer(2).text("sum_head").boolean(false).text("partial_transformers").boolean(false);
  });
  EXPECT_EQ(small.transformer_dim, 64);
  EXPECT_EQ(small.head_dim, 16);
  EXPECT_FALSE(small.sum_head);
  EXPECT_FALSE(small.partial_transformers);

  // Types are checked as strictly as values: 512.0 is refused although it is a whole number, and 1
  // is not accepted for true. Each case sets one entry and leaves the rest at their defaults.
  const struct {
    const char* name;
    test::HyperParameters hyper;
    const char* message;
  } cases[] = {
      {"float width", [](test::PickleWriter& p) { p.text("transformer_dim").real(512.0); },
       "expected an int"},
      {"int flag", [](test::PickleWriter& p) { p.text("sum_head").integer(1); }, "expected a bool"},
      {"other input", [](test::PickleWriter& p) { p.text("spect_dim").integer(81); }, "spect_dim 81"},
      {"zero layers", [](test::PickleWriter& p) { p.text("n_layers").integer(0); }, "out of range"},
      {"indivisible", [](test::PickleWriter& p) { p.text("transformer_dim").integer(500); },
       "not a multiple"},
      {"odd head", [](test::PickleWriter& p) { p.text("head_dim").integer(31); }, "odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(refusal([&] { config_of(c.hyper); }), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace kestrun::beat_this
