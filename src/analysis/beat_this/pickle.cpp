/*
 * Reads a protocol 2 pickle into a tree of PickleObjects without running anything it names. The
 * Unpickler is a small stack machine: run reads one opcode at a time and step carries it out,
 * pushing new objects, folding those above a mark into a container, or passing pointers through
 * the memo. Globals are limited to the storage types, OrderedDict and the tensor rebuild function,
 * and reduce imitates the last two. Tensors come out as descriptions of a view into a named
 * storage; no element data is read here. Rejected input ends in a KestrunError that gives the
 * opcode's byte offset.
 */
#include "analysis/beat_this/pickle.h"

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "app/core/errors.h"

namespace kestrun::beat_this {

// Bytes per element. A value without a case gives 0, so a caller must not divide by the result
// unchecked.
std::size_t element_size(ElementType type) {
  switch (type) {
    case ElementType::Float32:
      return 4;
    case ElementType::Float16:
      return 2;
    case ElementType::Int64:
      return 8;
  }
  return 0;
}

const char* element_type_name(ElementType type) {
  switch (type) {
    case ElementType::Float32:
      return "float32";
    case ElementType::Float16:
      return "float16";
    case ElementType::Int64:
      return "int64";
  }
  return "?";
}

// Null means that the key is missing or that this is no dict; an entry holding Python's None comes
// back as an object of kind None. The search is linear and sees string keys only, so the int key 1
// does not match "1".
const PickleObject* PickleObject::find(std::string_view key) const {
  if (kind != Kind::Dict) return nullptr;
  for (const auto& [k, v] : entries) {
    if (k->kind == Kind::String && k->text == key) return v;
  }
  return nullptr;
}

std::string describe(const PickleObject& object) {
  using K = PickleObject::Kind;
  switch (object.kind) {
    case K::None:
      return "None";
    case K::Bool:
      return "a bool";
    case K::Int:
      return "an int";
    case K::Float:
      return "a float";
    case K::String:
      return "a string";
    case K::Tuple:
      return "a tuple";
    case K::List:
      return "a list";
    case K::Dict:
      return "a dict";
    case K::Tensor:
      return "a tensor";
    case K::Storage:
      return "a storage";
    case K::Global:
      return "the global " + object.text;
  }
  return "?";
}

namespace {

using Kind = PickleObject::Kind;

// Opcodes of pickle protocol 2 that checkpoint pickles use.
enum class Op : unsigned char {
  mark = '(',
  stop = '.',
  bin_int = 'J',
  bin_int1 = 'K',
  bin_int2 = 'M',
  none = 'N',
  bin_pers_id = 'Q',
  reduce = 'R',
  bin_unicode = 'X',
  empty_list = ']',
  append = 'a',
  build = 'b',
  global = 'c',
  appends = 'e',
  bin_get = 'h',
  long_bin_get = 'j',
  bin_put = 'q',
  long_bin_put = 'r',
  set_item = 's',
  tuple = 't',
  set_items = 'u',
  empty_dict = '}',
  empty_tuple = ')',
  bin_float = 'G',
  proto = 0x80,
  tuple1 = 0x85,
  tuple2 = 0x86,
  tuple3 = 0x87,
  new_true = 0x88,
  new_false = 0x89,
  long1 = 0x8a,
};

constexpr const char* kOrderedDict = "collections.OrderedDict";
constexpr const char* kRebuildTensor = "torch._utils._rebuild_tensor_v2";

// Storage types by the name of their global.
const std::map<std::string, ElementType, std::less<>>& storage_types() {
  static const std::map<std::string, ElementType, std::less<>> types = {
      {"torch.FloatStorage", ElementType::Float32},
      {"torch.HalfStorage", ElementType::Float16},
      {"torch.LongStorage", ElementType::Int64},
  };
  return types;
}

// Objects live in the caller's deque, and the stack, memo and containers hold raw pointers to
// them. emplace_back on a deque leaves existing elements in place, so the pointers survive as the
// tree grows; a vector would break them. An instance decodes one pickle, as its position, stack
// and memo are not reset.
class Unpickler {
 public:
  Unpickler(std::span<const std::byte> bytes, std::deque<PickleObject>& objects)
      : bytes_(bytes), objects_(objects) {}

