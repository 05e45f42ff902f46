// The four firmware pages the TEVO model reads a controller from: the
// configuration (108-byte units), the controller functions, one array's
// functions and state, and the physical devices behind one adapter unit.
// Each sends its request when constructed; the accessors are valid only
// after isCommandOK(), and every read stays inside the 2048-byte reply
// whatever counts the reply claims.
#pragma once

#include <cstdint>

#include "commands/LinuxCommand.h"
#include "commands/WkrDeviceDef.h"

namespace tevo {
// One constant serves as the size of the data area, the length in the header and the allocation
// length in the CDB. The bounds checks rely on it too, so the four stay in step.
constexpr int kPageArea = 2048;
constexpr int kUnitSize = 108;
// The 4 is the header before the first unit. 2044 / 108 rounds down to 18, and the 100 bytes left
// over are too few for another unit.
constexpr int kUnitsInArea = (kPageArea - 4) / kUnitSize;
static_assert(kUnitsInArea == 18, "18 units fit one configuration reply");
}  // namespace tevo

// A byte array rather than named fields, so it can be laid over the reply at any offset without
// alignment or padding concerns.
struct _UnitTypePage {
  uint8_t bytes[tevo::kUnitSize];
};
static_assert(sizeof(_UnitTypePage) == 108, "configuration unit is 108 bytes");

// A view of one unit that lives inside a WkrControllerConfig reply. Deleting the view frees the
// view alone; the bytes belong to the command, which must outlive it.
class WkrConfigPage {
 public:
  explicit WkrConfigPage(_UnitTypePage* unit);
  ~WkrConfigPage();
  // Copying is disabled, so each view stays the single object that getConfigPage handed over for
  // the caller to delete.
  WkrConfigPage(const WkrConfigPage&) = delete;
  WkrConfigPage& operator=(const WkrConfigPage&) = delete;
  // Tells which kind of unit this is, and so which derived view applies. Read it before any field
  // beyond the path, since the same offsets mean different things in each view.
  unsigned short getUT_Qualifier() const { return h(0); }
  _UnitTypePage* getUTPage() const { return unit; }

 protected:
  const uint8_t* p() const { return unit->bytes; }
  // The readers do not check their offsets. The last byte read must lie below 108: b up to 107, h
  // up to 106 and w up to 104.
  uint8_t b(int o) const { return p()[o]; }
  uint16_t h(int o) const { return tevo::le16(p() + o); }
  uint32_t w(int o) const { return tevo::le32(p() + o); }
  _LDTree path() const;
  // Not owned and not tested for null by the readers, so a view must be built on a real unit.
  _UnitTypePage* unit;
};

// The views share WkrConfigPage's layout; a WkrConfigPage from
// getConfigPage is read as the view its qualifier calls for.
class WkrControllerConfigPage : public WkrConfigPage {
 public:
  using WkrConfigPage::WkrConfigPage;
  // The path fills offsets 4 to 55, which is why the fields of this view begin at 56.
  _LDTree getCT_Path() const { return path(); }
  // The value is read as 32 bits and then widened, so the upper half is zero where unsigned long
  // has 64 bits.
  unsigned long getCT_UniqueId() const { return w(56); }
  unsigned short getCT_ControllerType() const { return h(60); }
  unsigned short getCT_ControllerVersion() const { return h(62); }
  unsigned short getCT_ControllerRevision() const { return h(64); }
  unsigned char getCT_MaxAdapter() const { return b(66); }
  unsigned char getCT_ReservedInEndLegacy() const { return b(67); }
  unsigned char getCT_PCIBus() const { return b(68); }
  unsigned char getCT_PCIDevice() const { return b(69); }
  unsigned char getCT_MemOrIO() const { return b(70); }
  unsigned char getCT_ReservedInBeginning() const { return b(71); }
  unsigned long getCT_BaseAddr() const { return w(72); }
  unsigned long getCT_MemBaseAddr() const { return w(76); }
  unsigned long getCT_ReservedInEnd() const { return w(80); }
  unsigned short getCT_PCIType() const { return h(84); }
  unsigned short getCT_PCIVendorId() const { return h(86); }
  unsigned short getCT_PCIDeviceId() const { return h(88); }
  unsigned char getCT_PCIDevFunct() const { return b(90); }
  unsigned char getCT_IntLine() const { return b(91); }
  // The last field of this view ends at offset 96; the 12 bytes after it in the unit have no
  // accessor.
  unsigned long getCT_SerialNumber() const { return w(92); }
};

