// The shared writer in-process: what it leaves when the program does not
// reach commit(). The policy's cases run through the three programs in
// tests/reliability/output_faults_test.cpp.
#include "io/output_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "corrsum_io_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_))
      found.insert(e.path().filename().string());
    return found;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

// Out of memory (or any exception) while the content is made: the
// temporary file goes with the stack and the old file stays.
TEST_F(OutputFileTest, AnExceptionBeforeCommitRemovesTheTemporaryFile) {
  std::ofstream(dir_ / "out.txt") << "old";
  const std::string target = (dir_ / "out.txt").string();
  try {
    io::OutputFile file;
    ASSERT_EQ(file.open(target), 0);
    EXPECT_EQ(file.kind(), io::OutputFile::Kind::replace);
    ASSERT_EQ(file.write("half of the new content"), 0);
    // Until commit() the new content has no name (or, where the file
    // system cannot make such a file, a temporary one beside the target).
    EXPECT_LE(names().size(), 2u);
    EXPECT_EQ(read("out.txt"), "old");
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
  EXPECT_EQ(read("out.txt"), "old");
}

TEST_F(OutputFileTest, CommitReplacesAndDiscardKeeps) {
  const std::string target = (dir_ / "new.txt").string();
  {
    io::OutputFile file;
    ASSERT_EQ(file.open(target), 0);
    ASSERT_EQ(file.write("first"), 0);
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(file.fd(), -1);
  }
  EXPECT_EQ(read("new.txt"), "first");
  {
    io::OutputFile file;
    ASSERT_EQ(file.open(target), 0);
    ASSERT_EQ(file.write("second"), 0);
    file.discard();
  }
  EXPECT_EQ(read("new.txt"), "first");
  EXPECT_EQ(names(), std::set<std::string>{"new.txt"});
  // probe() says what open() would, creating nothing.
  EXPECT_EQ(io::probe((dir_ / "absent" / "x").string()), ENOENT);
  EXPECT_EQ(io::probe((dir_ / "new.txt" / "x").string()), ENOTDIR);
  EXPECT_EQ(io::probe((dir_ / "other.txt").string()), 0);
  EXPECT_EQ(names(), std::set<std::string>{"new.txt"});
}

}  // namespace
