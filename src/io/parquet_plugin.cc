#include "io/parquet_plugin.h"

#include <dlfcn.h>

#include <string_view>

namespace kavrodb::io::copy {

namespace {

constexpr std::string_view kPluginName = "libkavrodb_parquet.so";

std::string directory_of_this_code() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&parquet_plugin), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string_view file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(file.substr(0, slash));
}

ParquetPlugin load_plugin() {
  ParquetPlugin p;
  std::vector<std::string> candidates;
  if (std::string dir = directory_of_this_code(); !dir.empty()) candidates.push_back(dir + "/" + std::string(kPluginName));
#ifdef KAVRODB_PARQUET_PLUGIN_BUILD_PATH
  candidates.push_back(KAVRODB_PARQUET_PLUGIN_BUILD_PATH);
#endif
  for (const std::string& path : candidates) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      if (p.error.empty()) p.error = dlerror();
      continue;
    }
    void* read = dlsym(handle, "kavrodb_read_parquet_file");
    void* write = read ? dlsym(handle, "kavrodb_write_parquet_file") : nullptr;
    if (read != nullptr && write != nullptr) {
      p.read = reinterpret_cast<ParquetReadFn>(read);
      p.write = reinterpret_cast<ParquetWriteFn>(write);
      p.error.clear();
      return p;
    }
    p.error = dlerror();
  }
  if (p.error.empty()) p.error = std::string(kPluginName) + " not found";
  return p;
}

}  // namespace

const ParquetPlugin& parquet_plugin() {
  static const ParquetPlugin plugin = load_plugin();
  return plugin;
}

}  // namespace kavrodb::io::copy
