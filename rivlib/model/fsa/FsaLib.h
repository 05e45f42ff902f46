// The FSA build's root of the tree, its library object and the holder the
// plug-in front creates it through.
#pragma once

#include <cstdint>

#include "FsaAdapter.h"
#include "Records.h"
#include "Rivlib.h"
#include "VStream.h"

// Fetches the configuration text, keeps it for the life of the tree and
// builds one controller per "Controller" element.
class FsaSystem : public System {
 public:
  FsaSystem();
  FsaSystem(const FsaSystem& other);
  ~FsaSystem() override;
  bool isInstanceOf(const char* name) const override;
  int getControllerCount() override;
  // 0, or the fetch's negative code. A text that does not parse throws.
  int buildChildren();
  const XmlAttributeList_C& getAttributes() const { return attributes; }

 private:
  XmlAttributeList_C attributes;
  DynamicBuffer text;
};

class FsaLib : public Rivlib {
 public:
  FsaLib();
  virtual ~FsaLib();

  bool supportsMethod(char* name) override;
  System* getSystem() const override { return system; }
  Ret getSystemConfig(char** text) override;
  Ret getCachedSystemConfig(char** text) override;
  Ret getControllerCount(unsigned long& count) override;
  Ret createLogicalDrive(const Addr&, const LogicalDriveSpec&) override;
  Ret getEvents(const Addr&, unsigned long, char**) override;
  Ret getEvents(const Addr&, StorEventCollection&) override;
  using Rivlib::getEvents;
  Ret setAlarmState(const Addr&, EnumAlarmState) override;
  Ret getAlarmState(const Addr&, EnumAlarmState&) override;
  Ret getControllerLog(const Addr&, EnumLogTypeRequest, char**, unsigned long*) override;
  Ret getControllerLog(const Addr&, EnumLogTypeRequest, char*, unsigned long&) override;
  Ret clearControllerLog(const Addr&, EnumLogTypeRequest) override;
  Ret setDataScrubActive(const Addr&, bool) override;
  Ret setDataScrubRate(const Addr&, EnumPriorityLevel) override;
  Ret setDataScrubRate(const Addr&, unsigned long) override;
  Ret pauseResumeIO(const Addr&, unsigned long) override;
  Ret upgradeControllerFirmware(const Addr&, const char*, bool) override;
  Ret upgradeControllerFirmware2(const Addr&, const char*) override;
  Ret isControllerPaused(const Addr&, bool&) override;
  Ret setLogicalDriveName(const Addr&, const char*) override;
  Ret setLogicalDriveCache(const Addr&, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode) override;
  Ret startTask(const Addr&, EnumTaskType) override;
  Ret setPhysicalDriveCache(const Addr&, EnumHardDriveCacheMode) override;
  Ret synchronizeLogicalDrive(const Addr&, bool) override;
  Ret initializeLogicalDrive(const Addr&, EnumInitMethod, EnumPriorityLevel) override;
  Ret deleteLogicalDrive(const Addr&) override;
  Ret setStripeSize(const Addr&, EnumStripeSize) override;
  Ret modifyLogicalDrive(const Addr&, const LogicalDriveSpec&) override;
  Ret setLogicalDriveState(const Addr&, EnumLogicalDeviceState) override;
  Ret setDeviceState(const Addr&, EnumPhysicalDeviceState) override;
  Ret createGlobalSpare(const Addr&) override;
  Ret createCandidateSpare(const Addr&) override;
  Ret createDedicatedSpare(const Addr&, const AddrCollection&) override;
  Ret deleteSpare(const Addr&) override;
  Ret removeDedicatedSpare(const Addr&, const AddrCollection&) override;
  Ret identifyDevice(const Addr&, EnumIdentifyOption) override;
  Ret initializeHardDrive(const Addr&) override;
  Ret scsiPassThruCommand(const Addr&, SCSICommand&) override;
  Ret downHardDrive(const Addr&, bool) override;
  Ret syncRescan(const Addr&) override;
  Ret asyncRescan(const Addr&) override;
  Ret getTasks(const Addr&, char**) override;
  Ret getTasks(const Addr&, ProgressCollection&) override;
  Ret setTaskPriority(const Addr&, unsigned long, EnumPriorityLevel) override;
  Ret abortTask(const Addr&, unsigned long) override;
  Ret testAllSpares(const Addr&) override;
  Ret createSnapshot(const Addr&, const Addr&, bool) override;
  Ret removeSnapshot(const Addr&) override;
  Ret setCopyBack(const Addr&, bool) override;
  refcount_ptr<System> getRefSystem() override;
  virtual Ret startDiskDiagnostic(const Addr&, EnumDiskDiagType);
  virtual Ret abortDiskDiagnostic(const Addr&);
  virtual Ret getDiskDiagnosticProgress(const Addr&, DISK_DIAGNOSTIC_STATE&);
  virtual Ret getDiskDiagnosticResults(const Addr&, DISK_DIAGNOSTIC_STATE&);
  virtual Ret startControllerDiagnostic(const Addr&, EnumAdapterDiagType);

  // Rebuilds the tree; the current one stays when the rebuild fails.
  Ret getSystemConfig();
  Ret createDiskSet(const Addr&, const AddrCollection&, const char*);
  Ret addDrivesToDiskSet(const Addr&, const AddrCollection&);
  Ret removeDrivesFromDiskSet(const Addr&, const AddrCollection&);
  Ret setDiskSetOwnership(const Addr&, EnumClusterState);
  Ret setDiskSetName(const Addr&, const char*);
  Ret setDiskSetSpareEnabled(const Addr&, bool);
  Ret deleteArray(const Addr&);
  Ret deleteAllArrays(const Addr&);

  static void deleteSystem(System* system);

 private:
  // A new system built from the binding's text, or null with the failure
  // in `result` (the fetch's code, or -13 for a text that does not parse or
  // memory that ran out).
  FsaSystem* buildNewSystem(Ret& result);
  bool makeCurrent(FsaSystem* fresh);
  // The text of a tree, or null when memory ran out.
  static char* writeTree(FsaSystem* root);
  // Frees the caller's old text and hands it the new one.
  static void handOut(char* text, char** out);
  // The object at the address in the current tree, or null.
  RaidObject* find(const Addr& address);
  bool namesAdapter(const Addr& address);

  FsaSystem* system = nullptr;
};

namespace vexSDK {
class RivlibSDK {
 public:
  RivlibSDK();
  ~RivlibSDK();
  RivlibSDK(const RivlibSDK&) = delete;
  RivlibSDK& operator=(const RivlibSDK&) = delete;
  Rivlib* getLibHandle() const { return lib; }

 private:
  FsaLib* lib;
};
}  // namespace vexSDK
