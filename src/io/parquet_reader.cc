#include "io/parquet_reader.h"

#include <dlfcn.h>

#include <string_view>
#include <vector>

namespace kavrodb::io::copy {

namespace {

constexpr std::string_view kPluginName = "libkavrodb_parquet.so";

using ReadFn = void (*)(const std::string&, std::expected<ImportRows, std::string>*);

struct Plugin {
  ReadFn read = nullptr;
  std::string error;
};

std::string directory_of_this_code() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&read_parquet_rows), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string_view file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(file.substr(0, slash));
}

Plugin load_plugin() {
  Plugin p;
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
    // The handle stays open for the life of the process.
    if (void* fn = dlsym(handle, "kavrodb_read_parquet_file")) {
      p.read = reinterpret_cast<ReadFn>(fn);
      p.error.clear();
      return p;
    }
    p.error = dlerror();
  }
  if (p.error.empty()) p.error = std::string(kPluginName) + " not found";
  return p;
}

}  // namespace

std::expected<ImportRows, std::string> read_parquet_rows(const std::string& path) {
  static const Plugin plugin = load_plugin();
  if (plugin.read == nullptr)
    return std::unexpected("failed to create reader builder: cannot load the Parquet reader: " + plugin.error);
  std::expected<ImportRows, std::string> out = std::unexpected(std::string());
  plugin.read(path, &out);
  return out;
}

}  // namespace kavrodb::io::copy
