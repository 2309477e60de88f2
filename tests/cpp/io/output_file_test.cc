// Export files below the query layer: a file replaces its path only when it
// is complete, and the Parquet writer creates its file the same way (and,
// without a Python interpreter, finds Arrow in the configured directory).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../temp_db.h"
#include "io/output_file.h"
#include "io/parquet_writer.h"

namespace kavrodb::io::copy {
namespace {

std::string read(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

TEST(OutputFile, ReplacesThePathOnlyWhenClosed) {
  testing::TempDir dir("output-file");
  std::filesystem::create_directories(dir.path());
  const std::string path = join_path(dir.path(), "nodes.jsonl");
  std::ofstream(path) << "old\n";
  {
    auto dropped = OutputFile::create(path);
    ASSERT_TRUE(dropped) << dropped.error();
    ASSERT_TRUE(dropped->write("half"));
  }
  EXPECT_EQ(read(path), "old\n");
  auto file = OutputFile::create(path);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write("new\n"));
  EXPECT_EQ(read(path), "old\n");
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read(path), "new\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(OutputFile, Refusals) {
  testing::TempDir dir("output-file");
  std::filesystem::create_directories(dir.path() + "/sub");
  std::filesystem::create_symlink(dir.path() + "/elsewhere", dir.path() + "/link");
  const struct {
    std::string path, error;
  } cases[] = {
      {dir.path() + "/link", dir.path() + "/link is a symbolic link"},
      {dir.path() + "/sub", dir.path() + "/sub is not a regular file"},
      {dir.path() + "/none/x", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto file = OutputFile::create(c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/elsewhere"));
}

TEST(WriteParquetFile, PathInAMissingDirectory) {
  testing::TempDir dir("output-file");
  const std::string path = dir.path() + "/none/x.parquet";
  auto written = write_parquet_file(path, {}, {}, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "failed to create file " + path + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kavrodb::io::copy
