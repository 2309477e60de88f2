// The open LMDB environment, its read and write transactions, cursors and the
// handle of one named database. Every LMDB failure becomes GraphError::Storage
// with LMDB's own message.
#pragma once

#include <lmdb.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/graph_error.h"

namespace kavrodb::store {

// One open environment. While it lives its canonical path is in a process-wide
// registry of open environments, and it holds an exclusive lock (flock) on
// the directory's data file, so that no other process opens the directory
// meanwhile: every process keeps derived structures of its own (adjacency,
// matrices, the vector index) that another's writes would leave stale. The
// destructor closes the environment, then releases the lock and removes the
// path, so the directory can be opened again, here or elsewhere.
//
// An environment belongs to the process that opened it: LMDB's must not be
// used in a process forked from that one. A forked child gives up what it
// inherits at the fork: its copy of each directory lock is closed (the lock
// stays with the parent, and the directory is free once the parent lets go,
// however long the child lives) and its registry starts empty, so that the
// child may open directories itself. In the child `check_process` refuses
// every use of an inherited environment, and its destructor leaves it alone.
class LmdbEnv {
 public:
  // Opens the environment in the existing directory `canonical_path` with the
  // given map size, 12 named databases, MDB_NOTLS and mode 0600, and registers
  // the path. Fails with the already-open text when the path is registered,
  // with the open-elsewhere text when another process holds the directory,
  // with Storage "<path>/data.mdb is not a regular file" (or lock.mdb) for a
  // FIFO, a directory or a device there (refused without waiting on it),
  // with "corrupt storage: <path>/data.mdb is not a database file" or "... is
  // truncated: ..." when the data file fails `check_data_file` (an empty or
  // missing one is a new environment), with the page-size text when the size
  // is not a page multiple, or with LMDB's error. Nothing stays registered,
  // locked or open on failure.
  static std::expected<std::shared_ptr<LmdbEnv>, GraphError> open(const std::string& canonical_path,
                                                                  std::uint64_t map_size_bytes);
  ~LmdbEnv();
  LmdbEnv(const LmdbEnv&) = delete;
  LmdbEnv& operator=(const LmdbEnv&) = delete;

  MDB_env* raw() const { return env_; }
  const std::string& path() const { return path_; }
  // Whether `file` (its device and inode) is the data or lock file of an
  // environment open in this process.
  static bool is_open_file(const struct stat& file);

  // Whether this process opened the environment (false in a child forked
  // from it). A relaxed load of a counter: cheap enough for every call.
  bool opened_here() const;
  // Fails, in a child forked from the process that opened the environment,
  // with Storage "the database handle belongs to the process that opened it
  // (pid <parent>); open the database again in this process (pid <child>),
  // as a forked child cannot use its parent's handle".
  std::expected<void, GraphError> check_process() const;

  // Writes a consistent snapshot of the committed state to the file `path`
  // (compacting: free pages left out), beside writers, which are not blocked.
  // The copy goes to a temporary file beside `path` (mode 0600, named `path`
  // + ".tmp-" and six letters or digits), is synced and then renamed over
  // `path`, so a failure leaves any previous file at `path` untouched and
  // removes only the temporary. Temporaries of `path` that a killed copy left
  // are removed first (only files of that name that no running copy holds). Refuses, with InvalidArgument
  // "backup target <path> is a file of an open database", a `path` that is
  // the data or lock file of an environment open in this process. Other
  // failures are Storage with LMDB's or the operating system's text.
  std::expected<void, GraphError> copy_to_file(const std::string& path, bool compact) const;

  // The commit of the last index (property, full-text) or constraint
  // declaration or drop (0: none
  // since the open). Noted before that transaction commits, so a reader that
  // sees a newer commit also sees this mark; an aborted change leaves a mark
  // that only makes later readers choose again.
  std::uint64_t last_schema_commit() const { return schema_commit_.load(std::memory_order_acquire); }

 private:
  friend class LmdbWriteTxn;
  LmdbEnv(MDB_env* env, std::string path, int lock_fd);
  MDB_env* env_;
  std::string path_;
  int lock_fd_;  // the data file, opened to hold the directory's lock
  pid_t opened_by_;  // the process that opened it
  std::uint64_t forks_at_open_;  // the process's fork count then
  std::atomic<std::uint64_t> schema_commit_{0};
};

// A transaction of either kind. Dropping an unfinished one aborts it.
class LmdbTxn {
 public:
  LmdbTxn(LmdbTxn&& o) noexcept : env_(std::move(o.env_)), txn_(o.txn_), read_only_(o.read_only_) {
    o.txn_ = nullptr;
  }
  LmdbTxn& operator=(LmdbTxn&&) = delete;
  ~LmdbTxn() { abort(); }

