// A TEVO controller in the object tree: its feature set, its limits and
// identity from the firmware pages, its device definitions, and the
// process-wide tables that outlive every tree built from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Adapter.h"
#include "RivRequests.h"
#include "commands/TevoBlock.h"
#include "commands/WkrDeviceDef.h"

class Channel;
class HardDrive;
class ShMem;
class WkrGetEvents;

// A logical-drive id kept across rescans, by adapter key and path text.
struct TEVO_PERSISTENT_LOGICAL_DRIVE_ID_ENTRY {
  std::string adapterKey;
  std::string path;
  int32_t id = 0;
};

// A disk whose VPD inquiry failed, by adapter key and path text.
struct TEVO_PERSISTENT_PHYSICAL_DEVICE_ENTRY {
  std::string adapterKey;
  std::string path;
};

class TevoAdapterFeatures : public AdapterFeatures {
 public:
  TevoAdapterFeatures();
  ~TevoAdapterFeatures() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "TevoAdapterFeatures"; }
  const char* serializedName() const override { return "AdapterFeatures"; }
};

// One row of the model table: PCI ids (0 matches any), the model text and a
// driver file name no operation here reads.
struct TevoChipRow {
  uint32_t vendorID, deviceID, subVendorID, subDeviceID;
  char model[32];
  char driverFile[32];
};
static_assert(sizeof(TevoChipRow) == 80, "model table rows are 80 bytes");

// A flash part a controller may carry: name and the ids its configuration reports.
struct TevoFlashPart {
  char name[32];
  uint32_t manufacturerID, deviceID;
};
static_assert(sizeof(TevoFlashPart) == 40, "flash part rows are 40 bytes");

class TevoAdapter : public Adapter {
 public:
  TevoAdapter(int adapterType, int adapterId, EnumControllerStatus status, const char* biosVersion,
              const char* firmwareVersion, const char* driverVersion, int physicalSlot, int maxLogicalDrives,
              int maxArrays, int maxSpannedArrays, int maxChannels, int maxID, int maxDevicesPerArray,
              int maxControllers, int maxConfiguredDrives, int maxGlobalSpares, int maxAssignedSparesPerArray,
              uint16_t iocNumber, uint32_t uniqueID, _LDTree path, TevoAdapterFeatures* features,
              int reservedInBeginning, int reservedInEnd);
  TevoAdapter(const TevoAdapter&) = delete;
  TevoAdapter& operator=(const TevoAdapter&) = delete;
  ~TevoAdapter() override;

