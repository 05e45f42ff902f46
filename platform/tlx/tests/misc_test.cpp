// Process path and dynamic libraries.
#include <gtest/gtest.h>

#include <cstring>

#include "hwio/hwio.h"
#include "tlx/exceptions.h"
#include "tlx/misc.h"

using TLX::Exceptions::CException;
using TLX::Misc::CDynamicLib_Lx;
using TLX::Misc::CTlxApplication;
using TLX::Strings::CStringVar;

namespace {

// Tests how the program finds its own folder and how it loads shared libraries by name. The folder
// test puts fake functions in the "procdir" slot of hwio, so GetProcessPath is seen with a real, a
// fixed and a failing answer in turn. The library tests tell two kinds of failure apart: a result
// of 0 and a thrown CException.
int FakeProcdir(char* buf, size_t len) {
  const char* p = "/opt/suite/sbin";
  // The path has 15 characters, so with its terminator it needs a len of 16; 15 already fails.
  if (std::strlen(p) + 1 > len) return -1;
  std::strcpy(buf, p);
  return 0;
}
int FailingProcdir(char*, size_t) { return -1; }

TEST(ProcessPath, ThroughTheSeamWithoutTrailingSlash) {
  CStringVar path("stale");
  ASSERT_EQ(CTlxApplication::GetProcessPath(path), 1);
  EXPECT_FALSE(path.IsEmpty());
  EXPECT_NE(path[path.Length() - 1], '/');
  EXPECT_NE(path.StdString().find("tests"), std::string::npos);  // where this test runs

  hwio::set_fn("procdir", &FakeProcdir);
  ASSERT_EQ(CTlxApplication::GetProcessPath(path), 1);
  EXPECT_EQ(path.StdString(), "/opt/suite/sbin");
  // The settings files' folder: last component replaced by "bin".
  path.Truncate(path.FindLast('/') + 1);
  // FindLast gave 10, so the cut at 11 kept "/opt/suite/" with its slash.
  path.Append("bin/ZendrixRivlibFSA.ini");
  EXPECT_EQ(path.StdString(), "/opt/suite/bin/ZendrixRivlibFSA.ini");

  // path still holds the .ini name here, so the empty result below shows that a failure clears it.
  hwio::set_fn("procdir", &FailingProcdir);
  EXPECT_EQ(CTlxApplication::GetProcessPath(path), 0);
  EXPECT_TRUE(path.IsEmpty());
  hwio::reset();
}

TEST(DynamicLib, LoadsBindsAndUnloads) {
  CDynamicLib_Lx lib;
  ASSERT_EQ(lib.Load("libtlx_testlib.so", true), 1) << lib.GetErrorLog();
  int (*fn)() = nullptr;
  ASSERT_EQ(lib.GetFunction("tlx_testlib_answer", fn), 1);
  EXPECT_EQ(fn(), 42);
  int (*missing)() = nullptr;
  EXPECT_EQ(lib.GetFunction("no_such_symbol", missing), 0);
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(std::strlen(lib.GetErrorLog()), 0u);
  EXPECT_EQ(lib.Unload(), 1);
  EXPECT_EQ(lib.Unload(), 0);
  // Unloading twice just returns 0, but binding without a loaded library throws.
  EXPECT_THROW(lib.GetFunction("tlx_testlib_answer", fn), CException);
}

TEST(DynamicLib, FailuresAndRefusedNames) {
  CDynamicLib_Lx lib;
  EXPECT_EQ(lib.Load("libno_such_library_here.so", true), 0);
  EXPECT_NE(std::strlen(lib.GetErrorLog()), 0u);
  const char* refused[] = {"../libtlx_testlib.so", "/lib/libc.so.6", "sub/lib.so", "..", ""};
  for (const char* name : refused) {
    try {
      lib.Load(name, true);
      ADD_FAILURE() << name;
    } catch (const CException& e) {
      EXPECT_EQ(e.GetCode(), TLX::TLX_ERR_DYNLIB);
      EXPECT_NE(e.GetErrorLog().StdString().find("refused"), std::string::npos);
    }
  }
  EXPECT_FALSE(lib.IsLoaded());
  // Uses the same object, so the failed and refused loads above left nothing behind that blocks a
  // later one.
  ASSERT_EQ(lib.Load("libtlx_testlib.so", false), 1);
  EXPECT_THROW(lib.Load("libtlx_testlib.so", true), CException);  // one library per object
}

}  // namespace
