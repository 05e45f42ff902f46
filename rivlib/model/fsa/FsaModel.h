// The FSA classes below the controller: channels, SAS phys, logical drives,
// chunks, disk sets and devices, each read from its element of the
// configuration text and forwarding its operations to the binding.
#pragma once

#include <cstdint>

#include "Channel.h"
#include "Devices.h"
#include "LogicalDrive.h"
#include "Records.h"
#include "RivRequests.h"
#include "SimpleXmlParser.h"

// A forward declaration is enough because the header only stores and passes pointers to the
// adapter. A source file that calls through such a pointer must include the full definition
// itself.
class FsaAdapter;
class FsaBasicLogicalDrive;

// The adapter link and status fields are declared separately in each of the three channel classes,
// not in a common Fsa base. Code holding a plain SCSIChannel pointer must get to the concrete type
// before reading them, and a field added here does not appear in the SATA or SAS class.
class FsaSCSIChannel : public SCSIChannel {
 public:
  FsaSCSIChannel();
  FsaSCSIChannel(FsaAdapter* adapter, int channelID, int initiatorID, EnumSpeed speed);
  FsaSCSIChannel(const FsaSCSIChannel& other);
  FsaSCSIChannel(FsaAdapter* adapter, SimpleXmlParser& parser);
  ~FsaSCSIChannel() override;
  bool isInstanceOf(const char* name) const override;
  // A string literal, so the caller may keep the pointer and must not free it. The compiler does
  // not tie the text to the class name, so a rename has to change both.
  const char* typeName() const override { return "FsaSCSIChannel"; }
  void build(SimpleXmlParser& parser);

  // Null unless a constructor or later code sets it. It is a plain pointer, so destroying the
  // channel does not by itself delete the adapter.
  FsaAdapter* fsaAdapter = nullptr;
  bool clustered = false;
  bool paused = false;
  int32_t fsaChannelStatus = 0;
  // The default is the largest int32_t, 2147483647, and not 0. A test for zero therefore does not
  // detect a channel whose partner id was never filled in.
  int32_t partnerScsiID = 0x7FFFFFFF;
  XmlAttributeList_C attributes{24, 1};
};

class FsaSATAChannel : public SATAChannel {
 public:
  FsaSATAChannel();
  // Differs from the SCSI constructor in taking a port count and no initiator id. The count comes
  // after the speed, whereas the SCSI initiator id comes before it.
  FsaSATAChannel(FsaAdapter* adapter, int channelID, EnumSpeed speed, int portCount);
  FsaSATAChannel(const FsaSATAChannel& other);
  FsaSATAChannel(FsaAdapter* adapter, SimpleXmlParser& parser);
  ~FsaSATAChannel() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "FsaSATAChannel"; }
  void build(SimpleXmlParser& parser);

  FsaAdapter* fsaAdapter = nullptr;
  bool clustered = false;
  bool paused = false;
  int32_t fsaChannelStatus = 0;
  int32_t partnerScsiID = 0x7FFFFFFF;
  XmlAttributeList_C attributes{24, 1};
};

class FsaSASChannel : public SASChannel {
 public:
  FsaSASChannel();
  // Takes neither an initiator id nor a port count, unlike the SCSI and SATA constructors.
  FsaSASChannel(FsaAdapter* adapter, int channelID, EnumSpeed speed);
  FsaSASChannel(const FsaSASChannel& other);
  FsaSASChannel(FsaAdapter* adapter, SimpleXmlParser& parser);
  ~FsaSASChannel() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "FsaSASChannel"; }
  void build(SimpleXmlParser& parser);

  FsaAdapter* fsaAdapter = nullptr;
  bool clustered = false;
  bool paused = false;
  int32_t fsaChannelStatus = 0;
  int32_t partnerScsiID = 0x7FFFFFFF;
  XmlAttributeList_C attributes{24, 1};
};

