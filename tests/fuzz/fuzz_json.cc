// Fuzzes the JSON reader: any text either reads or fails with a located
// error, and what reads is written back as text that reads to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "value/json_read.h"
#include "value/json_write.h"

using namespace kavrodb::value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse_json(text);
  if (!v) {
    (void)v.error().text();
    return 0;
  }
  const std::string written = to_json(*v);
  auto again = parse_json(written);
  if (!again || to_json(*again) != written) std::abort();
  return 0;
}
