// The library root: owns the current system and turns each request, an XML
// command or a typed operation, into a call of the command object that the
// addressed node registered under the operation's name. Text results go to
// the optional logs /var/log/storcfg.txt, storevt.txt and stortsk.txt when
// those files exist.
#pragma once

#include <vector>

#include "ApiMethod.h"
#include "ApiParameter.h"
#include "RivTree.h"
#include "StorObjectC.h"

#define RIVLIB_VERSION "1.95-2"

// Typed operations report their outcome in the returned Ret and hand data back through reference
// parameters, so a caller has to look at the Ret before using such an argument. Being virtual,
// they can be replaced in a derived class; an override of one overload hides its namesakes for
// calls through the derived type unless a using declaration brings them back.
class RivlibC : public StorObjectC {
 public:
  RivlibC();
  ~RivlibC() override;
  RIV_TYPE_NAME("Rivlib", StorObjectC)
  const char* serializedName() const override { return "Rivlib"; }
  void writeTo(WriterC* writer) const override;

  // The lengths of the two inputs are passed by value, those of result and error by pointer, so
  // the call can hand these two back. No further argument gives the size of the output buffers.
  int Execute(char* command, unsigned long commandLength, char* parameters, unsigned long parametersLength,
              char* result, unsigned long* resultLength, char* error, unsigned long* errorLength);
  void activateSystem(SystemC* system);
  // Hands out the bare pointer without a check: it is null by default, so a caller has to allow
  // for a library without a current system.
  SystemC* getSystem() const { return system; }
  Ret buildSystemConfig();
  Ret getSystemConfig(ApiParameterWriter& out);
  Ret getCachedSystemConfig(ApiParameterWriter& out);
  Ret getControllerCount(ApiParameterWriter& out);
  Ret getControllerCount(unsigned long& count);
  Ret supportsMethod(const Addr& address, const char* name, bool& supported);
  // Not virtual, unlike the overload that takes a LogicalDriveSpec: a derived class that overrides
  // the latter leaves this XML form resolved at compile time. The xml text is not const, so a
  // string literal cannot be passed.
  Ret createLogicalDrive(const Addr& controller, char* xml);
  Ret& debugXmlToRet(ApiParameterWriter& writer, Ret& ret);
  // Returns the member itself, not a copy: what a caller writes here stays in the object for later
  // calls, and the reference ends with the RivlibC.
  ApiParameterWriter& getResultWriter() { return resultWriter; }
  ApiParameterWriter& getErrorWriter() { return errorWriter; }