// Adds accessors but no data members, as do the other two views, so all of them have the same
// contents as the base.
class WkrAdapterConfigPage : public WkrConfigPage {
 public:
  using WkrConfigPage::WkrConfigPage;
  _LDTree getAT_Path() const { return path(); }
  unsigned char getAT_Status() const { return b(64); }
  unsigned char getAT_NumSASPorts() const { return b(65); }
  unsigned char getAT_NumSASPhys() const { return b(66); }
  // Offset 67 is passed over, which keeps this 16-bit field at an even offset.
  unsigned short getAT_RelativeIndex() const { return h(68); }
  unsigned short getAT_PCIType() const { return h(70); }
  unsigned short getAT_PCIVendorId() const { return h(72); }
  unsigned short getAT_PCIDeviceId() const { return h(74); }
  unsigned char getAT_PCIDevFunct() const { return b(76); }
  unsigned char getAT_IntLine() const { return b(77); }
  unsigned char getAT_PCIBus() const { return b(78); }
  unsigned char getAT_PCIDevice() const { return b(79); }
  unsigned char getAT_MemOrIO() const { return b(80); }
  unsigned char getAT_NumPorts() const { return b(81); }
  unsigned short getAT_PCISubVendorId() const { return h(82); }
  unsigned short getAT_PCISubsystemId() const { return h(84); }
  unsigned short getAT_PhysInterface() const { return h(86); }
  unsigned long getAT_MaxTargets() const { return w(88); }
  unsigned long getAT_MaxLunsPerTarget() const { return w(92); }
  unsigned long getAT_IOBusWidth() const { return w(96); }
  unsigned long getAT_IOBusSpeed() const { return w(100); }
  unsigned short getAT_MaxDevices() const { return h(104); }
  // Ends exactly at offset 108. A further field after this one would need a larger kUnitSize,
  // which in turn changes how many units fit and where each starts.
  unsigned short getAT_CrntDevices() const { return h(106); }
};

class WkrDeviceConfigPage : public WkrConfigPage {
 public:
  using WkrConfigPage::WkrConfigPage;
  _LDTree getDT_Path() const { return path(); }
  unsigned long getDT_UniqueId() const { return w(56); }
  unsigned char getDT_AccessType() const { return b(60); }
  unsigned char getDT_StorageType() const { return b(61); }
  unsigned short getDT_PhysDriveIndex() const { return h(62); }
  unsigned short getDT_Status() const { return h(64); }
  unsigned short getDT_SubStatus() const { return h(66); }
  // Offsets 68 and 69 have no accessor, so this field does not directly follow the sub-status.
  unsigned short getDT_Convertible() const { return h(70); }
  unsigned long getDT_nCyl() const { return w(72); }
  unsigned long getDT_nHeads() const { return w(76); }
  unsigned long getDT_nSPT() const { return w(80); }
  unsigned long getDT_nBlocks() const { return w(84); }
  unsigned short getDT_NewlyFound() const { return h(88); }
  unsigned short getDT_ReportedBus() const { return h(90); }
  unsigned short getDT_ReportedId() const { return h(92); }
  unsigned short getDT_ReportedLUN() const { return h(94); }
};

// Holds one page of units at a time. Calling getPage again replaces the reply, so finish with the
// views from the previous page first.
class WkrControllerConfig : public LinuxOmbrelCommand {
 public:
  WkrControllerConfig(int adapterId, const _LDTree& path, unsigned int pageNumber);
  ~WkrControllerConfig() override;
  Ret getPage(unsigned int pageNumber);
  // The count as the reply states it. It may exceed the 18 units that fit, so loop over it only
  // with a null test on getConfigPage.
  unsigned short getCC_Units() const { return reply ? tevo::le16(reply) : 0; }
  // Owned by the caller; null for an index beyond the unit count or the reply.
  WkrConfigPage* getConfigPage(unsigned int i);