  const PickleObject* run() {
    // The size is tested first so that an input too short for the two header bytes gets this
    // message and not the one for truncation.
    if (bytes_.size() < 2 || static_cast<Op>(byte()) != Op::proto) fail("not a pickle (no protocol header)");
    const unsigned protocol = byte();
    if (protocol != 2) fail(fmt::format("pickle protocol {} (only protocol 2 is accepted)", protocol));
    while (true) {
      // Kept for error messages: by the time an argument turns out wrong, at_ has moved past its
      // opcode.
      op_at_ = at_;
      const auto op = static_cast<Op>(byte());
      if (op == Op::stop) break;
      step(op);
    }
    if (at_ != bytes_.size()) fail("bytes after the end of the pickle");
    if (!marks_.empty()) fail("unclosed mark at the end of the pickle");
    if (stack_.size() != 1)
      fail(fmt::format("{} objects left on the stack at the end (expected 1)", stack_.size()));
    return stack_.back();
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw KestrunError(ErrorKind::invalid_checkpoint,
                       fmt::format("checkpoint pickle, byte {}: {}", op_at_, what));
  }

  unsigned char byte() {
    if (at_ >= bytes_.size()) fail("truncated pickle");
    return std::to_integer<unsigned char>(bytes_[at_++]);
  }
  // The first byte is the lowest, so 0x34 0x12 gives 0x1234. Callers ask for at most eight bytes,
  // the width of the result.
  std::uint64_t unsigned_le(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
  std::string_view take(std::uint64_t count) {
    // Compares with what is left instead of adding to at_: at_ never exceeds the size, so the
    // subtraction cannot wrap.
    if (count > bytes_.size() - at_) fail("truncated pickle");
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data()) + at_, count);
    at_ += count;
    return text;
  }
  // Returns the text up to the next newline, which is consumed but left out. The view points into
  // the input bytes.
  std::string_view line() {
    const auto rest =
        std::string_view(reinterpret_cast<const char*>(bytes_.data()) + at_, bytes_.size() - at_);
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) fail("truncated pickle");
    at_ += end + 1;
    return rest.substr(0, end);
  }

  PickleObject* make(Kind kind) {
    objects_.emplace_back();
    objects_.back().kind = kind;
    return &objects_.back();
  }
  void push(PickleObject* object) { stack_.push_back(object); }
  PickleObject* pop() {
    if (stack_.size() <= floor()) fail("stack underflow");
    PickleObject* top = stack_.back();
    stack_.pop_back();
    return top;
  }
  PickleObject* top() {
    if (stack_.size() <= floor()) fail("stack underflow");
    return stack_.back();
  }
  // Objects above the innermost mark belong to it; those below it may not be
  // taken by ordinary opcodes.
  std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
  // Returns the objects above the innermost mark in the order they were pushed, and removes both
  // them and the mark. The floor then drops to the enclosing mark, which makes the container
  // beneath reachable again.
  std::vector<PickleObject*> pop_mark() {
    if (marks_.empty()) fail("no mark to pop to");
    const std::size_t from = marks_.back();
    marks_.pop_back();
    std::vector<PickleObject*> items(stack_.begin() + static_cast<std::ptrdiff_t>(from), stack_.end());
    stack_.resize(from);
    return items;
  }

  PickleObject* tuple_of(std::vector<PickleObject*> items) {
    PickleObject* tuple = make(Kind::Tuple);
    tuple->items.assign(items.begin(), items.end());
    return tuple;
  }

  // A repeated key replaces the value at its first position, as in Python, so keys stay unique and
  // find can stop at the first match.
  void set_item(PickleObject* dict, PickleObject* key, PickleObject* value) {
    if (dict->kind != Kind::Dict) fail(fmt::format("setting an item of {}", describe(*dict)));
    std::string index_key;
    if (key->kind == Kind::String) {
      // The prefix keeps the string "1" and the int 1 apart, as "s1" and "i1".
      index_key = "s" + key->text;
    } else if (key->kind == Kind::Int) {
      index_key = "i" + std::to_string(key->integer);
    } else {
      fail(fmt::format("dict key is {} (only strings and ints are accepted)", describe(*key)));
    }
    // Holds each key's position in entries. Entries are only appended or given a new value, so a
    // stored position stays right, and a large dict is filled without a linear search per item.
    auto& index = dict_index_[dict];
    const auto [found, inserted] = index.emplace(std::move(index_key), dict->entries.size());
    if (inserted) {
      dict->entries.emplace_back(key, value);
    } else {
      dict->entries[found->second].second = value;
    }
  }

