// The FSA library as a loader sees it: the entry points, the root pointer
// and the controller API are there; the library's own classes are not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(FsaLibraryExports, EntriesRootAndApiOnly) {
  // RTLD_NOW resolves the library's function references at load, so an unmet one fails here and
  // not at some later call. RTLD_LOCAL keeps its names out of the process's global scope; the
  // look-ups go through the handle.
  void* lib = dlopen(FSA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The last two are C++ functions under their mangled names, which encode the parameter types: a
  // changed signature is a different symbol and fails here.
  for (const char* name :
       {"fsaExecute", "fsaFinish", "fsaxGetFnAddr", "gpRivlib", "FsaOpenAdapter2A", "FsaEnumAdaptersA", "FsaUnloadAPI",
        "_Z19fsaxGetSystemConfigPcm", "_Z27fsaxSynchronizeLogicalDriveRK4Addrb"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // storDbg is asked for both plain and mangled, so changing its linkage would not hide an export
  // from this check.
  for (const char* name : {"_ZN7RivlibC7ExecuteEPcmS0_mS0_PmS0_S1_", "_ZN11FsaAdapterC7fsaOpenEv", "storDbg",
                           "_Z7storDbgPKcz", "_Z13SafeAsciiCopyPvPKvi", "hwio_table"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

#ifdef FSA_JAVA_BRIDGE
// The Java application binds its native methods by name: the library exports
// exactly the fifty of its data-processing class, and no other Java name.
TEST(FsaLibraryExports, TheFiftyJavaNativeMethods) {
  std::set<std::string> expected;
  for (const char* method : {
           "constructDLL",
           "destructDLL",
           "abortTask",
           "setTaskPriority",
           "getProgress",
           "checkVersions",
           "changeLogicalDriveName",
           "createAssignedHotSpare",
           "deleteSpare",
           "removeAssignedHotSpare",
           "setGlobalHotSpare",
           "setStripeSize",
           "createLogicalDrive",
           "modifyLogicalDrive",
           "deleteLogicalDrive",
           "getSystemConfig",
           "getControllerLog",
           "clearControllerLog",
           "getDeviceDriverVersion",
           "getEvents",
           "setWriteCacheEnable",
           "initializeHardDrive",
           "initializeLogicalDrive",
           "resetAdapterRaidConfig",
           "scanForDrives",
           "setAttendanceMode",
           "setDataScrubbing",
           "setDataScrubbingRateDays",
           "setPhysicalDeviceState",
           "setHardDriveWriteCacheEnable",
           "identifyPhysicalDrive",
           "recalibrateBattery",
           "verify",
           "setAlarmState",
           "setLogicalDriveCache",
           "getControllerCount",
           "setCopybackEnabled",
           "startHardDriveTask",
           "createDiskSet",
           "deleteDiskSet",
           "addDrivesToDiskSet",
           "removeDrivesFromDiskSet",
           "setDiskSetName",
           "setDiskSetSpareEnabled",
           "setDiskSetOwnership",
           "flashImage",
           "setLogicalDriveState",
           "createSnapshot",
           "removeSnapshot",
           "testAllSpares",
       })
    expected.insert(std::string("Java_com_qzr_tolgar_brensk_dataproc_CcodeDataProc_") + method);
  // A set swallows duplicates, so a method entered twice would lower the count and show up here,
  // not as a puzzling difference below.
  ASSERT_EQ(expected.size(), 50u);
  // Where dlsym can just confirm a name already known, nm lists the dynamic symbols the library
  // defines, so unexpected Java names are found as well.
  FILE* nm = popen("nm -D --defined-only '" FSA_LIBRARY "'", "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    const size_t at = text.find(" Java_");
    // The match begins at the space before the name. With that at 18 and the last character at 30,
    // the name is the 12 characters from 19 to 30, without the line break.
    if (at != std::string::npos) exported.insert(text.substr(at + 1, text.find_last_not_of("\r\n") - at));
  }
  // A failing or absent nm ends with a nonzero status, which tells it apart from a library without
  // Java names.
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(exported, expected);
}
#endif

}  // namespace
