// The FSA controller: read with its whole subtree from a "Controller"
// element of the configuration text; reads its events and forwards its
// operations to the binding.
#pragma once

#include <cstdint>
#include <string>

#include "Adapter.h"
#include "FsaAdapterFeatures.h"
#include "FsaModel.h"
#include "Records.h"
#include "RivRequests.h"
#include "SimpleXmlParser.h"

// Keeps one controller's limits, alarm state, memory sizes and staged firmware details in plain
// fields on top of what Adapter holds. An object starts from explicit values, from a parser
// standing in the configuration text, or as a copy. Feature access stays inside the object:
// setFeature and getFeature pass straight to the adapterFeatures member, which getAdapterFeatures
// also hands out, so both routes see the same values. The inline getters return fields as last
// stored, while the operations report their outcome as a Ret.
class FsaAdapter : public Adapter {
 public:
  FsaAdapter();
  FsaAdapter(int controllerType, int controllerID, EnumControllerStatus status, char* biosVersion,
             char* firmwareVersion, char* driverVersion, int physicalSlot, bool unattended, int limit1, int limit2,
             int limit3, int limit4, int limit5, int limit6, int limit7);
  explicit FsaAdapter(SimpleXmlParser& parser);
  FsaAdapter(const FsaAdapter& other);
  ~FsaAdapter() override;

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaAdapter"; }
  Ret getProgress(Progress& progress) override;
  Ret scanForDrives(bool asynchronous) override;
  // Declaring getEvents in this class hides the base overloads of that name, so the using
  // declaration below is needed to keep them callable.
  Ret getEvents(unsigned long sequence, std::string& text) override;
  Ret getEvents(StorEventCollection& events) override;
  using Adapter::getEvents;
  int getLimit(Limit limit) const override;
  Ret getControllerLog(EnumLogTypeRequest request, char* buffer, unsigned long& length) override;
  Ret setDataScrubActive(bool on) override;
  Ret setDataScrubRate(EnumPriorityLevel level) override;
  Ret pauseResumeIO(unsigned long value) override;
  Ret testAllSpares() override;
  int getCacheMemory() const override { return cacheMemory; }
  int getInstalledMemory() const override { return installedMemory; }
  void setFeature(FeatureEnum n, int value) override { adapterFeatures.setFeature(n, value); }
  int getFeature(FeatureEnum n) override { return adapterFeatures.getFeature(n); }
  virtual Ret upgradeFirmware(const char* file);
  virtual Ret isPaused(bool& paused);
  virtual Ret setCopyBackEnabled(bool on);
  virtual Ret startControllerDiagnostic(EnumAdapterDiagType type);

  Ret getProgress(ProgressCollection& tasks);
  Ret setAlarmState(EnumAlarmState state);
  // This overload hides the base ones too; the using declaration after it brings them back.
  Ret createLogicalDrive(const LogicalDriveSpec& spec);
  using Adapter::createLogicalDrive;
  Ret startBatteryCalibration();
  Ret setTaskPriority(unsigned long task, EnumPriorityLevel level);
  Ret abortTask(unsigned long task);

  void build(SimpleXmlParser& parser);

  // The reference is mutable, so a change made through it shows up in the next getFeature.
  FsaAdapterFeatures& getAdapterFeatures() { return adapterFeatures; }
  int getAlarmState() const { return alarmState; }
  // Points into this object, so the text must not be used after the controller is destroyed.
  const char* getVpdAssemblyPn() const { return vpdAssemblyPn; }
  const char* getStagedFwVersion() const { return stagedFwVersion; }
  uint32_t getStagedFwBuildNum() const { return stagedFwBuildNum; }

 private:
  void InitMyProps();
  // The cast wraps a negative ID instead of rejecting it: -1 becomes 4294967295.
  Addr controllerAddr() const { return Addr(static_cast<uint32_t>(controllerID)); }
  void readAttributes();
  void addRaidSupport();

  FsaAdapterFeatures adapterFeatures;
  int32_t maxConfiguredDrives = 0;
  int32_t maxGlobalSpares = 0;
  // Unlike the numeric fields around it this starts at 3, which getAlarmState returns until
  // another value is stored.
  int32_t alarmState = 3;
  int32_t installedMemory = 0;
  int32_t cacheMemory = 0;
  int32_t maxDedicatedSparesPerLogicalDrive = 0;
  int32_t maxLogicalDriveMembers = 0;
  int32_t maxRaid0Members = 0;
  int32_t maxRaid5Members = 0;
  int32_t maxRaidVolumeMembers = 0;
  int32_t maxSpannedVolumeMembers = 0;
  // Zero-filled, so it reads as an empty string at first; 32 bytes leave room for 31 characters
  // and the terminator.
  char vpdAssemblyPn[32] = {};
  char vpdFruPn[32] = {};
  char vpdBatteryFruPn[32] = {};
  char vpdECVersion[32] = {};
  uint32_t stagedFwBuildNum = 0;
  char stagedFwVersion[32] = {};
  XmlAttributeList_C controllerAttributes{80, 1};
};
