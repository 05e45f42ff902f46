// The configuration file: keys in the plug-in, adapter and array scopes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <hwio/hwio.h>
#include <pi/pi.h>

#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

// Writes and reads real ini files in a temporary directory through PI::CConfigFile. SetUp points
// m_File at piTest.ini there, and that file does not exist until a test writes its first key. A
// place in the file is given by two numbers, adapter and array, where -1 means not given: -1, -1
// is the plug-in's own scope, 0, -1 is adapter 0 and 0, 2 is its array 2. Most tests compare
// return codes, 0 being success, and then the text read back. Two tests write from child
// processes, to cover writers that compete and a writer that dies halfway.
class PIConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running; with an empty directory the path
    // would become /piTest.ini in the root.
    ASSERT_FALSE(m_Dir.empty());
    m_File.SetFileName(m_Dir + "/piTest.ini");
  }
  vztest::TempDir m_Tmp{"pi_config"};
  // Members are initialised in the order they are declared, so m_Tmp has to stay above this line,
  // which reads its path.
  std::string m_Dir = m_Tmp.Path();
  PI::CConfigFile m_File;
};

struct Scope {
  int first, second;
  const char* key;
  const char* value;
};

// CheckMode and LastCheck each stand in two scopes with different values, so a mix-up of scopes
// shows as a wrong text. Other tests pick rows by index, so the order matters.
const Scope kScopes[] = {
    {-1, -1, "PollInterval", "5"},     {0, -1, "CheckMode", "Enabled"},   {1, -1, "CheckMode", "Disabled"},
    {0, 2, "LastCheck", "1136073600"}, {0, 3, "LastCheck", "1136077200"},
};

TEST_F(PIConfigFileTest, WriteThenReadInEachScope) {
  // All rows are written before the first one is read, so a write that damages an earlier scope is
  // noticed.
  for (const Scope& s : kScopes) ASSERT_EQ(m_File.WriteValue(s.key, s.value, s.first, s.second), 0) << s.key;
  for (const Scope& s : kScopes) {
    std::string v;
    ASSERT_EQ(m_File.ReadValue(s.key, v, s.first, s.second), 0) << s.key;
    EXPECT_EQ(v, s.value);
  }
  // Scopes do not leak into each other.
  std::string v;
  // PollInterval exists in the plug-in's scope alone: a read for adapter 0 has to fail instead of
  // falling back to it.
  EXPECT_NE(m_File.ReadValue("PollInterval", v, 0, -1), 0);
  EXPECT_NE(m_File.ReadValue("CheckMode", v, 2, -1), 0);
}

TEST_F(PIConfigFileTest, WritersSideBySideKeepEveryKeyOfANewFile) {
  // Eight processes, each with a key of its own, meet a file none of them
  // found: every key written is kept, in every scope.
  for (const Scope& s : {kScopes[0], kScopes[1], kScopes[3]}) {
    const std::string path = m_Dir + "/race.ini";
    // Each round has to start without the file, or only the first would test its creation.
    unlink(path.c_str());
    std::vector<int> rc = vztest::RunSideBySide(8, [&](int i) {
      PI::CConfigFile file;
      file.SetFileName(path);
      // Keys run from PollInterval0 to PollInterval7, each with its own number as value. A writer
      // that saved an outdated copy of the file would drop a neighbour's key, which the reads
      // below would miss.
      return file.WriteValue(s.key + std::to_string(i), std::to_string(i), s.first, s.second);
    });
    EXPECT_EQ(rc, std::vector<int>(8, 0)) << s.key;
    for (int i = 0; i < 8; ++i) {
      PI::CConfigFile file;
      file.SetFileName(path);
      std::string v;
      EXPECT_EQ(file.ReadValue(s.key + std::to_string(i), v, s.first, s.second), 0) << s.key << i;
      EXPECT_EQ(v, std::to_string(i));
    }
  }
}

// Takes the place of rename, so it has the same parameters. SIGKILL cannot be caught: the process
// ends inside this call and no destructor or cleanup runs.
int KilledBeforeRename(const char*, const char*) { return raise(SIGKILL); }

TEST_F(PIConfigFileTest, NextWriteRemovesTemporaryFilesOfEndedWriters) {
  const std::string path = m_Dir + "/piTest.ini";
  ASSERT_EQ(m_File.WriteValue("Kept", "1"), 0);
  // A writer killed between writing its temporary file and the rename.
  std::vector<int> rc = vztest::RunSideBySide(1, [&](int) {
    // Set inside the child process, so the test's own process keeps the real rename for the write
    // further down.
    hwio::set_fn("rename", &KilledBeforeRename);
    return m_File.WriteValue("Lost", "1");
  });
  // The killed child has no return value; -1 is what is reported in its place.
  ASSERT_EQ(rc, std::vector<int>{-1});
  // It left its lock file too, which the next writer takes over.
  std::vector<std::string> left = m_Tmp.List();
  // The three are the ini file, the lock file and the temporary file. The names come sorted, which
  // puts the temporary one last.
  ASSERT_EQ(left.size(), 3u);
  const std::string dead = left[2];
  ASSERT_EQ(dead.rfind("piTest.ini.tmp.", 0), 0u) << dead;
  // The prefix piTest.ini.tmp. has 15 characters, so the process number runs from position 15 to
  // the next dot: piTest.ini.tmp.4321.0 gives 4321.
  const std::string deadPid = dead.substr(15, dead.find('.', 15) - 15);
  // Names only alike, and one of a process still running, stay.
  const std::vector<std::string> others = {"piTest.ini.tmp." + std::to_string(getppid()) + ".4",
                                           "piTest.ini.tmp." + deadPid + ".x",
                                           "piTest.ini.tmp." + deadPid + ".3.keep",
                                           "piTest.ini.tmp." + deadPid,
                                           "other.ini.tmp." + deadPid + ".3",
                                           "piTest.ini.tmp.-" + deadPid + ".3"};
  for (const std::string& name : others) m_Tmp.Write(name, "x");

  ASSERT_EQ(m_File.WriteValue("Next", "1"), 0);
  // Neither the dead writer's temporary file nor a lock file is expected, so the write above must
  // have removed both. The list is sorted to match List().
  std::vector<std::string> expected = others;
  expected.push_back("piTest.ini");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(m_Tmp.List(), expected);
  std::string v;
  EXPECT_EQ(m_File.ReadValue("Kept", v), 0);
  // A value counts only once the rename has happened, so the killed write left no trace in the
  // file.
  EXPECT_NE(m_File.ReadValue("Lost", v), 0);
}

