/*
 * Loads the Parquet code on demand and hands out its read and write entry points. The Arrow
 * libraries are loaded first, by full path, so that the loader finds them already present when the
 * plugin asks for them. A success is kept for the life of the process, while a failure is not, so
 * a later call tries again.
 */
#include "io/parquet_plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

namespace kavrodb::io::copy {

namespace {

constexpr std::string_view kPluginName = "libkavrodb_parquet.so";
// The libraries the plugin links, in load order (libparquet needs libarrow).
constexpr std::string_view kArrowLibraries[] = {KAVRODB_ARROW_LIBRARY, KAVRODB_PARQUET_LIBRARY};

// Null selects the built-in directory. The function set here runs while parquet_plugin holds its
// mutex, so it must not call parquet_plugin itself. Once loading has succeeded, a change has no
// effect.
std::atomic<ArrowLibraryDirs> g_library_dirs{nullptr};

std::expected<std::vector<std::string>, std::string> configured_library_dirs() {
  return std::vector<std::string>{KAVRODB_ARROW_LIBRARY_DIR};
}

std::string directory_of_this_code() {
  Dl_info info{};
  // Asks the loader which file holds this function's own code, which gives the directory to search
  // for the plugin. A name without a slash gives ".".
  if (dladdr(reinterpret_cast<void*>(&parquet_plugin), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string_view file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(file.substr(0, slash));
}

// Loads the Arrow libraries by full path from the first directory that holds
// them all. They stay loaded.
std::expected<void, std::string> load_arrow_libraries() {
  const ArrowLibraryDirs find = g_library_dirs.load();
  auto dirs = (find != nullptr ? find : configured_library_dirs)();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  for (const std::string& dir : *dirs) {
    auto path = [&](std::string_view name) { return dir + "/" + std::string(name); };
    bool all = true;
    // All files are checked before the first is loaded, so libraries from two directories are
    // never mixed. Once a directory is chosen, a failed load is final and later directories are
    // not tried.
    for (std::string_view name : kArrowLibraries) all = all && ::access(path(name).c_str(), R_OK) == 0;
    if (!all) continue;
    for (std::string_view name : kArrowLibraries)
      if (dlopen(path(name).c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
        return std::unexpected(std::string(dlerror()));
    return {};
  }
  std::string where;
  for (const std::string& dir : *dirs) where += (where.empty() ? "" : ", ") + dir;
  return std::unexpected(std::string(KAVRODB_PARQUET_LIBRARY) + " of pyarrow " + KAVRODB_PYARROW_VERSION +
                         " not found in " + (where.empty() ? std::string("no directory") : where));
}

std::expected<ParquetPlugin, std::string> load_plugin() {
  if (auto arrow = load_arrow_libraries(); !arrow) return std::unexpected(std::move(arrow.error()));
  std::vector<std::string> candidates;
  if (std::string dir = directory_of_this_code(); !dir.empty())
    candidates.push_back(dir + "/" + std::string(kPluginName));
#ifdef KAVRODB_PARQUET_PLUGIN_BUILD_PATH
  candidates.push_back(KAVRODB_PARQUET_PLUGIN_BUILD_PATH);
#endif
  std::string error;
  for (const std::string& path : candidates) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // The first load error is kept, so a failure of the plugin beside this code is not hidden by
      // one of the build path.
      if (error.empty()) error = dlerror();
      continue;
    }
    void* read = dlsym(handle, "kavrodb_read_parquet_file");
    // Looked up only when the first symbol was found, so the dlerror() below tells of the symbol
    // that is missing.
    void* write = read ? dlsym(handle, "kavrodb_write_parquet_file") : nullptr;
    if (read != nullptr && write != nullptr)
      return ParquetPlugin{reinterpret_cast<ParquetReadFn>(read), reinterpret_cast<ParquetWriteFn>(write)};
    error = dlerror();
  }
  return std::unexpected(error.empty() ? std::string(kPluginName) + " not found" : error);
}

}  // namespace

void set_arrow_library_dirs(ArrowLibraryDirs dirs) { g_library_dirs.store(dirs); }

std::expected<ParquetPlugin, std::string> parquet_plugin() {
  static std::mutex mutex;
  static std::optional<ParquetPlugin> loaded;
  // Held during loading too: threads that arrive meanwhile wait and then receive the same entry
  // points.
  std::lock_guard lock(mutex);
  if (!loaded) {
    auto plugin = load_plugin();
    if (!plugin) return std::unexpected(std::move(plugin.error()));
    loaded = *plugin;
  }
  return *loaded;
}

}  // namespace kavrodb::io::copy
