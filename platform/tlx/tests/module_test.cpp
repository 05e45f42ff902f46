// Module information, language files, traces and exceptions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tlx/exceptions.h"
#include "tlx/module.h"
#include "tlx/trace.h"
#include "vztest/tempdir.h"

using TLX::Exceptions::CException;
using TLX::Language_Support::CLanguageSupport;
using TLX::Misc::CErrorMsg;
using TLX::Misc::CModuleInfo;
using TLX::Threading::CThrowState;

namespace {

// Checks how one module description, g_Module, ties together trace flags, error texts and thrown
// errors. A trace call compares its level with the module's flag word and, when shown, hands a
// record to the installed sink, here Capture, which fills g_Lines for the tests to read. Language
// texts come from the built-in table unless a file in the TLX_NLS_DIR folder replaces them. The
// TraceTest fixture empties g_Lines and installs the sink before a test, and removes the sink and
// the flags after it.
const char* const kTexts[] = {"General error in testmod plugin", "No information available for this error"};
CLanguageSupport::CLngFile g_Lng("testmod.nls", 0x656E, "utf-8", 1, kTexts, 2);
// Codes are 0x20000000 + module number * 65536 + n: 291 is 0x123, so the first code here is
// 0x21230001. Its 0 picks kTexts[0], and the zero row ends the list, which is passed without a
// count.
const CErrorMsg g_Errors[] = {{0x21230001, 0}, {0, 0}};
CModuleInfo g_Module(291, "testmod", "P:2.3.19 F:2.3.19", &g_Lng, g_Errors);

// Holds copies of the strings, so a line can be checked after the trace call that made it has
// ended.
struct Captured {
  unsigned level;
  std::string module, source, text;
  int line;
};
std::vector<Captured> g_Lines;
void Capture(const TLX::Internals::CTraceRecord& r, void*) {
  g_Lines.push_back({r.m_Level, r.m_pModule->GetName(), r.m_Source, r.m_Text, r.m_Line});
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Lines.clear();
    TLX::Internals::SetTraceSink(&Capture, nullptr);
  }
  void TearDown() override {
    // The sink and the flags outlive a test, so both are cleared to keep later tests from tracing
    // into g_Lines.
    TLX::Internals::SetTraceSink(nullptr, nullptr);
    g_Module.SetFlags(0);
  }
};

int g_Evaluated = 0;
int Costly() {
  ++g_Evaluated;
  return 7;
}

TEST_F(TraceTest, LineAppearsOnlyWhenTheFlagWordHasTheLevel) {
  // A line is shown when flags & level is not 0; one common bit is enough. So flags 1 with level 3
  // shows, while 0x1E (binary 11110) with level 1 does not.
  struct C {
    unsigned flags, level;
    bool shown;
  } cases[] = {
      {0, 2, false},         {2, 2, true},     {4, 2, false}, {0x1E, 2, true},
      {0x1E, 16, true},      {0x1E, 1, false}, {1, 3, true},  {0x40000000, 0x40000000, true},
      {0xFFFFFFFF, 8, true},
  };
  for (const auto& c : cases) {
    g_Lines.clear();
    g_Evaluated = 0;
    g_Module.SetFlags(c.flags);
    TLX_TRACE(c.level, g_Module, "Src/testmod").Format("ENTER Foo (%d)") << Costly();
    EXPECT_EQ(g_Lines.size(), c.shown ? 1u : 0u) << c.flags << "/" << c.level;
    // Arguments of a line that is off are not evaluated.
    EXPECT_EQ(g_Evaluated, c.shown ? 1 : 0);
  }
}