  void append(PickleObject* list, PickleObject* item) {
    if (list->kind != Kind::List) fail(fmt::format("appending to {}", describe(*list)));
    list->items.push_back(item);
  }

  // Records the pointer and leaves the object on the stack. A container can thus be memoized while
  // empty and filled later, with each memo_get seeing the final contents; one object may also
  // appear at several places in the tree.
  void memo_put(std::uint64_t index) { memo_[index] = top(); }
  void memo_get(std::uint64_t index) {
    const auto found = memo_.find(index);
    if (found == memo_.end()) fail(fmt::format("memo entry {} is missing", index));
    push(found->second);
  }

  void global() {
    const std::string module(line());
    const std::string name(line());
    const std::string full = module + "." + name;
    // The name is checked before an object is made from it, and that object carries nothing but
    // the name. persistent_load and reduce give it its meaning by comparing text.
    if (full != kOrderedDict && full != kRebuildTensor && !storage_types().contains(full)) {
      fail(fmt::format("refusing global \"{}\" (not a tensor, storage or OrderedDict)", full));
    }
    PickleObject* object = make(Kind::Global);
    object->text = full;
    push(object);
  }

  std::int64_t int_of(const PickleObject* object, const char* what) const {
    if (object->kind != Kind::Int) fail(fmt::format("{} is {} (expected an int)", what, describe(*object)));
    return object->integer;
  }

  std::vector<std::int64_t> ints_of(const PickleObject* object, const char* what) const {
    if (object->kind != Kind::Tuple)
      fail(fmt::format("{} is {} (expected a tuple)", what, describe(*object)));
    std::vector<std::int64_t> values;
    for (const PickleObject* item : object->items) values.push_back(int_of(item, what));
    return values;
  }

  // ('storage', storage type, key, location, element count)
  void persistent_load() {
    const PickleObject* pid = pop();
    const auto& items = pid->items;
    // The order matters: kind and length are tested before the first index, and the chain stops at
    // the first failure.
    if (pid->kind != Kind::Tuple || items.size() != 5 || items[0]->kind != Kind::String ||
        items[0]->text != "storage") {
      fail("persistent id is not a ('storage', type, key, location, size) tuple");
    }
    if (items[1]->kind != Kind::Global || !storage_types().contains(items[1]->text)) {
      fail(fmt::format("storage type is {}", describe(*items[1])));
    }
    if (items[2]->kind != Kind::String || items[3]->kind != Kind::String) {
      fail("storage key and location must be strings");
    }
    const std::int64_t numel = int_of(items[4], "storage size");
    if (numel < 0) fail("negative storage size");
    PickleObject* storage = make(Kind::Storage);
    // The lookup cannot miss, as the name was checked against the same table above.
    storage->tensor.type = storage_types().find(items[1]->text)->second;
    storage->tensor.storage_key = items[2]->text;
    storage->tensor.storage_numel = static_cast<std::uint64_t>(numel);
    push(storage);
  }