 private:
  // Points into the buffer of this command and is never freed through this pointer. Null means
  // that no page has been read successfully.
  unsigned char* reply = nullptr;
};

class WkrControllerFuncPage : public LinuxOmbrelCommand {
 public:
  WkrControllerFuncPage(int adapterId, const _LDTree& path);
  ~WkrControllerFuncPage() override;
  Ret getPage();
// Generates one accessor per byte: TEVO_CF8(CF_MaxRAID0, 48) becomes getCF_MaxRAID0(), returning
// reply[48]. A missing reply also gives 0, so a zero limit is meaningful only after the command
// succeeded.
#define TEVO_CF8(name, off) \
  unsigned char get##name() const { return reply ? reply[off] : 0; }
// The 16-bit form covers off and off + 1, so the next entry must start two bytes later.
#define TEVO_CF16(name, off) \
  unsigned short get##name() const { return reply ? tevo::le16(reply + off) : 0; }
  unsigned long getCF_Capabilities() const { return reply ? tevo::le32(reply) : 0; }
  unsigned long getCF_RaidDefinitions() const { return reply ? tevo::le32(reply + 4) : 0; }
  // The offsets are the layout of the reply, so entries may be reordered but not renumbered.
  // Offsets 21 and 71 are passed over. The highest read is byte 75, far inside the 2048-byte area,
  // and so the accessors need no test beyond the null one.
  TEVO_CF8(CF_cPhysArrays, 8)
  TEVO_CF8(CF_cLogicalArrays, 9)
  TEVO_CF16(CF_MaxDstripe, 10)
  TEVO_CF16(CF_MinDstripe, 12)
  TEVO_CF16(CF_MaxPstripe, 14)
  TEVO_CF16(CF_MinPstripe, 16)
  TEVO_CF16(CF_DisableBiosReport, 18)
  TEVO_CF8(CF_MaxAutoResume, 20)
  TEVO_CF8(CF_QuickInitSupport, 22)
  TEVO_CF8(CF_ContainersSupport, 23)
  TEVO_CF8(CF_MorphingSupportMask, 24)
  TEVO_CF8(CF_OnlineCapExpantionSupport, 25)
  TEVO_CF8(CF_ScrubSupport, 26)
  TEVO_CF8(CF_CrossChannelRAIDSupport, 27)
  TEVO_CF8(CF_Clustering, 28)
  TEVO_CF8(CF_MaxSparesPerRAID, 29)
  TEVO_CF8(CF_MaxSparesInPool, 30)
  TEVO_CF8(CF_MaxMemberPerRAID0, 31)
  TEVO_CF8(CF_MinMemberPerRAID0, 32)
  TEVO_CF8(CF_MaxMemberPerRAID1, 33)
  TEVO_CF8(CF_MinMemberPerRAID1, 34)
  TEVO_CF8(CF_MaxMemberPerRAID3, 35)
  TEVO_CF8(CF_MinMemberPerRAID3, 36)
  TEVO_CF8(CF_MaxMemberPerRAID4, 37)
  TEVO_CF8(CF_MinMemberPerRAID4, 38)
  TEVO_CF8(CF_MaxMemberPerRAID5, 39)
  TEVO_CF8(CF_MinMemberPerRAID5, 40)
  TEVO_CF8(CF_MaxMemberPerRAID10, 41)
  TEVO_CF8(CF_MinMemberPerRAID10, 42)
  TEVO_CF8(CF_MaxMemberPerRAID50, 43)
  TEVO_CF8(CF_MinMemberPerRAID50, 44)
  TEVO_CF8(CF_MaxRAIDSPerBus, 45)
  TEVO_CF8(CF_MaxBusPerSystem, 46)
  TEVO_CF8(CF_MaxRAIDSPerSystem, 47)
  TEVO_CF8(CF_MaxRAID0, 48)
  TEVO_CF8(CF_MaxRAID1, 49)
  TEVO_CF8(CF_MaxRAID3, 50)
  TEVO_CF8(CF_MaxRAID4, 51)
  TEVO_CF8(CF_MaxRAID5, 52)
  TEVO_CF8(CF_MaxRAID10, 53)
  TEVO_CF8(CF_MaxRAID50, 54)
  TEVO_CF8(CF_FormatWithCreation, 55)
  TEVO_CF8(CF_BatterySupport, 56)
  TEVO_CF8(CF_ProfilingSupport, 57)
  TEVO_CF8(CF_AutoReconstructSupport, 58)
  TEVO_CF8(CF_SupportBuildAtCreate, 59)
  TEVO_CF8(CF_maxRAIDVolumeMembers, 60)
  TEVO_CF8(CF_DeviceSupportClear, 61)
  TEVO_CF8(CF_ZeroInitOSArray, 62)
  TEVO_CF8(CF_ConfigureSingleDrive, 63)
  TEVO_CF8(CF_ChangeWriteCacheSettings, 64)
  TEVO_CF8(CF_DDFDriveSizeCoercion, 65)
  TEVO_CF16(CF_CacheSize, 66)
  TEVO_CF8(CF_MaxSmpPages, 68)
  TEVO_CF8(CF_BiosFlashingSupport, 69)
  TEVO_CF8(CF_MaxRAIDMembers, 70)
  TEVO_CF8(CF_ReactivateArraySupport, 72)
  TEVO_CF8(CF_CF_cCCUnitsPerPage, 73)
  TEVO_CF8(CF_MaxSimpleVolumeCount, 74)
  TEVO_CF8(CF_MarkBootArraySupport, 75)
#undef TEVO_CF8
#undef TEVO_CF16

