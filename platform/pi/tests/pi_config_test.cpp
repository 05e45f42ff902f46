// The configuration file: keys in the plug-in, adapter and array scopes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <pi/pi.h>

#include "vztest/tempdir.h"

namespace {

class PIConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.empty());
    m_File.SetFileName(m_Dir + "/piTest.ini");
  }
  vztest::TempDir m_Tmp{"pi_config"};
  std::string m_Dir = m_Tmp.Path();
  PI::CConfigFile m_File;
};

struct Scope {
  int first, second;
  const char* key;
  const char* value;
};

const Scope kScopes[] = {
    {-1, -1, "PollInterval", "5"},     {0, -1, "CheckMode", "Enabled"},   {1, -1, "CheckMode", "Disabled"},
    {0, 2, "LastCheck", "1136073600"}, {0, 3, "LastCheck", "1136077200"},
};

TEST_F(PIConfigFileTest, WriteThenReadInEachScope) {
  for (const Scope& s : kScopes) ASSERT_EQ(m_File.WriteValue(s.key, s.value, s.first, s.second), 0) << s.key;
  for (const Scope& s : kScopes) {
    std::string v;
    ASSERT_EQ(m_File.ReadValue(s.key, v, s.first, s.second), 0) << s.key;
    EXPECT_EQ(v, s.value);
  }
  // Scopes do not leak into each other.
  std::string v;
  EXPECT_NE(m_File.ReadValue("PollInterval", v, 0, -1), 0);
  EXPECT_NE(m_File.ReadValue("CheckMode", v, 2, -1), 0);
}

TEST_F(PIConfigFileTest, MissingKeyOrFileIsReported) {
  std::string v = "untouched";
  EXPECT_NE(m_File.ReadValue("PollInterval", v), 0);  // no file yet
  ASSERT_EQ(m_File.WriteValue("PollInterval", "2"), 0);
  EXPECT_NE(m_File.ReadValue("LegacyPlugin", v), 0);
  EXPECT_EQ(v, "untouched");
}

TEST_F(PIConfigFileTest, RemovingAnArrayScopeKeepsTheOthers) {
  for (const Scope& s : kScopes) ASSERT_EQ(m_File.WriteValue(s.key, s.value, s.first, s.second), 0);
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
  for (const BadWrite& r : rows)
    EXPECT_EQ(m_File.WriteValue(r.key, r.value, r.first, r.second), PI::ERR_INVALID_PARAMETER) << r.key;
  std::string v;
  EXPECT_EQ(m_File.ReadValue("Key", v, -1, 3), PI::ERR_INVALID_PARAMETER);
}

TEST_F(PIConfigFileTest, PlainNameResolvesInTheConfigDirectory) {
  setenv("VZ_PI_CONFIG_DIR", m_Dir.c_str(), 1);
  PI::CConfigFile f;
  f.SetFileName("piTest.ini");
  EXPECT_EQ(f.GetPath(), m_Dir + "/piTest.ini");
  ASSERT_EQ(f.WriteValue("LegacyPlugin", "KestrunRaidAPIQS9"), 0);
  std::string v;
  ASSERT_EQ(m_File.ReadValue("LegacyPlugin", v), 0);
  EXPECT_EQ(v, "KestrunRaidAPIQS9");
  unsetenv("VZ_PI_CONFIG_DIR");
}

TEST_F(PIConfigFileTest, GarbageFileReadsWithoutCrash) {
  {
    std::ofstream f(m_Dir + "/piTest.ini", std::ios::binary);
    f << std::string("\x00\xff[Adapter.0\nKey\n=\n[", 20) << std::string(100000, 'x');
  }
  std::string v;
  EXPECT_NE(m_File.ReadValue("CheckMode", v, 0, -1), 0);
  EXPECT_EQ(m_File.WriteValue("CheckMode", "Enabled", 0, -1), 0);
  EXPECT_EQ(m_File.ReadValue("CheckMode", v, 0, -1), 0);
}

}  // namespace