  // _rebuild_tensor_v2(storage, offset, size, stride, requires_grad,
  // backward_hooks[, metadata]): checked to lie within its storage.
  PickleObject* rebuild_tensor(const PickleObject* args) {
    // Bound on sizes, strides and offsets: far above any real tensor, low
    // enough that no product of two overflows.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 48;
    const auto& a = args->items;
    if (a.size() != 6 && a.size() != 7)
      fail(fmt::format("tensor rebuilt from {} arguments (expected 6)", a.size()));
    if (a[0]->kind != Kind::Storage) fail(fmt::format("tensor storage is {}", describe(*a[0])));
    if (a[4]->kind != Kind::Bool) fail("tensor requires_grad is not a bool");
    // Only an empty dict passes, since hooks are something the resulting TensorRef does not carry.
    if (a[5]->kind != Kind::Dict || !a[5]->entries.empty()) fail("tensor has backward hooks");
    if (a.size() == 7 && (a[6]->kind != Kind::Dict || !a[6]->entries.empty())) fail("tensor has metadata");
    // Growing the deque here does not disturb `a`, which refers into an existing element.
    PickleObject* tensor = make(Kind::Tensor);
    TensorRef& ref = tensor->tensor;
    // Copies the storage's type, key and element count; the offset, shape and stride set below
    // narrow it to this tensor's view.
    ref = a[0]->tensor;
    const std::int64_t offset = int_of(a[1], "tensor offset");
    ref.shape = ints_of(a[2], "tensor size");
    ref.stride = ints_of(a[3], "tensor stride");
    if (offset < 0) fail("negative tensor offset");
    if (static_cast<std::uint64_t>(offset) > kLimit) fail("tensor too large");
    ref.offset = static_cast<std::uint64_t>(offset);
    if (ref.shape.size() != ref.stride.size()) fail("tensor size and stride differ in length");
    // Highest element index used, and the element count, without overflow.
    std::uint64_t last = ref.offset;
    std::uint64_t count = 1;
    bool empty = false;
    for (std::size_t d = 0; d < ref.shape.size(); ++d) {
      if (ref.shape[d] < 0 || ref.stride[d] < 0) fail("negative tensor size or stride");
      const auto size = static_cast<std::uint64_t>(ref.shape[d]);
      const auto stride = static_cast<std::uint64_t>(ref.stride[d]);
      if (size == 0) empty = true;
      // Asks whether count * size would pass kLimit without forming the product. With count at
      // 2^40, a size of 256 is accepted and 257 is not.
      if (size > kLimit || stride > kLimit || (size > 0 && count > kLimit / size)) fail("tensor too large");
      count *= std::max<std::uint64_t>(size, 1);
      // last starts at or below kLimit and this test keeps it there, so the subtraction does not
      // wrap. A stride of 0 is replaced by 1 only to avoid dividing by zero; the addition below
      // uses the real stride.
      if (size > 0 && (size - 1) > (kLimit - last) / std::max<std::uint64_t>(stride, 1))
        fail("tensor too large");
      if (size > 0) last += (size - 1) * stride;
    }
    // Size (2, 3), stride (3, 1) and offset 4 give last = 4 + 1 * 3 + 2 * 1 = 9, so the storage
    // needs at least 10 elements. An empty tensor uses no element and passes with any storage; one
    // without dimensions uses just the element at its offset.
    if (!empty && last >= ref.storage_numel) {
      fail(fmt::format("tensor of size ({}) at offset {} does not fit in its storage \"{}\" of {} elements",
                       fmt::join(ref.shape, ", "), ref.offset, ref.storage_key, ref.storage_numel));
    }
    return tensor;
  }

  void reduce() {
    // The arguments were pushed after the callable, so they come off first.
    const PickleObject* args = pop();
    const PickleObject* callable = pop();
    if (args->kind != Kind::Tuple) fail("call arguments are not a tuple");
    if (callable->kind != Kind::Global) fail(fmt::format("calling {}", describe(*callable)));
    if (callable->text == kOrderedDict) {
      if (!args->items.empty()) fail("OrderedDict built from arguments");
      // The dict starts empty; later set_item or set_items opcodes fill it through the same
      // pointer.
      push(make(Kind::Dict));
    } else if (callable->text == kRebuildTensor) {
      push(rebuild_tensor(args));
    } else {
      fail(fmt::format("calling {}", describe(*callable)));
    }
  }

  // The state of an OrderedDict (its attributes, such as a state dict's
  // version metadata) is read and dropped.
  void build() {
    const PickleObject* state = pop();
    // Only looked at, not popped: the object stays on the stack as the result of the opcode.
    const PickleObject* object = top();
    if (object->kind != Kind::Dict || state->kind != Kind::Dict) {
      fail(fmt::format("setting the state of {} from {}", describe(*object), describe(*state)));
    }
  }