  // The controller's subtree, or null when the controller cannot be read.
  // shown: the controller's adapter in the last tree shown, or null.
  static TevoAdapter* build(int adapterId, const char* driverName, const TevoAdapter* shown = nullptr);

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "TevoAdapter"; }
  Ret getProgress(Progress& progress) override;
  Ret resetAdapterRaidConfig() override { return Ret(-1); }
  Ret scanForDrives(bool flag) override;
  int getLimit(Limit limit) const override;
  Ret identifyDevice(bool on) override;
  // Writes a user flash image into the controller's flash and reads it back;
  // flag skips the compatibility checks.
  Ret upgradeControllerFirmware(const char* file, bool flag) override;
  // The metadata records of the arrays, spares and single disks as one
  // image, and their restore from one.
  Ret getConfiguration(Buffer& buffer) override;
  Ret setConfiguration(Buffer& buffer) override;
  using Adapter::createLogicalDrive;
  Ret createLogicalDrive(Addr addr, LogicalDriveSpec& spec);
  int getDefineArrayBlockSize() const { return 60 * maxSmpPages + 4; }

  Channel* getChannel(int channelId);
  bool getDeviceDef(int channel, int device, int lun, WkrDeviceDef& out) const;
  void addDeviceDef(const WkrDeviceDef& def) { deviceDefs.push_back(def); }
  uint16_t getIOCNumber() const { return iocNumber; }
  uint32_t getUniqueID() const { return uniqueID; }
  int getReservedInBeginning() const { return reservedInBeginning; }
  int getReservedInEnd() const { return reservedInEnd; }
  unsigned char getMaxSmpPages() const { return static_cast<unsigned char>(maxSmpPages); }
  int getReservedSectorLayoutSize() const { return 128 + 20 * maxSmpPages; }
  int getChannelType() const { return channelType; }
  _LDTree getPath() const { return path; }
  std::string getDriverName() const { return driverName; }
  int getNumBasicArrays() const { return numBasicArrays; }
  void setNumBasicArrays(int n) { numBasicArrays = n; }
  int getNumSpannedArrays() const { return numSpannedArrays; }
  void setNumSpannedArrays(int n) { numSpannedArrays = n; }
  int getUnitsPerPage() const { return unitsPerPage; }
  bool getRecoveredConfigErrors() const { return recoveredConfigErrors; }

  // Events: each form fetches the controller's log into the event file,
  // runs the automatic actions and the housekeeping, then answers the stored
  // events numbered from on.
  Ret updateEvents();
  Ret getEvents(unsigned long from, std::string& text) override;
  Ret getEvents(unsigned long from, std::vector<GenericRecord>& records) override;
  Ret getEvents(unsigned long from, StorEventCollection& events) override;
  using Adapter::getEvents;
  void handleEvents(WkrGetEvents& reply);
  ShMem* getEventFile() const { return eventFile; }

  // Upkeep after event fetches, at most once in 15 s per adapter.
  void doHousekeepingActions();
  Ret testAllSpares() override;
  Ret activateSpares();
  int getIndexOfClosestReadyDrive(std::vector<HardDrive*> drives, uint32_t minimumSize, uint32_t interfaceType);
  // "Adapter_<bus>_<device>_<function>" in hexadecimal: stable across rescans.
  std::string getAdapterKey() const;
  int registerLogicalDrive(const _LDTree& path);
  int unregisterLogicalDrive(const _LDTree& path);
  void registerInquiryVPDFailure(const _LDTree& path);
  bool hadInquiryVPDFailure(const _LDTree& path) const;
  int unregisterInquiryVPDFailure(const _LDTree& path);

  // Process-wide tables; a map by adapter id keeps any id in bounds.
  static std::map<int, int32_t> lastRecoveryTime;
  static std::vector<TEVO_PERSISTENT_LOGICAL_DRIVE_ID_ENTRY> persistentLogicalDriveIDs;
  static std::vector<TEVO_PERSISTENT_PHYSICAL_DEVICE_ENTRY> inquiryVPDFailures;
  void cleanConfiguration() {}

  // SCSI host numbers by adapter id, for ids 0 to 7.
  static void setAdapterIDtoIOCMap(int adapterId, int value);
  static int getAdapterIDtoIOCMap(int adapterId);
  static void clearAdapterIDtoIOCMap();

  static const TevoChipRow Chips[77];
  static const TevoFlashPart FlashPartsTable[17];

 private:
  friend struct TevoAdapterBuilder;
  std::vector<WkrDeviceDef> deviceDefs;
  uint16_t iocNumber = 0;
  uint32_t uniqueID = 0;
  _LDTree path{};
  int32_t numBasicArrays = 0;
  int32_t numSpannedArrays = 0;
  int32_t maxConfiguredDrives = 0;
  int32_t maxGlobalSpares = 0;
  int32_t maxAssignedSparesPerArray = 0;
  ShMem* eventFile = nullptr;
  std::string driverName;
  bool recoveredConfigErrors = false;
  int32_t maxSmpPages = 0;
  int32_t maxRaid0Members = 0, maxRaid1Members = 0, maxRaid10Members = 0;
  int32_t maxSimpleVolumes = 0;
  int32_t unitsPerPage = 0;
  int32_t channelType = 0;

  static int adapterIDtoIOCMap[8];
};