 private:
  // Set by getPage on success alone, and shared by all the generated accessors.
  unsigned char* reply = nullptr;
};

// A snapshot taken when getPage ran. To follow a background task, call getPage again and then
// reread the points and the state.
class WkrDeviceFuncPage : public LinuxOmbrelCommand {
 public:
  WkrDeviceFuncPage(int adapterId, const _LDTree& path);
  ~WkrDeviceFuncPage() override;
  Ret getPage();
  unsigned char getDF_Function() const { return reply ? reply[0] : 0; }
  unsigned char getDF_Priority() const { return reply ? reply[1] : 0; }
  // End point and current point come from the same reply, so they can be compared with each other.
  // The end point is 0 when there is no reply, so test it before dividing by it.
  unsigned long getDF_EndPoint() const { return reply ? tevo::le32(reply + 4) : 0; }
  unsigned long getDF_CrntPoint() const { return reply ? tevo::le32(reply + 8) : 0; }
  unsigned short getDF_ArrayState() const { return reply ? tevo::le16(reply + 12) : 0; }
  unsigned short getDF_ArraySubState() const { return reply ? tevo::le16(reply + 14) : 0; }
  unsigned short getDF_ArrayAccessType() const { return reply ? tevo::le16(reply + 16) : 0; }
  unsigned short getDF_Convertible() const { return reply ? tevo::le16(reply + 18) : 0; }
  // 0 for a member whose entry would lie outside the reply.
  unsigned short getDF_PhysState(int i) const;

 private:
  // Null until a request succeeds, and null again after one that fails.
  unsigned char* reply = nullptr;
};

// Lists devices in one of two record formats, 24 bytes for SCSI and 32 bytes for SAS, behind the
// same 4-byte header.
class WkrAdapterPhysDevicePage : public LinuxOmbrelCommand {
 public:
  WkrAdapterPhysDevicePage(int adapterId, const _LDTree& path, unsigned char pageIndex);
  ~WkrAdapterPhysDevicePage() override;
  Ret getPage(unsigned char pageIndex);
  // The claimed count, not yet limited to what fits; the two device getters apply their own
  // limits.
  unsigned short getPhysDevCount() const { return reply ? tevo::le16(reply) : 0; }
  // Neither device getter looks at this byte or at the size that follows it. The caller has to
  // choose the getter that suits the page, because the wrong one would step through the records
  // with the wrong stride.
  unsigned char getPhysDevType() const { return reply ? reply[2] : 0; }
  unsigned char getPhysDevSize() const { return reply ? reply[3] : 0; }
  // Returns false without touching out when the index is beyond the count or the reply.
  bool getSCSIDevice(unsigned short i, WkrDeviceDef& out) const;
  bool getSASDevice(unsigned short i, WkrDeviceDef& out) const;

 private:
  unsigned char* reply = nullptr;
};
