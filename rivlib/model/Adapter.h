// The controller node and the generic feature set.
#pragma once

#include <string>
#include <vector>

#include "ModelEnums.h"
#include "ObjectTree.h"
#include "Records.h"
#include "RivValues.h"

// A declaration is enough here, because this header only passes pointers to it.
class Writer;

// Describes one RAID level: the ranges for stripe size and member count, the spares, and the
// levels it can migrate to. Until it is filled in, the stripe range is 1 to 1, the member range is
// 0 to 0 and there are no migration targets.
struct RaidSupportInfo {
  EnumRaidLevel raidLevel = EnumRaidLevel(0x7FFFFFFF);
  int32_t minStripeSize = 1;
  int32_t maxStripeSize = 1;
  int32_t minMembers = 0;
  int32_t maxMembers = 0;
  int32_t maxDedicatedSpares = 0;
  std::vector<EnumRaidLevel> migrationTargets;
};

// A table of integers indexed by the feature's number, in which a feature that was never set reads
// as 0. Indexes outside the table are ignored on writing and read as 0.
class AdapterFeatures : public RaidObject {
 public:
  // Valid feature numbers run from 0 to 198. A new feature numbered 199 or higher would be
  // silently dropped until this grows.
  static constexpr int kCount = 199;
  AdapterFeatures();
  // Takes a non-const reference because it reads through getFeature, which isn't const; a const
  // table or a temporary can't be copied this way.
  AdapterFeatures(AdapterFeatures& other);
  // Declaring this hides the base's other comparisons, which the using line below brings back.
  bool operator==(const Addr& a) const final { return RaidObject::operator==(a); }
  using RaidObject::operator==;
  ~AdapterFeatures() override;
  bool isInstanceOf(const char* name) const override;
  // Writes nothing, so the feature values don't appear in what a Writer receives from this object.
  void writeTo(Writer*) const override {}
  const char* typeName() const override { return "AdapterFeatures"; }
  const char* serializedName() const override { return "AdapterFeatures"; }
  virtual void setFeature(FeatureEnum n, int value);
  virtual int getFeature(FeatureEnum n);

 private:
  int32_t values[kCount] = {};
};

// Copies a text into a fixed field, cut to fit and always terminated.
void copyFixedText(char* field, size_t width, const char* text);

// The base for controller nodes. It owns its four version texts, while its operations are virtual
// so that a derived class can supply those its controller supports. The data fields are public, so
// code that changes them directly must keep the rules noted at the fields.
class Adapter : public RaidObject {
 public:
  Adapter();
  Adapter(int controllerType, int controllerID, EnumControllerStatus status, const char* biosVersion,
          const char* firmwareVersion, const char* driverVersion, int physicalSlot, bool unattended, int limit1,
          int limit2, int limit3, int limit4, int limit5, int limit6, int limit7);
  // Copying and assigning are written by hand because the generated versions would copy the text
  // pointers, and two destructors would then free the same buffers.
  Adapter(const Adapter& other);
  Adapter& operator=(const Adapter& other);
  ~Adapter() override;