TEST_F(TraceTest, LineCarriesLevelModuleSourceLineAndText) {
  // 0x12 is 16 + 2, so lines of both levels used below are shown.
  g_Module.SetFlags(0x12);
  // The traced call must stay on the very next line, with nothing put in between, or this number
  // no longer matches the one the macro records.
  int line = __LINE__ + 1;
  TLX_TRACEF(16, g_Module, "Src/testmodAdapter", "LEAVE X () -> %d, %s", 20008, "busy");
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0].level, 16u);
  EXPECT_EQ(g_Lines[0].module, "testmod");
  EXPECT_EQ(g_Lines[0].source, "Src/testmodAdapter");
  EXPECT_EQ(g_Lines[0].line, line);
  EXPECT_EQ(g_Lines[0].text, "LEAVE X () -> 20008, busy");
  // Unfilled directives leave the rest of the literal text.
  TLX_TRACE(2, g_Module, "Src/x").Format("ENTER Y (%d) end");
  EXPECT_EQ(g_Lines.back().text, "ENTER Y () end");
  // if/else around the macro binds as written.
  bool taken = false;
  if (false)
    TLX_TRACE(2, g_Module, "Src/x") << "never";
  else
    taken = true;
  EXPECT_TRUE(taken);
  EXPECT_EQ(g_Lines.size(), 2u);
}

TEST(ModuleInfo, FlagsFromTheEnvironmentAndRegistry) {
  setenv("TLX_TRACE_envmod", "0x1e", 1);
  {
    // The flags are taken from the variable when the object is made. The inner block ends the
    // object's life, and with it the entry that Find looks up.
    CModuleInfo m(300, "envmod", "v", nullptr, nullptr);
    EXPECT_EQ(m.GetFlags(), 0x1Eu);
    EXPECT_EQ(CModuleInfo::Find("envmod"), &m);
    EXPECT_TRUE(CModuleInfo::SetFlags("envmod", 4));
    EXPECT_EQ(m.GetFlags(), 4u);
    EXPECT_EQ(m.ErrorBase(), 0x20000000u + 300u * 65536u);
  }
  EXPECT_EQ(CModuleInfo::Find("envmod"), nullptr);
  EXPECT_FALSE(CModuleInfo::SetFlags("envmod", 4));
  setenv("TLX_TRACE_envmod", "garbage", 1);
  CModuleInfo m(300, "envmod", "v", nullptr, nullptr);
  EXPECT_EQ(m.GetFlags(), 0u);
  unsetenv("TLX_TRACE_envmod");
}

TEST(LanguageFile, MissingFileIsNotAnErrorAndAFileOverrides) {
  vztest::TempDir dir;
  setenv("TLX_NLS_DIR", dir.Path().c_str(), 1);
  const char* const texts[] = {"dummy", "No information available for this error"};
  CLanguageSupport::CLngFile missing("nofile.nls", 0x656E, "utf-8", 1, texts, 2);
  EXPECT_FALSE(missing.FileLoaded());
  EXPECT_EQ(missing.GetText(1).StdString(), "No information available for this error");
  EXPECT_EQ(missing.GetText(9).StdString(), "");

  // Row 5 shows that spaces around = are dropped and that a backslash followed by n becomes a line
  // break. The last two rows have no = or no number before it, and do not spoil the others.
  vztest::WriteFile(dir.File("present.nls"), "# comment\n0=Allgemeiner Fehler\n5 = line1\\nline2\nbad line\nx=1\n");
  CLanguageSupport::CLngFile present("present.nls", 0x6465, "utf-8", 1, texts, 2);
  EXPECT_TRUE(present.FileLoaded());
  EXPECT_EQ(present.GetText(0).StdString(), "Allgemeiner Fehler");
  EXPECT_EQ(present.GetText(1).StdString(), "No information available for this error");
  EXPECT_EQ(present.GetText(5).StdString(), "line1\nline2");
  // An index that does not fit 32 bits, or has a sign, names no text (it
  // would otherwise wrap onto a small one).
  vztest::WriteFile(dir.File("wrap.nls"), "4294967297=wrapped\n-4294967295=negated\n+1=signed\n0x1=hex one\n");
  CLanguageSupport::CLngFile wrap("wrap.nls", 0x656E, "utf-8", 1, texts, 2);
  // In 32 bits 4294967297 and -4294967295 would both wrap to 1; only the hex row may name index 1.
  EXPECT_EQ(wrap.GetText(1).StdString(), "hex one");
  CLanguageSupport::CLngFile wrapOnly("wrap2.nls", 0x656E, "utf-8", 1, texts, 2);
  // The length 56 is passed because the text holds a NUL byte, at which a plain C string would end
  // after 44 bytes.
  vztest::WriteFile(dir.File("wrap2.nls"),
                    std::string("4294967297=wrapped\n18446744073709551617=far\n\0=nul\n1 x=y\n", 56));
  EXPECT_EQ(wrapOnly.GetText(1).StdString(), "No information available for this error");
  // A file name with a path is not looked up.
  CLanguageSupport::CLngFile escaping("../present.nls", 0x656E, "utf-8", 1, texts, 2);
  EXPECT_FALSE(escaping.FileLoaded());
  unsetenv("TLX_NLS_DIR");
}