// Carries no adapter pointer, unlike the channels. It declares a destructor but no copy
// operations, so copies are memberwise and a std::move of a phy falls back to copying.
class FsaSASPhy : public SASPhy {
 public:
  FsaSASPhy() = default;
  // The phy's own id, address and protocols come first, then the same four values for the attached
  // side in the same order. Several neighbours share a type, and each programmed or hardware rate
  // pair is minimum then maximum, so swapped arguments still compile.
  FsaSASPhy(unsigned char phyID, std::string sasAddress, unsigned char initiatorProtocols,
            unsigned char targetProtocols, unsigned char attachedPhyID, std::string attachedSasAddress,
            unsigned char attachedInitiatorProtocols, unsigned char attachedTargetProtocols,
            EnumSASDeviceType attachedDeviceType, EnumSASNegotiatedLinkRate negotiatedRate,
            EnumSASProgrammedLinkRate progMin, EnumSASProgrammedLinkRate progMax, EnumSASHardwareLinkRate hwMin,
            EnumSASHardwareLinkRate hwMax, unsigned char phyChangeCount, bool virtualPhy, unsigned char pathTimeout,
            EnumSASRoutingType routing);
  explicit FsaSASPhy(SimpleXmlParser& parser);
  ~FsaSASPhy() override = default;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "FsaSASPhy"; }
  // Drops the Fsa prefix that typeName keeps. The two strings are not interchangeable: a
  // comparison with "FsaSASPhy" matches typeName and fails on this one.
  const char* serializedName() const override { return "SASPhy"; }
  void build(SimpleXmlParser& parser);

  XmlAttributeList_C attributes{0, 1};
};

// Behaves as a value: it can be copied, assigned and compared. Those operations are declared by
// hand, so a new field has to be considered in the copy constructor, the assignment and
// operator==, because the compiler will not add it there.
class FsaChunk : public Chunk {
 public:
  FsaChunk() = default;
  FsaChunk(int channelID, int deviceID, int startSector, int numSectors, int reserved, int group);
  FsaChunk(const FsaChunk& other);
  FsaChunk& operator=(const FsaChunk& other);
  explicit FsaChunk(SimpleXmlParser& parser);
  ~FsaChunk() override;
  // Declaring this overload hides the ones inherited from Chunk. The using-declarations below
  // bring them back; without them, comparisons that only Chunk's overloads accept would no longer
  // resolve.
  bool operator==(const FsaChunk& other) const;
  // Defined as the negation of operator==, so the two cannot disagree when both operands are
  // FsaChunk.
  bool operator!=(const FsaChunk& other) const { return !(*this == other); }
  using Chunk::operator==;
  using Chunk::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaChunk"; }
  void build(SimpleXmlParser& parser);

  // The logical drive the chunk belongs to / that uses it, or null.
  LogicalDrive* getLogicalDevice();
  // Neither drive lookup is const, so both need a modifiable chunk. The id getters below also work
  // on a const chunk and return the stored number whether or not a matching drive exists.
  LogicalDrive* getConsumerLogicalDevice();

  int getChunkType() const { return chunkType; }
  int getChunkState() const { return chunkState; }
  uint32_t getChunkID() const { return chunkID; }
  uint32_t getLogicalDriveID() const { return logicalDriveID; }
  uint32_t getConsumerLogicalID() const { return consumerLogicalID; }

 private:
  // Takes the id as an argument instead of reading a field, so one search can serve both
  // logicalDriveID and consumerLogicalID.
  LogicalDrive* logicalDriveWithId(uint32_t id);

  int32_t chunkType = 0;
  int32_t chunkState = 0;
  // The three ids start at 0x7FFFFFFF, which is 2147483647 and not the uint32_t maximum
  // 4294967295, so comparing with ~0u misses an unset id. In a default chunk logicalDriveID equals
  // consumerLogicalID, so equality alone does not show that either names a drive.
  uint32_t chunkID = 0x7FFFFFFF;
  uint32_t logicalDriveID = 0x7FFFFFFF;
  uint32_t consumerLogicalID = 0x7FFFFFFF;
  XmlAttributeList_C chunkAttributes{24, 1};
};