  MDB_txn* raw() const { return txn_; }
  MDB_env* env() const { return env_->raw(); }
  bool open() const { return txn_ != nullptr; }
  // True for read-only transactions: what they see is committed.
  bool read_only() const { return read_only_; }
  // The id of the commit a read transaction sees (the last one before it
  // began), or of the commit a write transaction will make. Two read
  // transactions with the same id see the same state. Fails with a storage
  // error once the transaction is finished.
  std::expected<std::uint64_t, GraphError> id() const;
  // Aborts if still open; safe to call twice.
  void abort() {
    if (txn_) mdb_txn_abort(txn_);
    txn_ = nullptr;
  }

 protected:
  LmdbTxn(std::shared_ptr<LmdbEnv> env, MDB_txn* txn, bool read_only)
      : env_(std::move(env)), txn_(txn), read_only_(read_only) {}
  std::shared_ptr<LmdbEnv> env_;  // keeps the environment open while the txn lives
  MDB_txn* txn_;
  bool read_only_;
};

class LmdbReadTxn : public LmdbTxn {
 public:
  // Begins a read-only transaction (MDB_RDONLY, no parent).
  static std::expected<LmdbReadTxn, GraphError> begin(const std::shared_ptr<LmdbEnv>& env);

 private:
  using LmdbTxn::LmdbTxn;
};

class LmdbWriteTxn : public LmdbTxn {
 public:
  // Begins a write transaction (flags 0, no parent); waits for LMDB's single
  // writer lock. The caller holds the database write lock.
  static std::expected<LmdbWriteTxn, GraphError> begin(const std::shared_ptr<LmdbEnv>& env);
  // Commits; the transaction is finished whatever the outcome. A transaction
  // of a statement that has been asked to stop (value::stop_requested, which
  // may ask the statement's poll now) is aborted instead, with
  // GraphError::interrupted(): a stopped statement commits nothing, however
  // far its work went.
  std::expected<void, GraphError> commit();
  // Marks this transaction's commit as one that changes the declared indexes
  // or constraints (see LmdbEnv::last_schema_commit).
  void note_schema_change();

 private:
  using LmdbTxn::LmdbTxn;
};

// A cursor over one database inside one transaction, closed on drop. Keys and
// values it returns point into the map and stay valid until the next write in
// the transaction or its end.
class Cursor {
 public:
  static std::expected<Cursor, GraphError> open(const LmdbTxn& txn, MDB_dbi dbi);
  Cursor(Cursor&& o) noexcept : cur_(o.cur_) { o.cur_ = nullptr; }
  Cursor& operator=(Cursor&&) = delete;
  ~Cursor() {
    if (cur_) mdb_cursor_close(cur_);
  }
  // Positioning calls: true when positioned on an entry, false at the end.
  std::expected<bool, GraphError> first();
  std::expected<bool, GraphError> last();
  std::expected<bool, GraphError> next();
  // First key not smaller than `key`.
  std::expected<bool, GraphError> seek(std::string_view key);
  // Exactly `key` (first duplicate).
  std::expected<bool, GraphError> seek_exact(std::string_view key);
  // The first duplicate of `key` not smaller than `value` (sorted-duplicate
  // databases).
  std::expected<bool, GraphError> seek_dup(std::string_view key, std::string_view value);
  // Next duplicate of the current key.
  std::expected<bool, GraphError> next_dup();
  // The first duplicate of the next key (sorted-duplicate databases).
  std::expected<bool, GraphError> next_key();
  // Number of values of the current key (sorted-duplicate databases).
  std::expected<std::size_t, GraphError> count();
  // Fixed-size duplicate databases, from the first duplicate of the current
  // key: value() is a whole page of packed values; then the next page of the
  // same key, false after the last.
  std::expected<bool, GraphError> first_page();
  std::expected<bool, GraphError> next_page();
  std::string_view key() const { return {static_cast<const char*>(k_.mv_data), k_.mv_size}; }
  std::string_view value() const { return {static_cast<const char*>(v_.mv_data), v_.mv_size}; }

 private:
  explicit Cursor(MDB_cursor* c) : cur_(c) {}
  std::expected<bool, GraphError> step(MDB_cursor_op op);
  MDB_cursor* cur_;
  MDB_val k_{0, nullptr}, v_{0, nullptr};
};

// The handle of one named database: the identity of its environment and the
// dbi. Every operation first checks that the transaction belongs to the same
// environment; a mismatch is a programming error reported as a storage error.
// Returned views point into the map (valid until the next write or txn end).
class DbHandle {
 public:
  DbHandle() = default;
  DbHandle(std::uint64_t env_id, MDB_dbi dbi) : env_id_(env_id), dbi_(dbi) {}
  // Opens or creates database `name` with `flags` (MDB_CREATE always added).
  static std::expected<DbHandle, GraphError> create(const LmdbWriteTxn& txn, const char* name,
                                                    unsigned flags);

