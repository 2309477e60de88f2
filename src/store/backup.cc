// Backups write to a temporary beside the target and rename it into place;
// restores link a synced temporary in as the data file. Either way a reader
// of the final name sees the old file or the whole new one, never a part.
#include "store/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "store/lmdb_env.h"
#include "store/page_verify.h"

namespace kavrodb::store {
namespace {

// An open file descriptor, closed on drop.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, giving the errno of a failed close (0 on success).
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int lock_exclusive(int fd, bool wait) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// The temporaries are "<prefix>" followed by six letters or digits (mkostemp).
constexpr std::size_t kTempSuffix = 6;

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempSuffix || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporaries named "<prefix>XXXXXX" that a copy killed half-way
// left behind. A copy holds the lock of its temporary from creation until the
// temporary is renamed or removed, so one that can be locked is stale; only
// regular files are touched. Best effort: failures leave the file.
void remove_stale_temporaries(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path full(prefix);
  const fs::path dir = full.parent_path().empty() ? fs::path(".") : full.parent_path();
  const std::string name_prefix = full.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temporary_name(name, name_prefix)) continue;
    Fd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held, named;
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        lock_exclusive(fd.get(), false) != 0)
      continue;
    // Still the file of that name (not replaced meanwhile): remove it.
    if (::lstat(it->path().c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlink(it->path().c_str());
  }
}

// A temporary file created (mode 0600) in a directory and locked (flock) for
// as long as it is open; removed on drop unless kept.
class TempFile {
 public:
  // Creates "<prefix>XXXXXX", first removing stale temporaries of that
  // prefix; the errno on failure.
  static std::expected<TempFile, int> create(const std::string& prefix) {
    remove_stale_temporaries(prefix);
    for (;;) {
      std::string name = prefix + "XXXXXX";
      Fd fd(::mkostemp(name.data(), O_CLOEXEC));
      if (!fd) return std::unexpected(errno);
      if (int err = lock_exclusive(fd.get(), true); err != 0) {
        ::unlink(name.c_str());
        return std::unexpected(err);
      }
      // Another copy's clean-up may have taken it for stale before the lock.
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        ::unlink(name.c_str());
        return std::unexpected(err);
      }
      if (st.st_nlink > 0) return TempFile(std::move(fd), std::move(name));
    }
  }
  TempFile(TempFile&& o) noexcept : fd(std::move(o.fd)), path(std::move(o.path)), keep(o.keep) {
    o.keep = true;
  }
  ~TempFile() {
    if (!keep) ::unlink(path.c_str());
  }
  Fd fd;
  std::string path;
  bool keep = false;

 private:
  TempFile(Fd f, std::string p) : fd(std::move(f)), path(std::move(p)) {}
};

int sync_file(const TempFile& tmp) { return ::fsync(tmp.fd.get()) == 0 ? 0 : errno; }

// Syncs the directory holding `path` so a rename or link in it is durable.
int sync_parent(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

// Copies `in` to `out` from their current positions to the end of `in`;
// the errno on failure. The kernel copies (copy_file_range, no pass through
// this process's memory) where it can; otherwise, and where it refuses the
// pair of files before copying anything, through a buffer.
int copy_all(int in, int out) {
  for (bool first = true;; first = false) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (!first || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return errno;
    break;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

std::string os_text(int err) { return std::strerror(err); }

// Asks for writes to `fd` that bypass the page cache, as LMDB's own copy to a
// path does, when the environment's pages are whole OS pages (so every write
// of the plain copy is aligned). The plain copy writes straight from the
// memory map: this spares the kernel a second cached copy of the whole file
// and leaves the closing fsync little to flush. Best effort: a file system
// without direct I/O keeps ordinary writes.
void write_direct(int fd, MDB_env* env) {
  MDB_stat st;
  if (::mdb_env_stat(env, &st) != 0 || static_cast<long>(st.ms_psize) < ::sysconf(_SC_PAGESIZE)) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_DIRECT);
}

}  // namespace

std::expected<void, GraphError> LmdbEnv::copy_to_file(const std::string& path, bool compact) const {
  // Writing over a live data or lock file would corrupt the open database.
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && is_open_file(target))
    return std::unexpected(
        GraphError::invalid_argument("backup target " + path + " is a file of an open database"));
  auto tmp = TempFile::create(path + ".tmp-");
  if (!tmp) return std::unexpected(GraphError::storage_code(tmp.error()));
  if (!compact) write_direct(tmp->fd.get(), env_);
  if (int rc = mdb_env_copyfd2(env_, tmp->fd.get(), compact ? MDB_CP_COMPACT : 0); rc != 0)
    return std::unexpected(GraphError::storage_code(rc));
  if (int err = sync_file(*tmp); err != 0) return std::unexpected(GraphError::storage_code(err));
  if (::rename(tmp->path.c_str(), path.c_str()) != 0) return std::unexpected(GraphError::storage_code(errno));
  tmp->keep = true;
  if (int err = tmp->fd.close(); err != 0) return std::unexpected(GraphError::storage_code(err));
  if (int err = sync_parent(path); err != 0) return std::unexpected(GraphError::storage_code(err));
  return {};
}

std::expected<void, GraphError> restore_snapshot(const std::string& snapshot,
                                                 const std::string& destination) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(destination) / "data.mdb";
  const auto refusal = [&] {
    return std::unexpected(
        GraphError::invalid_argument(destination + " already contains a database (data.mdb); restore into a "
                                                   "new or empty directory rather than overwriting it"));
  };
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) return refusal();
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(GraphError::io(ec.message()));

  // Non-blocking, so that opening a FIFO does not wait for a writer.
  Fd in(::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return std::unexpected(GraphError::io(os_text(errno)));
  if (::fstat(in.get(), &st) != 0) return std::unexpected(GraphError::io(os_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(GraphError::io(snapshot + " is not a regular file"));

  auto tmp = TempFile::create((fs::path(destination) / ".data.mdb.tmp-").string());
  if (!tmp) return std::unexpected(GraphError::io(os_text(tmp.error())));
  if (int err = copy_all(in.get(), tmp->fd.get()); err != 0)
    return std::unexpected(GraphError::io(os_text(err)));
  // The copy, not the source, is what becomes the data file: every page its
  // trees reach is checked before LMDB ever maps it.
  if (auto checked = verify_data_file(tmp->fd.get(), snapshot); !checked) {
    if (checked.error().unreadable) return std::unexpected(GraphError::io(checked.error().text));
    return std::unexpected(GraphError::invalid_argument(checked.error().text));
  }
  if (int err = sync_file(*tmp); err != 0) return std::unexpected(GraphError::io(os_text(err)));
  // link never replaces: a data file placed meanwhile gives the refusal.
  if (::link(tmp->path.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return refusal();
    return std::unexpected(GraphError::io(os_text(errno)));
  }
  if (int err = tmp->fd.close(); err != 0) return std::unexpected(GraphError::io(os_text(err)));
  if (int err = sync_parent(target); err != 0) return std::unexpected(GraphError::io(os_text(err)));
  return {};
}

}  // namespace kavrodb::store
