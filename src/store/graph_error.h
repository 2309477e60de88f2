// The one error of the graph store and of the topology code built on it. Every
// fallible store operation returns std::expected<T, GraphError>; the layers
// above keep it as it is or print it with `text()`, which is the exact text the
// Python layer raises and the query layer embeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrodb::store {

class GraphError {
 public:
  // In this order; callers tell errors apart by kind only.
  enum class Kind : std::uint8_t {
    Storage,
    Encode,
    Decode,
    NodeNotFound,
    EdgeNotFound,
    CorruptStorage,
    InvalidArgument,
    Io,
    VectorIndex,
    GraphBlas,
    UniqueConstraintViolation,
    RequiredConstraintViolation,
    Interrupted,
  };

  // "storage: " + text. `text` is LMDB's message, an OS message, a codec
  // message or the already-open text.
  static GraphError storage(std::string text);
  // "storage: " + mdb_strerror(rc) (also for OS error numbers LMDB passes on).
  static GraphError storage_code(int rc);
  static GraphError encode(std::string text);
  static GraphError decode(std::string text);
  static GraphError node_not_found(std::uint64_t id);
  static GraphError edge_not_found(std::uint64_t id);
  // One of the fixed corruption texts, e.g. "counter must be 8 bytes".
  static GraphError corrupt(std::string_view text);
  static GraphError invalid_argument(std::string text);
  static GraphError io(std::string os_message);
  static GraphError vector_index(std::string text);
  static GraphError graphblas(std::string text);
  // `value` is the compact JSON text of the offending value.
  static GraphError unique_violation(std::string name, std::string property, std::string value);
  static GraphError required_violation(std::string name, std::string property);
  // "interrupted": the running statement was asked to stop
  // (value::stop_requested).
  static GraphError interrupted();

  Kind kind() const { return kind_; }
  // The printed form, e.g. "node 5 not found" or "decode: depth limit exceeded".
  std::string text() const;
  // The text a statement reports: the bare message of InvalidArgument, the
  // printed form of every other kind.
  std::string into_message() const { return kind_ == Kind::InvalidArgument ? a_ : text(); }
  // The variant's own message without the kind prefix (empty for the id kinds).
  const std::string& message() const { return a_; }
  // The id of NodeNotFound / EdgeNotFound, else 0.
  std::uint64_t id() const { return id_; }

  friend bool operator==(const GraphError&, const GraphError&) = default;

 private:
  GraphError(Kind k, std::string a = {}, std::string b = {}, std::string c = {}, std::uint64_t id = 0)
      : kind_(k), a_(std::move(a)), b_(std::move(b)), c_(std::move(c)), id_(id) {}
  Kind kind_;
  std::string a_, b_, c_;
  std::uint64_t id_;
};

// The fixed text of a second open of one directory in a process.
inline constexpr std::string_view kAlreadyOpenText =
    "environment already open in this program; close it to be able to open it again with different options";
// The fixed text of an open of a directory that another process has open.
inline constexpr std::string_view kOpenElsewhereText =
    "environment already open in another process; close it there to be able to open it here";

}  // namespace kavrodb::store
