#include "store/lmdb_env.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "store/bytes.h"
#include "store/data_file.h"
#include "store/regular_file.h"
#include "value/statement_limits.h"

namespace kavrodb::store {
namespace {

struct Registry {
  std::shared_mutex lock;
  // The canonical path of each open environment, with the descriptor that
  // holds its directory's lock.
  std::map<std::string, int> open;
};

// How many forks lie between the process that loaded the library and this
// one: one more in each child, at its fork.
std::atomic<std::uint64_t> forks{0};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

// Never destroyed: a background thread may release an environment during
// interpreter exit, after static destructors have run. A forked child gets a
// new one (after_fork_in_child).
Registry*& registry_slot() {
  static Registry* r = [] {
    auto* fresh = new Registry();
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    return fresh;
  }();
  return r;
}

Registry& registry() { return *registry_slot(); }

// The registry is held across a fork, so that the child inherits it whole.
void before_fork() { registry().lock.lock(); }
void after_fork_in_parent() { registry().lock.unlock(); }

// In the child, alone in it: the child's copy of each directory lock is
// closed. A flock lock belongs to the open file description, which the fork
// shares, so the parent keeps its lock, and once the parent closes its own
// descriptor no copy in the child holds the directory. The inherited registry
// stays locked (by a thread of the parent, which cannot unlock it here) and
// is left for an empty one.
void after_fork_in_child() {
  for (const auto& entry : registry_slot()->open) ::close(entry.second);
  registry_slot() = new Registry();
  forks.fetch_add(1, std::memory_order_relaxed);
}

MDB_val as_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

GraphError not_regular(const std::string& file) {
  return GraphError::storage(file + " is not a regular file");
}

// Opens (creating it when missing) the data file of the directory `dir` and
// takes the exclusive lock on it; the descriptor, or the error. Neither the
// data file nor LMDB's lock file may be anything but a regular file: LMDB
// would wait for ever on a FIFO data file and fail obscurely on a FIFO lock
// file. Nothing here waits, and nothing is created when a file is refused.
std::expected<int, GraphError> lock_directory(const std::string& dir, const std::string& data_file) {
  // LMDB opens (or creates) the lock file itself.
  const std::string lock_file = dir + "/lock.mdb";
  struct stat st;
  if (::stat(lock_file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(not_regular(lock_file));
  auto opened = open_without_waiting(data_file, O_RDONLY | O_CREAT, 0600);
  if (!opened && opened.error() == EISDIR) return std::unexpected(not_regular(data_file));
  if (!opened) return std::unexpected(GraphError::storage_code(opened.error()));
  const int fd = opened->fd;
  const auto refuse = [fd](GraphError e) {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  if (!opened->regular) return refuse(not_regular(data_file));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  const int err = errno;
  return refuse(err == EWOULDBLOCK ? GraphError::storage(std::string(kOpenElsewhereText))
                                   : GraphError::storage_code(err));
}

}  // namespace

LmdbEnv::LmdbEnv(MDB_env* env, std::string path, int lock_fd)
    : env_(env),
      path_(std::move(path)),
      lock_fd_(lock_fd),
      opened_by_(::getpid()),
      forks_at_open_(forks.load(std::memory_order_relaxed)) {}

std::expected<std::shared_ptr<LmdbEnv>, GraphError> LmdbEnv::open(const std::string& canonical_path,
                                                                  std::uint64_t map_size_bytes) {
  Registry& reg = registry();
  std::unique_lock guard(reg.lock);
  if (reg.open.contains(canonical_path))
    return std::unexpected(GraphError::storage(std::string(kAlreadyOpenText)));
  const std::string data_file = canonical_path + "/data.mdb";
  auto lock = lock_directory(canonical_path, data_file);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Checked under the lock, before LMDB maps the file.
  if (auto checked = check_data_file(*lock, data_file, true); !checked) {
    ::close(*lock);
    if (checked.error().unreadable) return std::unexpected(GraphError::storage(checked.error().text));
    return std::unexpected(GraphError::corrupt(checked.error().text));
  }
  MDB_env* env = nullptr;
  if (int rc = mdb_env_create(&env); rc != 0) {
    ::close(*lock);
    return std::unexpected(GraphError::storage_code(rc));
  }
  auto fail = [&](GraphError e) -> std::expected<std::shared_ptr<LmdbEnv>, GraphError> {
    mdb_env_close(env);
    ::close(*lock);
    return std::unexpected(std::move(e));
  };
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0 && map_size_bytes % static_cast<std::uint64_t>(page) != 0) {
    return fail(GraphError::storage("map size (" + std::to_string(map_size_bytes) +
                                    ") must be a multiple of the system page size (" + std::to_string(page) +
                                    ")"));
  }
  if (int rc = mdb_env_set_mapsize(env, static_cast<std::size_t>(map_size_bytes)); rc != 0)
    return fail(GraphError::storage_code(rc));
  if (int rc = mdb_env_set_maxdbs(env, 12); rc != 0) return fail(GraphError::storage_code(rc));
  // MDB_NOTLS: a thread holding a read transaction may begin another one.
  if (int rc = mdb_env_open(env, canonical_path.c_str(), MDB_NOTLS, 0600); rc != 0)
    return fail(GraphError::storage_code(rc));
  reg.open.emplace(canonical_path, *lock);
  return std::shared_ptr<LmdbEnv>(new LmdbEnv(env, canonical_path, *lock));
}

LmdbEnv::~LmdbEnv() {
  // In a forked child the environment is the parent's, and so is the lock
  // (the child's copy of its descriptor went at the fork).
  if (!opened_here()) return;
  mdb_env_close(env_);
  Registry& reg = registry();
  std::unique_lock guard(reg.lock);
  // Unlocked explicitly, not only closed: a child forked a moment ago may
  // not yet have closed its copy of the descriptor, which would keep the
  // lock. Under the registry lock: a fork never sees the number once closed.
  ::flock(lock_fd_, LOCK_UN);
  ::close(lock_fd_);  // the directory is free for other processes
  reg.open.erase(path_);
}

bool LmdbEnv::opened_here() const { return forks.load(std::memory_order_relaxed) == forks_at_open_; }

std::expected<void, GraphError> LmdbEnv::check_process() const {
  if (opened_here()) return {};
  return std::unexpected(GraphError::storage(
      "the database handle belongs to the process that opened it (pid " + std::to_string(opened_by_) +
      "); open the database again in this process (pid " + std::to_string(::getpid()) +
      "), as a forked child cannot use its parent's handle"));
}

bool LmdbEnv::is_open_file(const struct stat& file) {
  Registry& reg = registry();
  std::shared_lock guard(reg.lock);
  for (const auto& entry : reg.open) {
    const std::string& dir = entry.first;
    for (const char* name : {"/data.mdb", "/lock.mdb"}) {
      struct stat st;
      if (::stat((dir + name).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
        return true;
    }
  }
  return false;
}

std::expected<LmdbReadTxn, GraphError> LmdbReadTxn::begin(const std::shared_ptr<LmdbEnv>& env) {
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env->raw(), nullptr, MDB_RDONLY, &txn); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  return LmdbReadTxn(env, txn, true);
}

std::expected<LmdbWriteTxn, GraphError> LmdbWriteTxn::begin(const std::shared_ptr<LmdbEnv>& env) {
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env->raw(), nullptr, 0, &txn); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  return LmdbWriteTxn(env, txn, false);
}

std::expected<void, GraphError> LmdbWriteTxn::commit() {
  if (!txn_) return std::unexpected(GraphError::storage("transaction already finished"));
  MDB_txn* t = txn_;
  txn_ = nullptr;
  if (value::stop_requested()) {
    mdb_txn_abort(t);
    return std::unexpected(GraphError::interrupted());
  }
  if (int rc = mdb_txn_commit(t); rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return {};
}

void LmdbWriteTxn::note_schema_change() {
  if (txn_) env_->schema_commit_.store(mdb_txn_id(txn_), std::memory_order_release);
}

std::expected<std::uint64_t, GraphError> LmdbTxn::id() const {
  if (!txn_) return std::unexpected(GraphError::storage("transaction already finished"));
  return std::uint64_t{mdb_txn_id(txn_)};
}

std::expected<Cursor, GraphError> Cursor::open(const LmdbTxn& txn, MDB_dbi dbi) {
  MDB_cursor* c = nullptr;
  if (int rc = mdb_cursor_open(txn.raw(), dbi, &c); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  return Cursor(c);
}

std::expected<bool, GraphError> Cursor::step(MDB_cursor_op op) {
  int rc = mdb_cursor_get(cur_, &k_, &v_, op);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return true;
}
std::expected<bool, GraphError> Cursor::first() { return step(MDB_FIRST); }
std::expected<bool, GraphError> Cursor::last() { return step(MDB_LAST); }
std::expected<bool, GraphError> Cursor::next() { return step(MDB_NEXT); }
std::expected<bool, GraphError> Cursor::next_dup() { return step(MDB_NEXT_DUP); }
std::expected<bool, GraphError> Cursor::next_key() { return step(MDB_NEXT_NODUP); }
std::expected<bool, GraphError> Cursor::first_page() { return step(MDB_GET_MULTIPLE); }
std::expected<bool, GraphError> Cursor::next_page() { return step(MDB_NEXT_MULTIPLE); }
std::expected<std::size_t, GraphError> Cursor::count() {
  size_t n = 0;
  if (int rc = mdb_cursor_count(cur_, &n); rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return n;
}
std::expected<bool, GraphError> Cursor::seek(std::string_view key) {
  if (key.empty()) return first();
  k_ = as_val(key);
  return step(MDB_SET_RANGE);
}
std::expected<bool, GraphError> Cursor::seek_exact(std::string_view key) {
  k_ = as_val(key);
  return step(MDB_SET_KEY);
}

std::expected<bool, GraphError> Cursor::seek_dup(std::string_view key, std::string_view value) {
  k_ = as_val(key);
  v_ = as_val(value);
  return step(MDB_GET_BOTH_RANGE);
}

std::expected<DbHandle, GraphError> DbHandle::create(const LmdbWriteTxn& txn, const char* name,
                                                     unsigned flags) {
  MDB_dbi dbi = 0;
  if (int rc = mdb_dbi_open(txn.raw(), name, flags | MDB_CREATE, &dbi); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  return DbHandle(reinterpret_cast<std::uint64_t>(txn.env()), dbi);
}

std::expected<void, GraphError> DbHandle::check(const LmdbTxn& txn) const {
  if (!txn.open()) return std::unexpected(GraphError::storage("transaction already finished"));
  if (reinterpret_cast<std::uint64_t>(mdb_txn_env(txn.raw())) != env_id_)
    return std::unexpected(
        GraphError::storage("The database environment doesn't match the transaction's environment"));
  return {};
}

std::expected<std::uint64_t, GraphError> DbHandle::entry_count(const LmdbTxn& txn) const {
  if (auto c = check(txn); !c) return std::unexpected(c.error());
  MDB_stat stat;
  if (int rc = mdb_stat(txn.raw(), dbi_, &stat); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  return std::uint64_t{stat.ms_entries};
}

std::expected<std::optional<std::string_view>, GraphError> DbHandle::get(const LmdbTxn& txn,
                                                                         std::string_view key) const {
  if (auto c = check(txn); !c) return std::unexpected(c.error());
  MDB_val k = as_val(key), v;
  int rc = mdb_get(txn.raw(), dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return std::optional<std::string_view>(as_view(v));
}

std::expected<std::optional<std::string_view>, GraphError> DbHandle::get_by_id(const LmdbTxn& txn,
                                                                               std::uint64_t id) const {
  return get(txn, be64(id));
}

std::expected<void, GraphError> DbHandle::put(LmdbWriteTxn& txn, std::string_view key,
                                              std::string_view value) const {
  if (auto c = check(txn); !c) return c;
  MDB_val k = as_val(key), v = as_val(value);
  if (int rc = mdb_put(txn.raw(), dbi_, &k, &v, 0); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  return {};
}

std::expected<void, GraphError> DbHandle::put_ascending(LmdbWriteTxn& txn, std::string_view key,
                                                        std::string_view value, bool& appending) const {
  if (auto c = check(txn); !c) return c;
  MDB_val k = as_val(key), v = as_val(value);
  int rc = MDB_KEYEXIST;
  if (appending) rc = mdb_put(txn.raw(), dbi_, &k, &v, MDB_APPEND);
  if (rc == MDB_KEYEXIST) {  // not above the last key: nothing was written
    appending = false;
    rc = mdb_put(txn.raw(), dbi_, &k, &v, 0);
  }
  if (rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return {};
}

std::expected<void, GraphError> DbHandle::put_many(LmdbWriteTxn& txn, std::string_view key,
                                                   std::string_view packed, std::size_t value_size) const {
  if (auto c = check(txn); !c) return c;
  if (packed.empty()) return {};
  MDB_cursor* cur = nullptr;
  if (int rc = mdb_cursor_open(txn.raw(), dbi_, &cur); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  MDB_val k = as_val(key);
  MDB_val v[2];
  v[0].mv_size = value_size;
  v[0].mv_data = const_cast<char*>(packed.data());
  v[1].mv_size = packed.size() / value_size;
  v[1].mv_data = nullptr;
  const int rc = mdb_cursor_put(cur, &k, v, MDB_MULTIPLE);
  mdb_cursor_close(cur);
  if (rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return {};
}

std::expected<void, GraphError> DbHandle::put_by_id(LmdbWriteTxn& txn, std::uint64_t id,
                                                    std::string_view value) const {
  return put(txn, be64(id), value);
}

std::expected<void, GraphError> DbHandle::put_key12(LmdbWriteTxn& txn, std::uint32_t a,
                                                    std::uint64_t b) const {
  return put(txn, key12(a, b), {});
}

std::expected<void, GraphError> DbHandle::put_key16_u32(LmdbWriteTxn& txn, std::string_view key16,
                                                        std::uint32_t v) const {
  std::string val;
  append_be32(val, v);
  return put(txn, key16, val);
}

std::expected<bool, GraphError> DbHandle::del(LmdbWriteTxn& txn, std::string_view key) const {
  if (auto c = check(txn); !c) return std::unexpected(c.error());
  MDB_val k = as_val(key);
  int rc = mdb_del(txn.raw(), dbi_, &k, nullptr);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return true;
}

std::expected<bool, GraphError> DbHandle::delete_by_id(LmdbWriteTxn& txn, std::uint64_t id) const {
  return del(txn, be64(id));
}

std::expected<bool, GraphError> DbHandle::delete_key12(LmdbWriteTxn& txn, std::uint32_t a,
                                                       std::uint64_t b) const {
  return del(txn, key12(a, b));
}

std::expected<bool, GraphError> DbHandle::delete_dup_by_id(LmdbWriteTxn& txn, std::uint64_t id,
                                                           std::string_view entry) const {
  return delete_dup(txn, be64(id), entry);
}

std::expected<bool, GraphError> DbHandle::delete_dup(LmdbWriteTxn& txn, std::string_view key,
                                                     std::string_view value) const {
  if (auto c = check(txn); !c) return std::unexpected(c.error());
  MDB_val k = as_val(key), v = as_val(value);
  int rc = mdb_del(txn.raw(), dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return std::unexpected(GraphError::storage_code(rc));
  return true;
}

std::expected<Cursor, GraphError> DbHandle::cursor(const LmdbTxn& txn) const {
  if (auto c = check(txn); !c) return std::unexpected(c.error());
  return Cursor::open(txn, dbi_);
}

}  // namespace kavrodb::store