  // Final, so a derived controller class can't change how a node is matched to an address.
  bool operator==(const Addr& address) const final;
  // The address it answers to; false when it answers to none.
  bool addressKey(Addr& key) const;
  bool operator==(const Adapter& other) const;
  // Defined through operator==, so the two can't disagree when the compared fields change.
  bool operator!=(const Adapter& other) const { return !(*this == other); }
  using RaidObject::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "Adapter"; }
  // Differs from typeName on purpose of use: isInstanceOf knows this class as "Adapter", and
  // "Controller" is not a name it matches here.
  const char* serializedName() const override { return "Controller"; }

  virtual Ret getProgress(Progress&);
  virtual Ret setDefective();
  virtual Ret setAttendanceMode(bool);
  virtual Ret deleteAllArrays();
  virtual Ret resetAdapterRaidConfig();
  virtual Ret scanForDrives(bool);
  virtual Ret setBiosMenu(EnumBiosMode);
  // A derived class that overrides one getEvents hides the other overloads for calls made through
  // its own type, unless it adds a using declaration.
  virtual Ret getEvents(std::string&);
  virtual Ret getEvents(unsigned long, std::string&);
  virtual Ret getEvents(unsigned long, std::vector<GenericRecord>&);
  virtual Ret getEvents(StorEventCollection&);
  virtual Ret getEvents(unsigned long, StorEventCollection&);
  virtual int getLimit(Limit) const;
  virtual void setLimit(Limit, int);
  virtual Ret createLogicalDrive(Addr, EnumRaidLevel, AddrCollection, unsigned long, int);
  virtual Ret identifyDevice(bool);
  virtual Ret getConfiguration(Buffer&);
  virtual Ret setConfiguration(Buffer&);
  virtual Ret getControllerLog(EnumLogTypeRequest, char*, unsigned long&);
  virtual Ret setDataScrubActive(bool);
  virtual Ret setDataScrubRate(EnumPriorityLevel);
  virtual Ret pauseResumeIO(unsigned long);
  virtual Ret testAllSpares();
  virtual Ret upgradeControllerFirmware(const char*, bool);
  // The base has no memory figures, so 0 here can mean that the derived class doesn't report one.
  virtual int getCacheMemory() const { return 0; }
  virtual int getInstalledMemory() const { return 0; }
  virtual void setFeature(FeatureEnum, int);
  virtual int getFeature(FeatureEnum);

  int getAdapterType() const { return controllerType; }
  int getAdapterID() const { return controllerID; }
  EnumControllerStatus getAdapterStatus() const { return controllerStatus; }
  // The text getters return the node's own buffer, not a copy: the pointer is good only while the
  // node lives, and an assignment to the node may change the text behind it.
  const char* getBiosVersion() const { return biosVersion; }
  const char* getFirmwareVersion() const { return firmwareVersion; }
  const char* getDeviceDriverVersion() const { return driverVersion; }
  const char* getFirmwareBootVersion() const { return firmwareBootVersion; }
  int getPhysicalSlot() const { return physicalSlot; }
  bool isUnattended() const { return unattended; }
  void setAdapterStatus(EnumControllerStatus s) { controllerStatus = s; }

  std::vector<RaidSupportInfo> raidSupport;
  int32_t controllerType = 0;
  // Becomes the controller part of the node's address in addressKey, so changing it changes which
  // address the node matches.
  AddrPart<int32_t> controllerID{0};
  EnumControllerStatus controllerStatus = EnumControllerStatus(0);
  // This and the other version pointers each hold a 32-byte array from newText and are never null
  // after construction. Change the text with copyFixedText; a pointer put here from elsewhere
  // would be given to delete[].
  char* biosVersion;
  char* firmwareVersion;
  char* driverVersion;
  int32_t physicalSlot = 0;
  bool unattended = false;
  int32_t maxLogicalDrives = 0;
  int32_t maxArrays = 0;
  int32_t maxSpannedArrays = 0;
  int32_t maxChannels = 0;
  int32_t maxID = 0;
  int32_t maxDevicesPerArray = 0;
  int32_t maxControllers = 0;
  int32_t maxTopLevelLogicalDrives = 0;
  int32_t reservedInBeginning = 0;
  int32_t reservedInEnd = 0;
  // May be null, in which case the feature calls do nothing or return 0. The destructor doesn't
  // free it, so whoever attaches a table must see to its lifetime.
  AdapterFeatures* features = nullptr;
  int32_t maxTotalRAIDMembers = 0;
  int32_t maxSnapshots = 0;
  int32_t maxStripeSize = 0;
  int32_t minStripeSize = 0;
  // Fixed arrays inside the node need no freeing; each holds up to 31 characters and a terminator,
  // and starts out empty.
  char deviceVendor[32] = {};
  char deviceName[32] = {};
  uint32_t pciVendorID = 0;
  uint32_t pciSlot = 0;
  uint32_t pciDeviceID = 0;
  uint32_t pciSubVendor = 0;
  uint32_t pciSubDevice = 0;
  uint32_t pciBus = 0;
  uint32_t pciFunction = 0;
  bool isClustered = false;
  // Starts at 1, and batReconditionRequired below starts as true, so neither is a reading from the
  // battery until something has filled it in.
  int32_t batStatus = 1;
  bool batTempWarning = false;
  bool batReconditionRequired = true;
  int32_t batFullCapacity = 0;
  int32_t batRemainingCapacity = 0;
  int32_t batCurrentDraw = 0;
  int32_t fsaBuildNum = 0;
  uint32_t fsaFirmwareBuildNum = 0;
  uint32_t fsaBiosBuildNum = 0;
  uint32_t fsaMiniportDriverBuildNum = 0;
  bool asyncRescanActive = false;
  bool dataScrubbingActive = false;
  uint32_t dataScrubErrCount = 0;
  uint32_t dataScrubFixedErrCount = 0;
  int32_t dataScrubRate = 0;
  bool copyBackEnabled = false;
  // Starts at 2, not 0, so a test for zero doesn't tell whether it has been set.
  int32_t versionMatchStatus = 2;
  uint32_t maxNumPhy = 0;
  uint32_t maxSasPorts = 0;
  uint32_t serialNum0 = 0;
  uint32_t serialNum1 = 0;
  int32_t heatSensorTemperature = 0;
  int32_t heatSensorThresholdLo = 0;
  int32_t heatSensorThresholdHi = 0;
  int32_t longSerialWord = 0;
  char serialNumber[32] = {};
  // Declared behind the other texts and so initialized after them, whatever order a constructor
  // lists; keep the lists in the order of the fields.
  char* firmwareBootVersion;
  uint32_t fwBootBuildNum = 0;

 private:
  // Static because the constructors call it while the node's own members are still being
  // initialized.
  static char* newText(const char* text);
};
