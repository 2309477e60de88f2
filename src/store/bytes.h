// Big-endian id bytes used in every key, and the little-endian helpers of
// adjacency entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kavrodb::store {

inline void append_be32(std::string& out, std::uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}
inline void append_be64(std::string& out, std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = char(v >> (56 - 8 * i));
  out.append(b, 8);
}
inline std::string be64(std::uint64_t v) {
  std::string s;
  append_be64(s, v);
  return s;
}
// Reads 4 / 8 big-endian bytes at `p` (caller checks the length).
inline std::uint32_t read_be32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}
inline std::uint64_t read_be64(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | u[i];
  return v;
}
// The 12-byte key of "label_idx" / "type_idx": u32 id then u64 id.
inline std::string key12(std::uint32_t a, std::uint64_t b) {
  std::string s;
  s.reserve(12);
  append_be32(s, a);
  append_be64(s, b);
  return s;
}

}  // namespace kavrodb::store
