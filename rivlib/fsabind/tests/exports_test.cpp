// The FSA library as a loader sees it: the entry points, the root pointer
// and the controller API are there; the library's own classes are not.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(FsaLibraryExports, EntriesRootAndApiOnly) {
  void* lib = dlopen(FSA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name :
       {"fsaExecute", "fsaFinish", "fsaxGetFnAddr", "gpRivlib", "FsaOpenAdapter2A", "FsaEnumAdaptersA", "FsaUnloadAPI",
        "_Z19fsaxGetSystemConfigPcm", "_Z27fsaxSynchronizeLogicalDriveRK4Addrb"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name : {"_ZN7RivlibC7ExecuteEPcmS0_mS0_PmS0_S1_", "_ZN11FsaAdapterC7fsaOpenEv", "storDbg",
                           "_Z7storDbgPKcz", "_Z13SafeAsciiCopyPvPKvi", "hwio_table"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

}  // namespace
