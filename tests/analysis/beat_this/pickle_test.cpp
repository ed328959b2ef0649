/*
 * Checks the pickle reader on byte streams put together opcode by opcode with PickleWriter.
 * Accepted streams become a PickleTree whose objects are examined from the root; a tensor appears
 * there only as a description of its storage, without data. The refusals cover globals that could
 * run code, opcodes and protocols outside the accepted set, damaged streams, and tensors whose
 * geometry does not fit their storage.
 */
#include "analysis/beat_this/pickle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/beat_this/checkpoint_builder.h"
#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun::beat_this {
namespace {

using test::as_bytes;
using test::PickleWriter;
using ::testing::HasSubstr;
using Kind = PickleObject::Kind;

// Parses only the pickle, with no archive around it, so a message seen here comes from read_pickle
// itself.
std::string pickle_refusal(const std::string& bytes) {
  return test::refusal([&] { read_pickle(as_bytes(bytes)); }, ErrorKind::invalid_checkpoint);
}

// Keys and values pile up on the stack above the first mark until the last setitems stores them
// all in the root dict. The nested dict, the tuple and the list open marks of their own, and each
// is closed before the next key is written.
TEST(ReadPickle, ReadsTheValuesOfHyperParameterDicts) {
  PickleWriter p;
  p.proto().empty_dict().put(0).mark();
  // The integers cover different widths: 7 fits in one byte, 40000 needs two and is too large for
  // a signed 16-bit value, -3 needs its sign, and 2^40 below goes past 32 bits.
  p.text("small").integer(7).text("wide").integer(40000).text("negative").integer(-3);
  p.text("big").integer(std::int64_t{1} << 40).text("rate").real(0.0008).text("flag").boolean(true);
  p.text("nothing").none().text("nested").empty_dict().mark().text("beat").integer(1).setitems();
  p.text("pair").mark().integer(1).text("x").tuple().text("list").empty_list().mark().integer(4).integer(5);
  // Opcode 'e' appends what lies above the mark, 4 and 5, to the list. Memo entry 0 is the root
  // dict itself, so "again" makes the dict contain itself, and a walk that follows values without
  // a check would not end.
  p.op('e').text("again").get(0);
  p.setitems().stop();
  const PickleTree tree = read_pickle(as_bytes(p.bytes()));
  // Refers into the tree, which therefore has to outlive it.
  const PickleObject& root = tree.root();
  ASSERT_EQ(root.kind, Kind::Dict);
  EXPECT_EQ(root.find("small")->integer, 7);
  EXPECT_EQ(root.find("wide")->integer, 40000);
  EXPECT_EQ(root.find("negative")->integer, -3);
  EXPECT_EQ(root.find("big")->integer, std::int64_t{1} << 40);
  EXPECT_EQ(root.find("rate")->real, 0.0008);
  EXPECT_TRUE(root.find("flag")->boolean);
  EXPECT_EQ(root.find("nothing")->kind, Kind::None);
  EXPECT_EQ(root.find("nested")->find("beat")->integer, 1);
  ASSERT_EQ(root.find("pair")->items.size(), 2U);
  EXPECT_EQ(root.find("pair")->items[1]->text, "x");
  ASSERT_EQ(root.find("list")->items.size(), 2U);
  EXPECT_EQ(root.find("again"), &root) << "memo entries refer to the same object";
  // An absent key gives null rather than an error, so a caller has to test the pointer before
  // using it.
  EXPECT_EQ(root.find("absent"), nullptr);
}

TEST(ReadPickle, ReadsTensorsAsDescriptionsOfTheirStorage) {
  test::TestTensor t;
  t.storage_type = "HalfStorage";
  t.shape = {3, 2};
  t.stride = {1, 3};
  t.offset = 1;
  // The smallest storage that fits: the last element lies at index 1 + 2 * 1 + 1 * 3 = 6, so seven
  // elements are needed.
  t.storage_numel = 7;
  PickleWriter p;
  p.proto();
  test::write_tensor(p, t, "5");
  p.stop();
  const PickleTree tree = read_pickle(as_bytes(p.bytes()));
  ASSERT_EQ(tree.root().kind, Kind::Tensor);
  const TensorRef& ref = tree.root().tensor;
  EXPECT_EQ(ref.type, ElementType::Float16);
  EXPECT_EQ(ref.storage_key, "5");
  EXPECT_EQ(ref.storage_numel, 7U);
  EXPECT_EQ(ref.offset, 1U);
  EXPECT_EQ(ref.shape, (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(ref.stride, (std::vector<std::int64_t>{1, 3}));
}

TEST(ReadPickle, RefusesWhatCheckpointsDoNotHold) {
  // Builds a well-formed pickle around one tensor, so that only its geometry can be refused. A 4 x
  // 4 tensor needs 16 elements and does not fit in 15; two elements from offset 9 reach index 10,
  // past the last index, 9, of a storage of 10.
  auto tensor = [](std::vector<std::int64_t> shape, std::vector<std::int64_t> stride, std::int64_t offset,
                   std::int64_t numel) {
    test::TestTensor t;
    t.shape = std::move(shape);
    t.stride = std::move(stride);
    t.offset = offset;
    t.storage_numel = numel;
    PickleWriter p;
    p.proto();
    test::write_tensor(p, t, "0");
    return p.stop().bytes();
  };
  // Globals are refused when they are named, not when called: the eval case has no reduce at all.
  // An allowed global is still limited in use, as a storage type may not be called and OrderedDict
  // takes no items. Opcode 0x85 wraps the top object in a one-element tuple, the argument list for
  // reduce.
  const struct {
    const char* name;
    std::string bytes;
    // Only a part of the message, but specific enough to tell which check refused. In the case of
    // underflow past a mark, just "k" lies above the mark, and setitem must not reach below it to
    // the dict. The huge integer has 9 bytes, 72 bits, more than an int64 holds.
    const char* message;
  } cases[] = {
      {"code-running global",
       PickleWriter().proto().global("os", "system").text("ls").op(0x85).reduce().stop().bytes(),
       "refusing global \"os.system\""},
      {"builtins eval", PickleWriter().proto().global("builtins", "eval").stop().bytes(), "refusing global"},
      {"INST opcode", PickleWriter().proto().mark().raw("ios\nsystem\n").stop().bytes(),
       "unexpected pickle opcode 0x69"},
      {"protocol 4 frame", PickleWriter().proto().op(0x95).raw(std::string(8, '\0')).stop().bytes(),
       "unexpected pickle opcode 0x95"},
      {"protocol 4", PickleWriter().proto(4).none().stop().bytes(), "protocol 4"},
      {"no protocol", PickleWriter().none().stop().bytes(), "not a pickle"},
      {"calling a storage type",
       PickleWriter().proto().global("torch", "FloatStorage").empty_tuple().reduce().stop().bytes(),
       "calling the global torch.FloatStorage"},
      {"OrderedDict with items",
       PickleWriter()
           .proto()
           .global("collections", "OrderedDict")
           .mark()
           .empty_list()
           .tuple()
           .reduce()
           .stop()
           .bytes(),
       "OrderedDict built from arguments"},
      {"truncated string", PickleWriter().proto().raw("X\x10\0\0\0abc").bytes(), "truncated"},
      {"no stop", PickleWriter().proto().none().bytes(), "truncated"},
      {"bytes after stop", PickleWriter().proto().none().stop().none().bytes(), "after the end"},
      {"two objects left", PickleWriter().proto().none().none().stop().bytes(), "2 objects left"},
      {"stack underflow", PickleWriter().proto().setitem().stop().bytes(), "stack underflow"},
      {"underflow past a mark", PickleWriter().proto().empty_dict().mark().text("k").setitem().stop().bytes(),
       "stack underflow"},
      {"missing memo", PickleWriter().proto().get(3).stop().bytes(), "memo entry 3 is missing"},
      {"list key", PickleWriter().proto().empty_dict().empty_list().none().setitem().stop().bytes(),
       "dict key is a list"},
      {"append to a dict", PickleWriter().proto().empty_dict().none().op('a').stop().bytes(),
       "appending to a dict"},
      {"huge integer", PickleWriter().proto().op(0x8a).op(9).raw(std::string(9, '\1')).stop().bytes(),
       "wider than 64"},
      {"tensor past its storage", tensor({4, 4}, {}, 0, 15), "does not fit in its storage"},
      {"offset past its storage", tensor({2}, {}, 9, 10), "does not fit"},
      {"negative stride", tensor({2, 2}, {-1, 1}, 0, 10), "negative tensor size or stride"},
      {"overflowing size", tensor({std::int64_t{1} << 50, 1}, {1, 1}, 0, 10), "too large"},
      {"size and stride lengths", tensor({2, 2}, {1}, 0, 10), "differ in length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(pickle_refusal(c.bytes), HasSubstr(c.message));
  }
}

// With a dimension of 0 the tensor has 0 * 4 = 0 elements, so there is no last index to compare
// with the storage, and a storage of zero elements is enough.
TEST(ReadPickle, ReadsAnEmptyTensorWithoutStorageElements) {
  test::TestTensor t;
  t.shape = {0, 4};
  t.storage_numel = 0;
  PickleWriter p;
  p.proto();
  test::write_tensor(p, t, "0");
  EXPECT_EQ(pickle_refusal(p.stop().bytes()), "");
}

}  // namespace
}  // namespace kestrun::beat_this
