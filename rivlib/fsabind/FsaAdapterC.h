// The controller node of the FSA build: the controller's FSA handles (kept
// open across rebuilds), a private copy of its general information, the
// capability attributes the plug-in front reads, battery, alarm and
// data-scrub state, and the container records the configuration build fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FsaBindHelpers.h"
#include "RivTree.h"
#include "fsa/fsaapi.h"

class FsaLogicalDriveInfo;

class FsaAdapterC : public AdapterC {
 public:
  FsaAdapterC(const _tagFSA_ADAPTER_ENUM_INFO* info, SystemC* system, unsigned long id, EnumControllerStatus status,
              const char* vendor, const char* model, const char* bios, int slot, bool unattended);
  ~FsaAdapterC() override;
  RIV_TYPE_NAME("FsaController", AdapterC)
  void writeTo(WriterC* writer) const override;

  bool isFsaOpen();
  void fsaOpen();
  // Gives the handles, the first-poll flag and the pending events back to
  // the same controller's node of the previous tree, which stays in place
  // of this one when this one's build failed.
  void handBack(FsaAdapterC* previous);
  void fsaClose();
  void setFsaInfo(const _tagFSA_ADAPTER_ENUM_INFO* info);
  void setFsaInfo(const FSA_GENERAL_INFO2* info);
  // The battery fields from a 60-byte battery record of a successful query.
  void applyBatteryRecord(const uint8_t* record);
  void refreshAlarmState();
  void refreshBatteryState();
  void initSasPhyInfo();
  FsaLogicalDriveInfo* getLogicalInfoByContainerNum(unsigned long number);
  void addContainerRecord(FsaLogicalDriveInfo* record);
  void clearContainerRecords();
  const std::vector<FsaLogicalDriveInfo*>& containerRecords() const { return containers; }
  // A logical drive this library deleted is never shown again as it was:
  // when the node stands in for a controller whose read failed, the drives
  // noted here leave it first.
  void noteDeletedLogicalDrive(unsigned long logicalDriveID) { deletedLogicalDrives.push_back(logicalDriveID); }
  void dropDeletedLogicalDrives();

  void openSavedWriteHandle();
  void closeSavedWriteHandle();
  void* getSavedWriteHandle() const;

  static void addInquiryFailure(const PhysicalDeviceC* device);
  static bool hadInquiryFailure(const PhysicalDeviceC* device);
  static bool delInquiryFailure(const PhysicalDeviceC* device);

  void* getFsaHandle() const { return fsaHandle; }
  const std::string& getAdapterName() const { return adapterName; }
  const FSA_GENERAL_INFO2& getGeneralInfo() const { return generalInfo; }
  uint32_t getSerialNumber() const { return generalInfo.serialNumber; }
  const std::string& getOwnerName() const { return ownerName; }
  const std::string& getPartnerOwnerName() const { return partnerOwnerName; }
  uint64_t getOwnerId() const { return ownerId; }
  uint64_t getPartnerOwnerId() const { return partnerOwnerId; }
  bool takeFirstPoll() {
    const bool pending = firstPollPending;
    firstPollPending = false;
    return pending;
  }

  std::vector<unsigned long> deletedLogicalDrives;
  // Drained event records whose text did not reach a caller yet; they pass
  // to the next controller node with the handles.
  std::vector<tag_FSA_EVENT> pendingEvents;
  bool asyncRescanActive = false;
  bool dataScrubbingActive = false;
  uint32_t dataScrubErrCount = 0;
  uint32_t dataScrubFixedErrCount = 0;
  uint32_t dataScrubRate = 0;
  int32_t versionMatchStatus = 2;
  uint16_t pciIds[4] = {0, 0, 0, 0};
  // The handles were taken over from the previous tree's node (fsaOpen).
  bool tookOver = false;
  // The information read failed on an open handle: the controller opens,
  // only what it reported is unknown.
  bool infoReadFailed = false;
  // While the controller is built: its node in the tree last shown (or
  // null), and the failed driver requests that cost only one device's
  // values, not the controller.
  const FsaAdapterC* shownBefore = nullptr;
  unsigned long deviceQueryFailures = 0;

 private:
  void rebuildFeatures();
  void registerMethods();

  void* fsaHandle = nullptr;
  void* partnerHandle = nullptr;
  std::string adapterName;
  FSA_GENERAL_INFO2 generalInfo;
  uint8_t batteryRecord[60];
  bool firstPollPending = true;
  uint64_t ownerId = 0;
  uint64_t partnerOwnerId = 0;
  std::unique_ptr<FsaWriteHandleGrabber> savedWriteHandle;
  std::vector<FsaLogicalDriveInfo*> containers;
  std::string ownerName;
  std::string partnerOwnerName;
};

// The text form of an FSA revision record: major.minor-third.
std::string fsaRevisionText(const FSA_REVISION& revision);
