/*
 * Stores the executors' rows and finds values in them by name, and holds the text and nesting
 * helpers for values. A row sizes its slot array from the schema when it is made; names without a
 * slot in that array live in the extra list, which lookups search first. Slot arrays come from a
 * per-thread pool that refills as rows are destroyed and is emptied when the thread ends. The pool
 * has no lock, since a thread touches just its own.
 */
#include "cypher/eval/value.h"

#include <algorithm>
#include <new>

#include "value/thread_state.h"

namespace kavrodb::eval {

std::size_t RowSchema::add_variable(std::string_view name) {
  if (auto slot = index_of(name)) return *slot;
  names_.emplace_back(name);
  // The index exists only past kScanned names; it is built whole when the
  // schema grows past them.
  // A failure part way leaves the schema as it was.
  try {
    // With kScanned at 8, the ninth name builds an index of slots 0 to 8, and the tenth adds slot
    // 9 to it.
    if (names_.size() == kScanned + 1) {
      NameMap<std::size_t> index;
      for (std::size_t i = 0; i < names_.size(); ++i) index.emplace(names_[i], i);
      index_ = std::move(index);
    } else if (names_.size() > kScanned + 1) {
      index_.emplace(std::string(name), names_.size() - 1);
    }
  } catch (...) {
    // Without this, a ninth name whose index failed to build would leave index_of searching an
    // empty index, and the first eight names would no longer be found.
    names_.pop_back();
    throw;
  }
  return names_.size() - 1;
}

std::optional<std::size_t> RowSchema::index_of(std::string_view name) const {
  // Small schemas are faster to scan than to hash.
  if (names_.size() <= kScanned) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::string& n = names_[i];
      // Length and first byte settle most mismatches without a memcmp call.
      if (n.size() == name.size() && (n.empty() || n[0] == name[0]) && n == name) return i;
    }
    return std::nullopt;
  }
  auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Free slot arrays of each pooled size, linked through their first bytes.
// Trivially destructible, so it stays usable while other thread-local
// objects (which may hold rows) are destroyed; `closed` then sends every
// array to the heap.
struct FreeArray {
  // Overlays the first bytes of a freed slot array, so the free list needs no memory of its own.
  FreeArray* next;
};
struct SlotPool {
  FreeArray* heads[SlotAllocator::kPooledSlots + 1];
  std::uint32_t counts[SlotAllocator::kPooledSlots + 1];
  bool registered;
  bool closed;
};
constexpr std::uint32_t kPoolDepth = 1024;  // arrays kept per size at most
thread_local SlotPool t_slot_pool{};

// Gives the pooled arrays back to the heap when the thread ends.
struct SlotPoolDrain {
  ~SlotPoolDrain() {
    SlotPool& pool = t_slot_pool;
    // Set before the lists are emptied, so that rows destroyed later on this thread free their
    // arrays directly instead of refilling a pool nobody will drain again.
    pool.closed = true;
    for (std::size_t n = 0; n <= SlotAllocator::kPooledSlots; ++n) {
      while (FreeArray* a = pool.heads[n]) {
        // The link lies inside the array being freed, so it must be read before the delete.
        pool.heads[n] = a->next;
        ::operator delete(a);
      }
      pool.counts[n] = 0;
    }
  }
};

// Makes the thread's end drain its pool; a pool whose drain cannot be set up
// (memory is short) keeps nothing.
SlotPool& registered_pool() noexcept {
  SlotPool& pool = t_slot_pool;
  if (!pool.registered) {
    // Marked before the attempt, so registration is tried once per thread; if it fails, the pool
    // stays closed.
    pool.registered = true;
    try {
      (void)value::thread_object<SlotPoolDrain>();
    } catch (const std::bad_alloc&) {
      pool.closed = true;
    }
  }
  return pool;
}
const value::ThreadStateSetup kThreadState([] { (void)registered_pool(); });

}  // namespace

// Needs no registration check: a pool that is unregistered or already drained has empty lists, and
// the request falls through to the heap. The memory is returned raw, and the vector constructs the
// slots.
SlotAllocator::value_type* SlotAllocator::allocate(std::size_t n) {
  if (n <= kPooledSlots) {
    SlotPool& pool = t_slot_pool;
    if (FreeArray* a = pool.heads[n]) {
      pool.heads[n] = a->next;
      --pool.counts[n];
      return reinterpret_cast<value_type*>(a);
    }
  }
  // Without this test the multiplication below could wrap and yield a block far smaller than asked
  // for.
  if (n > std::size_t(-1) / sizeof(value_type)) throw std::bad_array_new_length();
  return static_cast<value_type*>(::operator new(n * sizeof(value_type)));
}