  virtual Ret createLogicalDrive(const Addr&, const LogicalDriveSpec&);
  virtual Ret getEvents(const Addr&, unsigned long, ApiParameterWriter& out);
  virtual Ret getEvents(const Addr&, unsigned long, EventCollection&);
  virtual Ret setAlarmState(const Addr&, EnumAlarmState);
  virtual Ret syncRescan(const Addr&);
  virtual Ret asyncRescan(const Addr&);
  virtual Ret setControllerDataScrubbing(const Addr&, bool);
  virtual Ret setControllerDataScrubbingRate(const Addr&, EnumPriorityLevel);
  // An argument of the enumeration's type selects the priority form, a plain integer this one: a
  // call with 30 therefore means 30 days, since an integer does not convert to an enumeration by
  // itself.
  virtual Ret setControllerDataScrubbingRate(const Addr&, unsigned long days);
  virtual Ret testAllSpares(const Addr&);
  virtual Ret upgradeControllerFirmware(const Addr&, const char* file, bool);
  virtual Ret setCopybackEnabled(const Addr&, bool);
  virtual Ret isControllerPaused(const Addr&, bool&);
  virtual Ret startControllerDiagnostic(const Addr&, EnumAdapterDiagType);
  virtual Ret setLogicalDriveName(const Addr&, const char*);
  virtual Ret setLogicalDriveCache(const Addr&, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode);
  virtual Ret synchronizeLogicalDrive(const Addr&, bool fix);
  virtual Ret deleteLogicalDrive(const Addr&);
  virtual Ret setStripeSize(const Addr&, EnumStripeSize);
  virtual Ret increaseLogicalDriveSize(const Addr&, const std::vector<ChunkSpec>&, EnumPriorityLevel);
  virtual Ret modifyLogicalDrive(const Addr&, const LogicalDriveSpec&);
  // Five numbers of one type in a row: the compiler cannot notice two that changed places, so
  // callers and overrides must keep the same order.
  virtual Ret initializeLogicalDrive(const Addr&, unsigned long, unsigned long, unsigned long, unsigned long,
                                     unsigned long);
  virtual Ret restartLogicalDriveMigration(const Addr&);
  virtual Ret createSnapshot(const Addr& source, const Addr& target, bool);
  virtual Ret removeSnapshot(const Addr&);
  virtual Ret createDiskSet(const Addr&, const AddrCollection&, const char* name);
  virtual Ret addDrivesToDiskSet(const Addr&, const AddrCollection&);
  virtual Ret removeDrivesFromDiskSet(const Addr&, const AddrCollection&);
  virtual Ret setDiskSetOwnership(const Addr&, EnumClusterState);
  virtual Ret setDiskSetName(const Addr&, const char*);
  virtual Ret deleteDiskSet(const Addr&);
  virtual Ret setDiskSetSpareEnabled(const Addr&, bool);
  virtual Ret deleteArray(const Addr&);
  virtual Ret deleteAllArrays(const Addr&);
  virtual Ret setDeviceState(const Addr&, EnumPhysicalDeviceState);
  virtual Ret createGlobalSpare(const Addr&);
  virtual Ret createDedicatedSpare(const Addr&, const AddrCollection&);
  virtual Ret deleteSpare(const Addr&);
  virtual Ret removeDedicatedSpare(const Addr&, const AddrCollection&);
  virtual Ret identifyDevice(const Addr&, EnumIdentifyOption);
  virtual Ret downHardDrive(const Addr&, bool);
  virtual Ret createCandidateSpare(const Addr&);
  virtual Ret startDiskDiagnostic(const Addr&, EnumDiskDiagType);
  virtual Ret abortDiskDiagnostic(const Addr&);
  virtual Ret getDiskDiagnosticProgress(const Addr&, DISK_DIAGNOSTIC_STATE&);
  virtual Ret getDiskDiagnosticResults(const Addr&, DISK_DIAGNOSTIC_STATE&);
  virtual Ret getTasks(const Addr&, ApiParameterWriter& out);
  virtual Ret getTasks(const Addr&, TaskCollection&);
  virtual Ret setTaskPriority(const Addr&, unsigned long taskId, EnumPriorityLevel);
  virtual Ret abortTask(const Addr&, unsigned long taskId);
  virtual Ret startBatteryCalibration(const Addr&);
  virtual Ret startHardDriveTask(const Addr&, EnumHardDriveTask);
  virtual Ret setWriteCacheEnable(const Addr&, bool);
  virtual Ret initializeHardDrive(const Addr&);
  // length refers to the caller's variable, so it can carry a value in and another out; buffer
  // itself brings no size.
  virtual Ret getControllerLog(const Addr&, EnumLogTypeRequest, char* buffer, unsigned long& length);
  virtual Ret clearControllerLog(const Addr&, EnumLogTypeRequest);
  virtual Ret scsiPassThru(const Addr&, SCSICommand&);
  virtual Ret pauseResumeIO(const Addr&, unsigned long);
  virtual Ret setLogicalDriveState(const Addr&, EnumLogicalDeviceState);

 protected:
  // Selects where runTyped begins looking for the address. runTyped is a template declared here
  // without a body, so its definition must be visible in a source file that calls it with a new
  // callable type.
  enum Search { fromSystem, fromRoot };
  // Finds node and command, runs call(command) and folds the error text into the result.
  template <class Method, class Call>
  Ret runTyped(const Addr& address, Search search, const char* name, int noMethod, Call call);
  void writeLogResult(const char* path, const std::string& head, const Ret& ret, ApiParameterWriter* out,
                      bool signedReturn);

  SystemC* system = nullptr;
  std::string version;
  ApiParameterWriter resultWriter;
  ApiParameterWriter errorWriter;
};