  void step(Op op) {
    switch (op) {
      case Op::mark:
        // A mark is a stack height and not an object, so nothing is pushed.
        marks_.push_back(stack_.size());
        break;
      case Op::none:
        push(make(Kind::None));
        break;
      case Op::new_true:
      case Op::new_false: {
        PickleObject* b = make(Kind::Bool);
        b->boolean = op == Op::new_true;
        push(b);
        break;
      }
      case Op::bin_int:
      case Op::bin_int1:
      case Op::bin_int2: {
        PickleObject* i = make(Kind::Int);
        if (op == Op::bin_int) {
          // Passing through int32 extends the sign: four 0xff bytes become -1. The one- and
          // two-byte forms below are unsigned.
          i->integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(unsigned_le(4)));
        } else {
          i->integer = static_cast<std::int64_t>(unsigned_le(op == Op::bin_int1 ? 1 : 2));
        }
        push(i);
        break;
      }
      case Op::long1: {
        const unsigned count = byte();
        if (count > 8) fail("integer wider than 64 bits");
        std::uint64_t value = unsigned_le(static_cast<int>(count));
        // The number is two's complement in `count` bytes, so a set top bit is spread upwards: the
        // single byte 0xff becomes -1, while 0xff 0x00 stays 255. Zero bytes mean 0, and eight
        // already fill the value; both are left out because their shift counts would be out of
        // range.
        if (count > 0 && count < 8 && (value >> (8 * count - 1)) != 0)
          value |= ~std::uint64_t{0} << (8 * count);
        PickleObject* i = make(Kind::Int);
        i->integer = static_cast<std::int64_t>(value);
        push(i);
        break;
      }
      case Op::bin_float: {
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits = (bits << 8) | byte();  // big-endian
        PickleObject* f = make(Kind::Float);
        f->real = std::bit_cast<double>(bits);
        push(f);
        break;
      }
      case Op::bin_unicode: {
        const std::uint64_t length = unsigned_le(4);
        PickleObject* s = make(Kind::String);
        s->text = take(length);
        push(s);
        break;
      }
      case Op::empty_tuple:
        push(make(Kind::Tuple));
        break;
      case Op::tuple:
        push(tuple_of(pop_mark()));
        break;
      case Op::tuple1:
      case Op::tuple2:
      case Op::tuple3: {
        // The three opcodes are consecutive, so tuple2 gives 0x86 - 0x85 + 1 = 2.
        const int arity = static_cast<int>(op) - static_cast<int>(Op::tuple1) + 1;
        const auto count = static_cast<std::size_t>(arity);
        std::vector<PickleObject*> items(count);
        // The last element is on top of the stack, so the vector is filled from its end.
        for (auto it = items.rbegin(); it != items.rend(); ++it) *it = pop();
        push(tuple_of(std::move(items)));
        break;
      }
      case Op::empty_list:
        push(make(Kind::List));
        break;
      case Op::append: {
        PickleObject* item = pop();
        append(top(), item);
        break;
      }
      case Op::appends: {
        // The mark has to go before top() is called: until then the floor hides the list that lies
        // beneath it.
        const auto items = pop_mark();
        PickleObject* list = top();
        for (PickleObject* item : items) append(list, item);
        break;
      }
      case Op::empty_dict:
        push(make(Kind::Dict));
        break;
      case Op::set_item: {
        // The stack holds dict, key, value from the bottom up, so the value comes off first.
        PickleObject* value = pop();
        PickleObject* key = pop();
        set_item(top(), key, value);
        break;
      }
      case Op::set_items: {
        const auto items = pop_mark();
        // Keys and values alternate; without this test the loop would read items[k + 1] past the
        // end.
        if (items.size() % 2 != 0) fail("odd number of items for a dict");
        PickleObject* dict = top();
        for (std::size_t k = 0; k < items.size(); k += 2) set_item(dict, items[k], items[k + 1]);
        break;
      }
      case Op::bin_put:
        memo_put(unsigned_le(1));
        break;
      case Op::long_bin_put:
        memo_put(unsigned_le(4));
        break;
      case Op::bin_get:
        memo_get(unsigned_le(1));
        break;
      case Op::long_bin_get:
        memo_get(unsigned_le(4));
        break;
      case Op::global:
        global();
        break;
      case Op::bin_pers_id:
        persistent_load();
        break;
      case Op::reduce:
        reduce();
        break;
      case Op::build:
        build();
        break;
      default:
        // Also reached by a further proto opcode, which run accepts only as the first byte.
        fail(fmt::format("unexpected pickle opcode {:#04x}", static_cast<unsigned>(op)));
    }
  }

  std::span<const std::byte> bytes_;
  std::deque<PickleObject>& objects_;
  std::size_t at_ = 0;
  std::size_t op_at_ = 0;
  std::vector<PickleObject*> stack_;
  std::vector<std::size_t> marks_;
  std::unordered_map<std::uint64_t, PickleObject*> memo_;
  // Keyed by address, which identifies a dict because no object is removed from the deque while
  // decoding.
  std::unordered_map<const PickleObject*, std::unordered_map<std::string, std::size_t>> dict_index_;
};

}  // namespace

PickleTree read_pickle(std::span<const std::byte> bytes) {
  PickleTree tree;
  // The objects are created directly in the tree, and root_ points at one of them, so the root is
  // valid only while those elements live.
  Unpickler unpickler(bytes, tree.objects_);
  tree.root_ = unpickler.run();
  return tree;
}

}  // namespace kestrun::beat_this