// Registers the drain before the first array is kept. The count must be the one given to allocate,
// because it selects the list and a later request of that size takes the array unchecked. An array
// freed on another thread joins that thread's pool.
void SlotAllocator::deallocate(value_type* p, std::size_t n) noexcept {
  if (n > 0 && n <= kPooledSlots) {
    SlotPool& pool = registered_pool();
    if (!pool.closed && pool.counts[n] < kPoolDepth) {
      auto* a = reinterpret_cast<FreeArray*>(p);
      a->next = pool.heads[n];
      pool.heads[n] = a;
      ++pool.counts[n];
      return;
    }
  }
  ::operator delete(p);
}

// The slots are declared before the schema pointer, so the size is read before the pointer is
// moved from; reordering the members would break this. A null schema gives a row with extra
// entries alone.
Row::Row(std::shared_ptr<const RowSchema> schema)
    : slots_(schema ? schema->size() : 0), schema_(std::move(schema)) {}

std::size_t heap_bytes(const Value& v) {
  if (v.is_json()) return value::heap_bytes(v.json());
  // Counts reserved capacity, not just used ids: room for 4 ids of 8 bytes gives 32 + 16 = 48.
  if (v.is_edge_list()) return v.edge_ids().capacity() * sizeof(EdgeId) + 16;
  return 0;
}

std::size_t row_bytes(const Row& row) {
  std::size_t n = sizeof(Row) + row.slot_count() * sizeof(std::optional<Value>);
  for (std::size_t i = 0; i < row.slot_count(); ++i) {
    // An unbound slot still costs its place in the array, counted above; a bound one adds what its
    // value holds on the heap.
    if (row.slot(i)) n += heap_bytes(*row.slot(i));
  }
  for (const auto& [name, v] : row.extra())
    n += sizeof(std::pair<std::string, Value>) + value::heap_bytes(name) + heap_bytes(v);
  return n;
}

void Row::clear() {
  for (auto& slot : slots_) slot.reset();
  extra_.clear();
}

const Value* Row::get(std::string_view name) const {
  for (auto it = extra_.rbegin(); it != extra_.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  if (!schema_) return nullptr;
  auto slot = schema_->index_of(name);
  // The range check covers a schema that has grown since this row was made: the new name has a
  // slot number but no slot here.
  if (!slot || *slot >= slots_.size() || !slots_[*slot]) return nullptr;
  return &*slots_[*slot];
}

std::optional<std::size_t> Row::slot_of(std::string_view name) const {
  if (!schema_) return std::nullopt;
  auto slot = schema_->index_of(name);
  if (!slot || *slot >= slots_.size()) return std::nullopt;
  return slot;
}

void Row::set(std::string_view name, Value v) {
  if (schema_) {
    // A name whose slot lies past this row's array goes to the extra entries, where get looks
    // first. In a row made with 2 slots, a third schema name has slot 2 and is stored there.
    if (auto slot = schema_->index_of(name); slot && *slot < slots_.size()) {
      slots_[*slot] = std::move(v);
      return;
    }
  }
  for (auto& e : extra_) {
    if (e.first == name) {
      e.second = std::move(v);
      return;
    }
  }
  extra_.emplace_back(std::string(name), std::move(v));
}

Bindings Row::to_bindings() const {
  Bindings b;
  b.reserve(slots_.size() + extra_.size());
  if (schema_) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i]) b.insert_or_assign(schema_->names()[i], *slots_[i]);
    }
  }
  // Extras are written last and overwrite a slot of the same name, which matches the precedence in
  // get.
  for (const auto& [name, v] : extra_) b.insert_or_assign(name, v);
  return b;
}

const JsonValue* map_get(const JsonMap& map, std::string_view key) { return map.find(key); }

std::u32string chars_of(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
           (byte(i + 3) & 0x3F);
      len = 4;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string text_from_chars(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t cp : chars) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC, for example, splits into 2, 0x02 and 0x2C, written as E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The limit falls by one per level, which bounds the recursion, and the result never exceeds it.
// An empty list has depth 1 and [[1]] depth 2. The default limit is one above kMaxValueDepth, so a
// result of 1001 means too deep, whatever the true depth.
int value_depth(const JsonValue& v, int limit) {
  if (limit <= 0) return 0;
  int deepest = 0;
  if (v.is_list()) {
    for (const auto& e : v.as_list()) {
      if (e.is_list() || e.is_map()) deepest = std::max(deepest, value_depth(e, limit - 1));
      // The result has reached the limit, so no later sibling could raise it.
      if (deepest >= limit - 1) break;
    }
    return deepest + 1;
  }
  if (v.is_map()) {
    for (const auto& [k, e] : v.as_map()) {
      if (e.is_list() || e.is_map()) deepest = std::max(deepest, value_depth(e, limit - 1));
      if (deepest >= limit - 1) break;
    }
    return deepest + 1;
  }
  return 0;
}

std::string depth_error() {
  return "value nested more than " + std::to_string(kMaxValueDepth) + " levels deep";
}

}  // namespace kavrodb::eval