class FsaBasicLogicalDrive : public BasicLogicalDrive {
 public:
  FsaBasicLogicalDrive() = default;
  // Only the write cache mode is an argument; there is none for the read cache setting that
  // getReadCacheMode reports.
  FsaBasicLogicalDrive(FsaAdapter* adapter, Array* array, int id, EnumLogicalDeviceState state, EnumRaidLevel level,
                       int dataSpace, int paritySpace, bool blockedAccess, EnumLogicalDriveCacheMode writeCacheMode,
                       bool lastDriveInArray, bool OSPartition);
  FsaBasicLogicalDrive(FsaAdapter* adapter, SimpleXmlParser& parser);
  FsaBasicLogicalDrive(const FsaBasicLogicalDrive& other);
  ~FsaBasicLogicalDrive() override;

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaBasicLogicalDrive"; }
  // Casts the inherited number without a range check, so a value that matches no enumerator is
  // returned as it is. A switch over the result needs a default branch.
  EnumLogicalDriveCacheMode getReadCacheMode() const override { return EnumLogicalDriveCacheMode(readCacheSetting); }
  Ret synchronize() override;
  Ret verify() override;
  Ret getProgress(Progress& progress) override;
  Ret setName(const char* name) override;
  Ret setState(EnumLogicalDeviceState state) override;
  int getSubState() const override { return subState; }
  Ret deleteLogicalDrive() override;
  Ret identifyDevice(bool on) override;
  Ret setTaskPriority(unsigned long task, EnumPriorityLevel level) override;
  // Points into the drive's own buffer, so the pointer is valid only while the drive exists and
  // shows later changes to the name. Copy the text to keep it longer.
  const char* getName() const override { return logicalName; }

  // Chosen over the override above by argument type: a Progress object selects that one, a
  // ProgressCollection this one.
  Ret getProgress(ProgressCollection& tasks);
  Ret modify(const LogicalDriveSpec& spec);
  // Both modes have the same type, so a call with them swapped still compiles.
  Ret setCache(EnumLogicalDriveCacheMode first, EnumLogicalDriveCacheMode second);
  Ret createSnapshot(const Addr& target, bool flag);
  Ret removeSnapshot();
  void build(SimpleXmlParser& parser);

  FsaAdapter* getFsaAdapter() const { return fsaAdapter; }
  uint32_t getDisksetID() const { return disksetID; }
  bool isTaskInProgress() const { return bTaskInProgress; }
  uint32_t getUniqueID() const { return uniqueID; }

 private:
  // Returns the address by value; the class stores no Addr that would have to be kept in step with
  // its ids.
  Addr driveAddr() const;

  FsaAdapter* fsaAdapter = nullptr;
  // FsaDiskset::disksetID has the same default. An unfilled drive and an unfilled disk set
  // therefore hold equal ids, so a match means something only once both are set.
  uint32_t disksetID = 0x7FFFFFFF;
  // Room for 31 characters and the terminator. Zero-filled at the start, so an unset name reads as
  // an empty string.
  char logicalName[32] = {};
  int32_t subState = 0x7FFFFFFF;
  bool bTaskInProgress = false;
  bool bQuickInit = false;
  bool bUnconfig = false;
  bool bReadOnly = false;
  bool bLocked = false;
  uint32_t uniqueID = 0;
  XmlAttributeList_C driveAttributes{64, 1};
};

class FsaDiskset : public RaidObject {
 public:
  FsaDiskset() = default;
  // The id is stored as uint32_t, while unsigned long is 64 bits wide on some platforms, so
  // callers must pass a value that fits 32 bits.
  FsaDiskset(FsaAdapter* adapter, unsigned long disksetID, EnumClusterState state, const char* name, bool sparePool);
  FsaDiskset(FsaAdapter* adapter, SimpleXmlParser& parser);
  FsaDiskset(const FsaDiskset& other);
  FsaDiskset& operator=(const FsaDiskset& other);
  ~FsaDiskset() override;

