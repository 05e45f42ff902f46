// Operations whose work lies outside a local Linux host: each answers a
// fixed status or value and touches nothing.
#include "fsa/os.h"

// Generates functions that let callers link and run while the operations behind them do nothing.
// Four macros give the possible forms: return a status, throw it, return a value, or do nothing.
// Each is handed to a list that applies it to its operations. The exported families work the same
// way, with C linkage and one fixed status for each family. The stubs take variable arguments and
// never read them.
#define FAOS_DEFINE_RETURN(name, status) \
  FSA_STATUS name(...) { return FSA_STATUS(status); }
// The function returns void, so the exception is the one way its status can reach the caller.
#define FAOS_DEFINE_THROW(name, status) \
  void name(...) { FsaThrowStatus(status); }
#define FAOS_DEFINE_VALUE(name, value) \
  int name(...) { return value; }
#define FAOS_DEFINE_VOID(name) \
  void name(...) {}
// Each list expands its macro once per entry, so a stub is added or moved to another form by
// editing the lists, not these four lines.
FAOS_RETURN_STUBS(FAOS_DEFINE_RETURN)
FAOS_THROW_STUBS(FAOS_DEFINE_THROW)
FAOS_VALUE_STUBS(FAOS_DEFINE_VALUE)
FAOS_VOID_STUBS(FAOS_DEFINE_VOID)

// Exported families.
#define FSA_EXPORTED_514(X)                                                                                            \
  X(FsaEnumHostsA)                                                                                                     \
  X(FsaEnumHostsW)                                                                                                     \
  X(FsaGetRemoteUsersA) X(FsaGetRemoteUsersW) X(FsaScanDomainForHostsA) X(FsaScanDomainForHostsW) X(FsaAddHostRecordA) \
      X(FsaAddHostRecordW) X(FsaDeleteHostRecordA) X(FsaDeleteHostRecordW) X(FsaSetLockHostRecordA)                    \
          X(FsaSetLockHostRecordW) X(FsaMailSetMailServerA) X(FsaMailSetMailServerW) X(FsaMailSetEventMessageA)        \
              X(FsaMailSetEventMessageW) X(FsaMailGetDefaultMessageA) X(FsaMailGetDefaultMessageW)                     \
                  X(FsaMailClearEventA) X(FsaMailClearEventW) X(FsaMailSendTestMessageA) X(FsaMailSendTestMessageW)    \
                      X(FsaMailGetEventInfoA) X(FsaMailGetEventInfoW) X(FsaMailGetServerNameA)                         \
                          X(FsaMailGetServerNameW) X(FsaCreateDumpContainer) X(FsaForceCoreDump) X(FsaCreateCoreFileA) \
                              X(FsaCreateCoreFileW) X(FsaRemoveDumpContainer) X(FsaGetDumpInfo)                        \
                                  X(FsaClearCoreDumpContainer) X(FsaSetFibTimeoutEnable)
#define FSA_EXPORTED_66(X)      \
  X(FsaPrepareCtrForRemovalREM) \
  X(FsaExposeCtrToOsREM)        \
  X(FsaPrepareCtrForChangeREM) X(FsaCtrChangeCompleteREM) X(FsaCtrIsSystemBootDeviceREM) X(FsaCtrRemovalCompleteREM)

#define FSA_DEFINE_514(name) \
  extern "C" FSA_STATUS name(...) { return FSA_STS_NOT_AVAILABLE_ON_OS; }
#define FSA_DEFINE_66(name) \
  extern "C" FSA_STATUS name(...) { return FSA_STS_NOT_IMPLEMENTED; }
FSA_EXPORTED_514(FSA_DEFINE_514)
FSA_EXPORTED_66(FSA_DEFINE_66)

extern "C" int FsaNTPreOpenClusterPartnerUpW(...) { return 0; }
// Answers success, unlike the two families above, so a caller carries on although nothing was
// changed.
extern "C" FSA_STATUS FsaEnableContainerByDiskSet(...) { return FSA_STS_SUCCESS; }
