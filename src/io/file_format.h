// The file formats COPY reads and EXPORT writes, as one table: a format's
// name in statement options, its file extensions and its options in the COPY
// lines of an export's copy script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrodb::io::copy {

enum class FileFormat : std::uint8_t { Csv, Jsonl, Parquet };

struct FileFormatEntry {
  FileFormat format;
  std::string_view name;  // as the `format` option gives it, lower case
  // The extensions a COPY path may carry; the first is the one EXPORT writes.
  std::string_view extensions[2];
  std::string_view copy_options;  // the WITH map of an export's copy script
};

inline constexpr FileFormatEntry kFileFormats[] = {
    {FileFormat::Csv, "csv", {"csv", {}}, "{format: 'csv', header: true, delimiter: ','}"},
    {FileFormat::Jsonl, "jsonl", {"jsonl", "ndjson"}, "{format: 'jsonl'}"},
    {FileFormat::Parquet, "parquet", {"parquet", {}}, "{format: 'parquet'}"},
};

constexpr const FileFormatEntry& file_format(FileFormat f) {
  return kFileFormats[static_cast<std::size_t>(f)];
}

// The format of a lower-case `format` option value; none for another name.
constexpr std::optional<FileFormat> format_named(std::string_view name) {
  for (const auto& e : kFileFormats)
    if (e.name == name) return e.format;
  return std::nullopt;
}

// The format a path extension (without its dot) names; none for another one.
constexpr std::optional<FileFormat> format_of_extension(std::string_view extension) {
  for (const auto& e : kFileFormats)
    for (std::string_view x : e.extensions)
      if (!x.empty() && x == extension) return e.format;
  return std::nullopt;
}

}  // namespace kavrodb::io::copy