  std::uint64_t env_id() const { return env_id_; }
  MDB_dbi dbi() const { return dbi_; }

  std::expected<std::optional<std::string_view>, GraphError> get(const LmdbTxn& txn,
                                                                 std::string_view key) const;
  std::expected<std::optional<std::string_view>, GraphError> get_by_id(const LmdbTxn& txn,
                                                                       std::uint64_t id) const;
  std::expected<void, GraphError> put(LmdbWriteTxn& txn, std::string_view key, std::string_view value) const;
  std::expected<void, GraphError> put_by_id(LmdbWriteTxn& txn, std::uint64_t id,
                                            std::string_view value) const;
  std::expected<void, GraphError> put_key(LmdbWriteTxn& txn, std::string_view key) const {
    return put(txn, key, {});
  }
  std::expected<void, GraphError> put_key12(LmdbWriteTxn& txn, std::uint32_t a, std::uint64_t b) const;
  std::expected<void, GraphError> put_key16_u32(LmdbWriteTxn& txn, std::string_view key16,
                                                std::uint32_t v) const;
  // As `put`, for callers whose keys come in ascending order: while
  // `appending` holds, LMDB appends the key without searching (MDB_APPEND);
  // the first key that is not above the database's last key clears
  // `appending` and is put as usual, as are all after it. Plain (not
  // sorted-duplicate) databases only.
  std::expected<void, GraphError> put_ascending(LmdbWriteTxn& txn, std::string_view key,
                                                std::string_view value, bool& appending) const;
  // Adds `packed` (values of `value_size` bytes each, in ascending order) as
  // duplicates of `key` in one call (fixed-size duplicate databases).
  std::expected<void, GraphError> put_many(LmdbWriteTxn& txn, std::string_view key, std::string_view packed,
                                           std::size_t value_size) const;
  // Deletes the key with all its values; says whether it existed.
  std::expected<bool, GraphError> del(LmdbWriteTxn& txn, std::string_view key) const;
  std::expected<bool, GraphError> delete_by_id(LmdbWriteTxn& txn, std::uint64_t id) const;
  std::expected<bool, GraphError> delete_key12(LmdbWriteTxn& txn, std::uint32_t a, std::uint64_t b) const;
  // Deletes one sorted duplicate of the key; says whether it existed.
  std::expected<bool, GraphError> delete_dup_by_id(LmdbWriteTxn& txn, std::uint64_t id,
                                                   std::string_view entry) const;
  std::expected<bool, GraphError> delete_dup(LmdbWriteTxn& txn, std::string_view key,
                                             std::string_view value) const;

  std::expected<Cursor, GraphError> cursor(const LmdbTxn& txn) const;
  // The number of entries (all duplicates counted) as `txn` sees them.
  std::expected<std::uint64_t, GraphError> entry_count(const LmdbTxn& txn) const;
  // Calls `f(key, value)` for each entry whose key starts with `prefix`, in
  // key order. `f` answers true to go on, false to stop, or an error to stop
  // with it. The views are valid during the call only.
  template <class F>
  std::expected<void, GraphError> scan_prefix(const LmdbTxn& txn, std::string_view prefix, F&& f) const {
    auto cur = cursor(txn);
    if (!cur) return std::unexpected(cur.error());
    for (auto ok = cur->seek(prefix);; ok = cur->next()) {
      if (!ok) return std::unexpected(ok.error());
      if (!*ok || !cur->key().starts_with(prefix)) return {};
      std::expected<bool, GraphError> more = f(cur->key(), cur->value());
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
    }
  }
  // For the key-only databases (the indexes): as scan_prefix, calling
  // `f(key)`; an entry holding a value fails with "error while decoding: index
  // value not empty".
  template <class F>
  std::expected<void, GraphError> scan_keys(const LmdbTxn& txn, std::string_view prefix, F&& f) const {
    using Step = std::expected<bool, GraphError>;
    return scan_prefix(txn, prefix, [&](std::string_view k, std::string_view v) -> Step {
      if (!v.empty())
        return std::unexpected(GraphError::storage("error while decoding: index value not empty"));
      return f(k);
    });
  }

 private:
  std::expected<void, GraphError> check(const LmdbTxn& txn) const;
  std::uint64_t env_id_ = 0;
  MDB_dbi dbi_ = 0;
};

}  // namespace kavrodb::store