TEST_F(PIConfigFileTest, MissingKeyOrFileIsReported) {
  std::string v = "untouched";
  EXPECT_NE(m_File.ReadValue("PollInterval", v), 0);  // no file yet
  ASSERT_EQ(m_File.WriteValue("PollInterval", "2"), 0);
  EXPECT_NE(m_File.ReadValue("LegacyPlugin", v), 0);
  // Checked after both failed reads, so neither a missing file nor a missing key may change the
  // caller's string.
  EXPECT_EQ(v, "untouched");
}

TEST_F(PIConfigFileTest, RemovingAnArrayScopeKeepsTheOthers) {
  for (const Scope& s : kScopes) ASSERT_EQ(m_File.WriteValue(s.key, s.value, s.first, s.second), 0);
  // This call takes away the whole scope of array 2. Adapter 0's own key and its array 3 have to
  // survive, though they belong to the same adapter.
  ASSERT_EQ(m_File.WriteValue("", "", 0, 2), 0);
  std::string v;
  EXPECT_NE(m_File.ReadValue("LastCheck", v, 0, 2), 0);
  EXPECT_EQ(m_File.ReadValue("CheckMode", v, 0, -1), 0);
  EXPECT_EQ(v, "Enabled");
  EXPECT_EQ(m_File.ReadValue("LastCheck", v, 0, 3), 0);
  EXPECT_EQ(v, "1136077200");
  EXPECT_EQ(m_File.ReadValue("PollInterval", v), 0);
}

TEST_F(PIConfigFileTest, OverwriteKeepsOneValue) {
  ASSERT_EQ(m_File.WriteValue("PollInterval", "2"), 0);
  // The second write has to replace the line: were it appended, the file would hold both 2 and
  // 255.
  ASSERT_EQ(m_File.WriteValue("PollInterval", "255"), 0);
  std::string v;
  ASSERT_EQ(m_File.ReadValue("PollInterval", v), 0);
  EXPECT_EQ(v, "255");
}

struct BadWrite {
  const char* key;
  const char* value;
  int first, second;
};

TEST_F(PIConfigFileTest, BadScopesAndTextsAreRefused) {
  const BadWrite rows[] = {
      {"Key", "v", -1, 0},                                  // array without adapter
      {"Key", "v", -2, -1},                                 // no such scope
      {"Key", "v", 0, -5},           {"", "value", 0, -1},  // empty key with a value
      {"Key", "two\nlines", -1, -1}, {"K=ey", "v", -1, -1}, {"[Section]", "v", -1, -1},
  };
  // Line breaks, equals signs and a leading bracket have a meaning of their own in an ini file, so
  // such texts could not be read back as written.
  for (const BadWrite& r : rows)
    EXPECT_EQ(m_File.WriteValue(r.key, r.value, r.first, r.second), PI::ERR_INVALID_PARAMETER) << r.key;
  std::string v;
  // Reading checks the scope as well, and reports a bad one by this code and not as a missing key.
  EXPECT_EQ(m_File.ReadValue("Key", v, -1, 3), PI::ERR_INVALID_PARAMETER);
}

TEST_F(PIConfigFileTest, PlainNameResolvesInTheConfigDirectory) {
  setenv("VZ_PI_CONFIG_DIR", m_Dir.c_str(), 1);
  PI::CConfigFile f;
  f.SetFileName("piTest.ini");
  EXPECT_EQ(f.GetPath(), m_Dir + "/piTest.ini");
  ASSERT_EQ(f.WriteValue("LegacyPlugin", "KestrunRaidAPIQS9"), 0);
  std::string v;
  // m_File holds the full path to the same file, so it sees what f wrote under the plain name.
  ASSERT_EQ(m_File.ReadValue("LegacyPlugin", v), 0);
  EXPECT_EQ(v, "KestrunRaidAPIQS9");
  unsetenv("VZ_PI_CONFIG_DIR");
}

TEST_F(PIConfigFileTest, GarbageFileReadsWithoutCrash) {
  {
    // The inner block closes the stream, and so flushes it, before the file is read.
    std::ofstream f(m_Dir + "/piTest.ini", std::ios::binary);
    // The length of 20 is needed because the text starts with a zero byte, at which a plain C
    // string would end. The last bracket is never closed and runs into one line of 100000 letters.
    f << std::string("\x00\xff[Adapter.0\nKey\n=\n[", 20) << std::string(100000, 'x');
  }
  std::string v;
  EXPECT_NE(m_File.ReadValue("CheckMode", v, 0, -1), 0);
  EXPECT_EQ(m_File.WriteValue("CheckMode", "Enabled", 0, -1), 0);
  EXPECT_EQ(m_File.ReadValue("CheckMode", v, 0, -1), 0);
}

}  // namespace