  // Marked final, so a class derived from FsaDiskset cannot change how a disk set is matched
  // against an address.
  bool operator==(const Addr& address) const final;
  // The address it answers to; false when it answers to none.
  bool addressKey(Addr& key) const;
  bool operator==(const FsaDiskset& other) const;
  // Negates the FsaDiskset comparison. It would hide the inherited operator!= overloads, which the
  // using-declaration below keeps available.
  bool operator!=(const FsaDiskset& other) const { return !(*this == other); }
  using RaidObject::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaDiskset"; }
  const char* serializedName() const override { return "FsaDiskset"; }
  void build(SimpleXmlParser& parser);

  FsaAdapter* getAdapter() const { return adapter; }
  uint32_t getDisksetID() const { return disksetID; }
  EnumClusterState getClusterState() const { return clusterState; }
  const char* getName() const { return name; }
  bool isSparePool() const { return bSparePool; }

 private:
  // The adapter and disksetID are the two fields wrapped in AddrPart; the rest are plain. Their
  // getters return the bare pointer and number, relying on the wrapper converting when read.
  AddrPart<FsaAdapter*> adapter{nullptr};
  AddrPart<uint32_t> disksetID{0x7FFFFFFF};
  EnumClusterState clusterState = EnumClusterState(0);
  char name[32] = {};
  bool bSparePool = false;
  XmlAttributeList_C disksetAttributes{20, 1};
};

class FsaHardDrive : public HardDrive {
 public:
  FsaHardDrive() = default;
  FsaHardDrive(FsaAdapter* adapter, Channel* channel, int deviceID, int size, EnumPhysicalDeviceState state,
               const char* vendor, const char* model, const char* serialNumber, const char* firmwareLevel,
               bool pfaError, EnumHardDriveCacheMode cacheMode, bool writeCacheEnableSupported, bool selfTestSupported,
               bool OSPartition, const char* fruNumber, bool pfaSupported);
  FsaHardDrive(FsaAdapter* adapter, Channel* channel, SimpleXmlParser& parser);
  FsaHardDrive(const FsaHardDrive& other);
  ~FsaHardDrive() override;

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaHardDrive"; }
  Ret setState(EnumPhysicalDeviceState state) override;
  Ret scsiPassThruCommand(SCSICommand& command) override;
  // Overloaded with the EnumIdentifyOption version below. A plain integer converts to bool but not
  // to an enum, so identifyDevice(1) ends up here.
  Ret identifyDevice(bool on) override;
  Ret setWriteCacheEnable(bool on) override;
  Ret setPhysicalDriveCache(EnumHardDriveCacheMode mode) override;
  Ret initializeHardDrive() override;
  Ret downHardDrive(bool flag) override;
  int getSpareType() const override { return spareType; }

  Ret identifyDevice(EnumIdentifyOption option);
  Ret createCandidateHotSpare();
  Ret createGlobalHotSpare();
  Ret deleteSpare();
  Ret createDedicatedSpare(const AddrCollection& drives);
  Ret createAssignedHotSpare(FsaBasicLogicalDrive* drive);
  Ret startDiskDiagnostic(EnumDiskDiagType type);
  Ret abortDiskDiagnostic();
  Ret getDiskDiagnosticProgress(DISK_DIAGNOSTIC_STATE& state);
  // Uses the same struct type as getDiskDiagnosticProgress, so the compiler cannot tell a progress
  // reading from a result. The caller has to keep track of which call filled it.
  Ret getDiskDiagnosticResults(DISK_DIAGNOSTIC_STATE& state);
  Ret getProgress(ProgressCollection& tasks);
  Ret getProgress(Progress& progress);
  void build(SimpleXmlParser& parser);

  uint32_t getMaxUsableBlocks() const { return maxUsableBlocks; }
  uint32_t getNumUsableBlocks() const { return numUsableBlocks; }
  int getScsiID() const { return scsiID; }
  int getScsiLUN() const { return scsiLUN; }
  int getClusterState() const { return clusterState; }
  uint32_t getArrayID() const { return arrayID; }
  bool getPfaEnabled() const { return pfaEnabled; }
  bool getIsCandidateSpare() const { return isCandidateSpare; }

