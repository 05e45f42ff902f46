#include "hwio/hwio.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

class Seam : public ::testing::Test {
 protected:
  void TearDown() override { hwio::reset(); }
};

TEST_F(Seam, NothingInstalledReadsRealProcFile) {
  std::string text;
  ASSERT_TRUE(hwio::read_text_file("/proc/self/status", text));
  EXPECT_NE(text.find("Pid:"), std::string::npos);
  EXPECT_EQ(hwio::get("open"), hwio::get_default("open"));
}

int g_fake_fd_calls = 0;
int fake_open(const char*, int, mode_t) { ++g_fake_fd_calls; errno = ENODEV; return -1; }

TEST_F(Seam, SetReplacesAndResetRestores) {
  ASSERT_TRUE(hwio::set_fn("open", &fake_open));
  EXPECT_EQ(hwio::open("/proc/self/status", O_RDONLY), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(g_fake_fd_calls, 1);
  hwio::reset();
  int fd = hwio::open("/proc/self/status", O_RDONLY);
  EXPECT_GE(fd, 0);
  hwio::close(fd);
  EXPECT_FALSE(hwio::set("no-such-call", nullptr));
  EXPECT_EQ(hwio::get("no-such-call"), nullptr);
}

TEST_F(Seam, InjectedFaultOnceAndPersistent) {
  ASSERT_TRUE(hwio::inject_fault("stat", 1, EACCES, false));
  struct stat st;
  EXPECT_EQ(hwio::stat("/", &st), 0);  // one call let through
  EXPECT_EQ(hwio::stat("/", &st), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(hwio::stat("/", &st), 0);  // once only

  ASSERT_TRUE(hwio::inject_fault("opendir", 0, EMFILE, true));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hwio::opendir("/"), nullptr);
    EXPECT_EQ(errno, EMFILE);
  }
  hwio::clear_faults();
  DIR* d = hwio::opendir("/");
  ASSERT_NE(d, nullptr);
  hwio::closedir(d);
  EXPECT_GE(hwio::call_count("opendir"), 4u);
}

TEST_F(Seam, WriteAndAppendTextFile) {
  std::string path = ::testing::TempDir() + "hwio_text.txt";
  ASSERT_TRUE(hwio::write_text_file(path, "one\n"));
  ASSERT_TRUE(hwio::write_text_file(path, "two\n", true));
  std::string text;
  ASSERT_TRUE(hwio::read_text_file(path, text));
  EXPECT_EQ(text, "one\ntwo\n");
  hwio::unlink(path.c_str());
  EXPECT_FALSE(hwio::read_text_file(path, text));
}

TEST_F(Seam, ProcessDirectoryHasNoTrailingSlash) {
  char dir[4096];
  ASSERT_EQ(hwio::procdir(dir, sizeof dir), 0);
  std::string d(dir);
  ASSERT_FALSE(d.empty());
  EXPECT_NE(d.back(), '/');
  char tiny[2];
  EXPECT_EQ(hwio::procdir(tiny, sizeof tiny), -1);
}

}  // namespace
