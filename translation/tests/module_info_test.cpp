// Module information and the exported version line of libvzAPITL, with no
// language file installed.
#include <stdlib.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ModuleInfo.h"
#include "quor/PropertyInfo.h"
#include "tlx/exceptions.h"
#include "vztest/loader.h"
#include "vztest/tempdir.h"

using API_TRANSLATION_LAYER::TLX_MODULE_INFO_vzAPITL;

namespace {
// Points the language-file search at an empty folder before first use.
class NoLanguageFile : public ::testing::Environment {
 public:
  // googletest runs this once before the first test, so the variable is in place before a test
  // asks for a text.
  void SetUp() override {
    m_Dir.reset(new vztest::TempDir("apitl-nls"));
    // The last argument makes setenv replace a value inherited from the caller's environment,
    // which could otherwise lead to an installed language file. setenv copies the string, so the
    // temporary may go.
    setenv("TLX_NLS_DIR", m_Dir->Path().c_str(), 1);
  }
  // Releases the folder object after the last test. googletest owns the environment object itself,
  // so nothing here deletes it.
  void TearDown() override { m_Dir.reset(); }
  std::unique_ptr<vztest::TempDir> m_Dir;
};
::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new NoLanguageFile);
}  // namespace

TEST(ModuleInfo, ReadsAsTheLayerDeclaresIt) {
  EXPECT_EQ(285u, TLX_MODULE_INFO_vzAPITL.GetNumber());
  EXPECT_STREQ("vzAPITL", TLX_MODULE_INFO_vzAPITL.GetName());
  EXPECT_STREQ("P:2.3.19 F:2.3.19", TLX_MODULE_INFO_vzAPITL.GetVersion());
  auto* lng = TLX_MODULE_INFO_vzAPITL.GetLngFile();
  // The pointer is compared, not the contents: the module information must refer to the layer's
  // one m_LngFile object. ASSERT also guards the dereferences below.
  ASSERT_EQ(&API_TRANSLATION_LAYER::NLS::m_LngFile, lng);
  EXPECT_STREQ("vzAPITL.nls", lng->GetFileName());
  EXPECT_STREQ("utf-8", lng->GetEncoding());
  EXPECT_EQ(0x656Eu, lng->GetLanguageCode());
}

TEST(ModuleInfo, DefaultTextsServeWhenTheLanguageFileIsMissing) {
  auto* lng = TLX_MODULE_INFO_vzAPITL.GetLngFile();
  // Establishes that no file was read, so the texts checked next can only be the built-in
  // defaults.
  EXPECT_FALSE(lng->FileLoaded());
  EXPECT_EQ("General error in vzAPITL plugin", lng->GetText(0).ToStdString());
  EXPECT_EQ("No information available for this error", lng->GetText(1).ToStdString());
  EXPECT_EQ(0x211D0001u, API_TRANSLATION_LAYER::ErrorMsgList[0].m_Code);
  EXPECT_EQ(0u, API_TRANSLATION_LAYER::ErrorMsgList[0].m_TextIndex);
  EXPECT_EQ(0u, API_TRANSLATION_LAYER::ErrorMsgList[1].m_Code);
  // Goes the whole way from error code to text: entry 0 of ErrorMsgList maps 0x211D0001 to text
  // index 0, the general error text.
  EXPECT_EQ("General error in vzAPITL plugin", TLX_MODULE_INFO_vzAPITL.GetErrorText(0x211D0001u).ToStdString());
}

TEST(ModuleInfo, LibraryExportsVersionInfoAndTheModuleInformation) {
  vztest::Library lib;
  const char* VersionInfo = nullptr;
  // Exported under its C++ name (the program may hold the object itself
  // through a copy relocation, so only its presence is checked here).
  const void* moduleInfo = nullptr;
  // ASSERT, because VersionInfo stays null unless both symbols were bound.
  ASSERT_TRUE(lib.Open(
      APITL_LIBRARY_PATH,
      {VZTEST_EXPORT(VersionInfo), vztest::Bind("_ZN21API_TRANSLATION_LAYER23TLX_MODULE_INFO_vzAPITLE", moduleInfo)}));
  EXPECT_STREQ("$Header: @(#) libvzAPITL.so P2.3.19 F2.3.19 $", VersionInfo);
}

TEST(ModuleInfo, PropertyErrorsNameTheLayerModule) {
  QUORPLUGIN::CPropertyInfo p(1, -1, false);
  // A plain try block instead of EXPECT_THROW, because the code, module and source of the caught
  // exception are examined.
  try {
    p.CreateString(nullptr);
    FAIL() << "no exception";
  } catch (const TLX::Exceptions::CException& e) {
    EXPECT_EQ(0x211D0002u, e.GetCode());
    EXPECT_EQ(&TLX_MODULE_INFO_vzAPITL, e.GetModule());
    EXPECT_STREQ("Src/Plugin", e.GetSource());
  }
}