 private:
  uint32_t maxUsableBlocks = 0;
  uint32_t numUsableBlocks = 0;
  // Starts at 0, which is also a valid SCSI id, so zero does not show that the field is unset.
  // arrayID below has a nonzero default instead.
  int32_t scsiID = 0;
  int32_t scsiLUN = 0;
  // Has no getter in this class, whereas FsaDeviceFields offers one for its own copy of the field.
  int32_t scsiDeviceType = 0;
  // Held as a plain integer, while FsaDiskset keeps its cluster state as EnumClusterState.
  int32_t clusterState = 0;
  uint32_t arrayID = 0x7FFFFFFF;
  bool pfaEnabled = false;
  int32_t spareType = 0;
  // Stored apart from spareType, so reading one does not tell the value of the other.
  bool isCandidateSpare = false;
  XmlAttributeList_C attributes{48, 1};
};

// The fields and the build the three FSA devices besides hard drives share.
class FsaDeviceFields {
 public:
  int getScsiID() const { return scsiID; }
  int getScsiLUN() const { return scsiLUN; }
  int getScsiDeviceType() const { return scsiDeviceType; }

 protected:
  // Protected and const, so the writeTo of a derived device can call it for the shared fields. A
  // change to what it writes affects every device class that does.
  void writeFsaFields(Writer* writer) const;

  int32_t scsiID = 0;
  int32_t scsiLUN = 0;
  int32_t scsiDeviceType = 0;
  XmlAttributeList_C attributes{48, 1};
};

// FsaDeviceFields has no virtual destructor, so a drive must never be deleted through a pointer to
// that base. Delete it through the TapeDrive side, whose destructor is virtual.
class FsaTapeDrive : public TapeDrive, public FsaDeviceFields {
 public:
  FsaTapeDrive() = default;
  // The five strings share one type, so their order of vendor, model, serial number, firmware
  // level and FRU number is not checked by the compiler.
  FsaTapeDrive(FsaAdapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
               const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
  FsaTapeDrive(FsaAdapter* adapter, Channel* channel, SimpleXmlParser& parser);
  FsaTapeDrive(const FsaTapeDrive& other);
  ~FsaTapeDrive() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaTapeDrive"; }
  Ret scsiPassThruCommand(SCSICommand& command) override;
  void build(SimpleXmlParser& parser);
};

// Has the same two-base shape as FsaTapeDrive, and the same rule on deletion applies: go through
// CDROMDrive, not FsaDeviceFields.
class FsaCDROMDrive : public CDROMDrive, public FsaDeviceFields {
 public:
  FsaCDROMDrive() = default;
  FsaCDROMDrive(FsaAdapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
                const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
  FsaCDROMDrive(FsaAdapter* adapter, Channel* channel, SimpleXmlParser& parser);
  FsaCDROMDrive(const FsaCDROMDrive& other);
  ~FsaCDROMDrive() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaCDROMDrive"; }
  Ret scsiPassThruCommand(SCSICommand& command) override;
  void build(SimpleXmlParser& parser);
};

class FsaOtherDevice : public OtherDevice, public FsaDeviceFields {
 public:
  FsaOtherDevice() = default;
  // Takes the device type as an argument, which the tape and CD-ROM constructors do not, since
  // this class is not tied to one kind of device.
  FsaOtherDevice(FsaAdapter* adapter, Channel* channel, int deviceID, EnumPhysicalDeviceType type, const char* vendor,
                 const char* model, const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
  FsaOtherDevice(FsaAdapter* adapter, Channel* channel, SimpleXmlParser& parser);
  FsaOtherDevice(const FsaOtherDevice& other);
  ~FsaOtherDevice() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaOtherDevice"; }
  Ret scsiPassThruCommand(SCSICommand& command) override;
  void build(SimpleXmlParser& parser);
};