TEST(Exceptions, CodeKindAndErrorLog) {
  try {
    // Throw is given only the code; the CThrowState in scope supplies the module, source and line
    // read back below.
    CThrowState where(g_Module, "Src/Plugin", 42);
    CException::Throw(0x21230001);
    FAIL();
  } catch (const CException& e) {
    EXPECT_EQ(e.GetCode(), 0x21230001u);
    EXPECT_EQ(unsigned(e), 0x21230001u);
    EXPECT_EQ(e.GetKind(), CException::KIND_CODE);
    EXPECT_EQ(e.GetModule(), &g_Module);
    EXPECT_STREQ(e.GetSource(), "Src/Plugin");
    EXPECT_EQ(e.GetLine(), 42);
    std::string log = e.GetErrorLog().StdString();
    EXPECT_NE(log.find("0x21230001"), std::string::npos);
    EXPECT_NE(log.find("testmod"), std::string::npos);
    EXPECT_NE(log.find("General error in testmod plugin"), std::string::npos);
  }
  try {
    // The type of the second argument selects the kind: an int makes a system error; a C string,
    // as further down, makes a text error.
    CException::Throw(0x21140001, ENOENT);
  } catch (const CException& e) {
    EXPECT_EQ(e.GetKind(), CException::KIND_SYSTEM);
    EXPECT_EQ(e.GetSysError(), ENOENT);
    EXPECT_EQ(e.GetModule(), nullptr);  // no throw state in scope
  }
  try {
    TLX_THROW(g_Module, "Src/Plugin", 0x21230003);
  } catch (const CException& e) {
    EXPECT_EQ(e.GetCode(), 0x21230003u);
    EXPECT_EQ(e.GetModule(), &g_Module);
  }
  try {
    CException::Throw(0x21140001, "EventPoll() failed");
  } catch (const CException& e) {
    EXPECT_EQ(e.GetKind(), CException::KIND_TEXT);
    EXPECT_STREQ(e.GetText(), "EventPoll() failed");
  }
}

TEST_F(TraceTest, ThrowStateRunCatchesAndLogsToolkitExceptions) {
  g_Module.SetFlags(TLX::TLX_TRACE_EXCEPTION);
  CThrowState state(g_Module, "Src/Plugin", 1);
  EXPECT_EQ(state.Run([] {}), 0u);
  EXPECT_EQ(state.Run([] { CException::Throw(0x21230002); }), 0x21230002u);
  // One line for two calls: the Run that returned 0 logged nothing.
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0].level, TLX::TLX_TRACE_EXCEPTION);
  EXPECT_NE(g_Lines[0].text.find("0x21230002"), std::string::npos);
  EXPECT_THROW(state.Run([] { throw std::runtime_error("other"); }), std::runtime_error);
  // The %S directive takes an exception's error log.
  g_Module.SetFlags(2);
  try {
    CException::Throw(0x21230001);
  } catch (const CException& e) {
    TLX_TRACE(2, g_Module, "Src/x").Format("Brutaler Fehler!\n\n%S\n") << e;
  }
  // rfind with position 0 can only match at the start, so this is a test for a prefix.
  EXPECT_EQ(g_Lines.back().text.rfind("Brutaler Fehler!\n\nError 0x21230001", 0), 0u);
}

}  // namespace
