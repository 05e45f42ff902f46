// The object tree's node classes: system, controllers and their feature
// sets, channels and device interfaces, physical devices and SAS phys,
// arrays, logical drives and chunks, enclosures and SAF-TE items.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "RivEnums.h"
#include "RivStatus.h"
#include "StorObjectC.h"

// Models a storage setup as linked nodes that identify themselves by string name and write their
// state through a WriterC. Construction runs from the top down: SystemC takes the RivlibC root,
// adapters take the system, channels, arrays and logical drives take an adapter, and devices take
// a channel. These upward links are raw pointers, so a parent must outlive the nodes that point to
// it. Other links cut across that structure, such as a drive's array, its assignments and a data
// chunk's consumer, and they have to be kept in step when either end goes away.
class RivlibC;
class AdapterC;
class ChannelC;
class ArrayC;
class LogicalDriveC;
class HardDriveC;
class EnclosureItemC;

// Type test by string instead of RTTI. Each level compares its own name and then asks Base, so a
// SataDeviceInterfaceC asked for "ScsiDeviceInterface" fails on its own name and matches one level
// up. Base must be the direct base class, or the names in between stop matching. A null name is
// kept away from strcmp and passed up the chain.
#define RIV_TYPE_NAME(Name, Base)                                                \
  bool isInstanceOf(const char* n) const override {                              \
    return (n != nullptr && std::strcmp(n, Name) == 0) || Base::isInstanceOf(n); \
  }                                                                              \
  const char* typeName() const override { return Name; }

class SystemC : public StorObjectC {
 public:
  explicit SystemC(RivlibC* root);
  ~SystemC() override;
  RIV_TYPE_NAME("System", StorObjectC)
  RivlibC* getRivlib() const { return rivlib; }

 private:
  RivlibC* rivlib;
};

// A set of named integers. Copying is disabled because a copied map would duplicate only the key
// pointers, leaving two sets that refer to the same name storage.
class AdapterFeaturesC {
 public:
  AdapterFeaturesC();
  ~AdapterFeaturesC();
  AdapterFeaturesC(const AdapterFeaturesC&) = delete;
  AdapterFeaturesC& operator=(const AdapterFeaturesC&) = delete;
  int set(const char* name, int value);
  void remove(const char* name);
  bool exists(const char* name) const;
  int getValue(const char* name) const;
  void writeTo(WriterC* writer) const;

 private:
  // Orders keys by their text. Without it std::map would compare addresses, and the same name
  // passed from two different buffers would become two entries. strcmp needs real strings, so a
  // null name must never reach the map.
  struct NameLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
  };
  // The map holds pointers, not copies of the characters, so each name's storage must stay valid
  // and unchanged while its entry exists. Assigning through an existing key changes the value but
  // keeps the pointer that was stored first.
  std::map<const char*, int32_t, NameLess> entries;
};

class DeleteTopLogicals : public StorObjectFilter {
 public:
  bool isMatch(const StorObjectC* object) override;
};

class AdapterC : public StorObjectC {
 public:
  AdapterC(SystemC* system, EnumAdapterType type, unsigned long controllerID, EnumControllerStatus status,
           const char* biosVersion, const char* firmwareVersion, const char* driverVersion, int physicalSlot,
           bool unattended);
  ~AdapterC() override;
  RIV_TYPE_NAME("Controller", StorObjectC)
  const char* serializedName() const override { return "Controller"; }
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) override;

  void addChannel(ChannelC* channel);
  void deleteAdapterChildren();

  unsigned long getControllerID() const { return controllerID; }
  SystemC* getSystem() const { return system; }
  // Hands out the adapter's own set, so edits through the reference take effect at once. Callers
  // must bind it to a reference, since the type cannot be copied.
  AdapterFeaturesC& getFeatures() { return features; }
  BatteryInfoC& getBattery() { return battery; }

  SystemC* system;
  EnumAdapterType controllerType;
  unsigned long controllerID;
  EnumControllerStatus controllerStatus;
  // The constructor receives these as C strings. A std::string holds its own copy of the text, but
  // it cannot be built from a null pointer, so null has to be dealt with before it gets here.
  std::string biosVersion, firmwareVersion, driverVersion;
  int physicalSlot;
  bool unattended;
  // From here down nothing has a constructor parameter. These members start empty or at the
  // defaults shown and are filled in on the finished object, so a new one needs a sensible default
  // of its own.
  std::string vendor, model;
  int32_t alarmState = 0;
  unsigned long installedMemory = 0;
  unsigned long cacheMemory = 0;
  BatteryInfoC battery;
  bool clustered = false;
  // Held by value and not copyable, which makes AdapterC itself not copyable.
  AdapterFeaturesC features;
};

class ChannelC : public StorObjectC {
 public:
  ChannelC(AdapterC* adapter, unsigned long channelID, EnumSpeed speed, bool paused, bool clustered);
  ~ChannelC() override;
  RIV_TYPE_NAME("Channel", StorObjectC)
  const char* serializedName() const override { return "Channel"; }
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) override;
  unsigned long getChannelID() const { return channelID; }
  AdapterC* getAdapter() const { return adapter; }

  AdapterC* adapter;
  unsigned long channelID;
  EnumSpeed speed;
  bool paused;
  bool clustered;
};

// Stamps out channel kinds that add nothing to ChannelC but a type name. A kind with its own data,
// like ScsiChannelC with its initiator ID, has to be written out by hand.
#define RIV_CHANNEL_KIND(Class, Name)                                                                \
  class Class : public ChannelC {                                                                    \
   public:                                                                                           \
    Class(AdapterC* adapter, unsigned long channelID, EnumSpeed speed, bool paused, bool clustered); \
    ~Class() override;                                                                               \
    RIV_TYPE_NAME(Name, ChannelC)                                                                    \
  };
// The generated class answers to both "AtaChannel" and "Channel" in isInstanceOf. It does not
// override serializedName, so it is still serialized as "Channel"; the same holds for the three
// kinds that follow.
RIV_CHANNEL_KIND(AtaChannelC, "AtaChannel")
RIV_CHANNEL_KIND(FibreChannelC, "FibreChannel")
RIV_CHANNEL_KIND(SasChannelC, "SasChannel")
RIV_CHANNEL_KIND(SataChannelC, "SataChannel")
#undef RIV_CHANNEL_KIND

class ScsiChannelC : public ChannelC {
 public:
  // initiatorID sits between speed and paused, unlike in the other channel constructors. Integers
  // and bools convert silently, so appending the ID at the end, as in true, false, 7, compiles but
  // gives initiatorID 1, paused false and clustered true.
  ScsiChannelC(AdapterC* adapter, unsigned long channelID, EnumSpeed speed, unsigned long initiatorID, bool paused,
               bool clustered);
  ~ScsiChannelC() override;
  RIV_TYPE_NAME("ScsiChannel", ChannelC)
  void writeTo(WriterC* writer) const override;
  unsigned long initiatorID;
};

// Describes how a device is attached. It derives from SerializableC, not from StorObjectC as the
// devices do, and is reached through PhysicalDeviceC::interface.
class DeviceInterfaceC : public SerializableC {
 public:
  DeviceInterfaceC(EnumSpeed speed, EnumChannelType channelType);
  ~DeviceInterfaceC() override;
  // Pure virtual, so this class cannot be instantiated, yet the type-name macro in the derived
  // classes calls DeviceInterfaceC::isInstanceOf by its qualified name. An out-of-line body is
  // therefore needed, or the program will not link.
  bool isInstanceOf(const char* n) const override = 0;
  const char* typeName() const override = 0;
  void writeTo(WriterC* writer) const override;
  // Default for attachments without an addressable ID. The ATA and fibre interfaces keep this 0,
  // while the SCSI family overrides it.
  virtual unsigned long getDeviceID() const { return 0; }
  EnumChannelType getChannelType() const { return channelType; }

  EnumSpeed negotiatedSpeed;
  EnumChannelType channelType;
};

class AtaDeviceInterfaceC : public DeviceInterfaceC {
 public:
  AtaDeviceInterfaceC(EnumSpeed speed, bool master);
  ~AtaDeviceInterfaceC() override;
  RIV_TYPE_NAME("AtaDeviceInterface", DeviceInterfaceC)
  void writeTo(WriterC* writer) const override;
  bool master;
};

class FibreDeviceInterfaceC : public DeviceInterfaceC {
 public:
  explicit FibreDeviceInterfaceC(EnumSpeed speed);
  ~FibreDeviceInterfaceC() override;
  RIV_TYPE_NAME("FibreDeviceInterface", DeviceInterfaceC)
};

class ScsiDeviceInterfaceC : public DeviceInterfaceC {
 public:
  ScsiDeviceInterfaceC(EnumSpeed speed, unsigned long scsiID, unsigned long lun, unsigned long scsiDeviceType,
                       EnumChannelType channelType);
  ~ScsiDeviceInterfaceC() override;
  RIV_TYPE_NAME("ScsiDeviceInterface", DeviceInterfaceC)
  void writeTo(WriterC* writer) const override;
  // Packs both numbers into one value, with the LUN above bit 15: lun 1 and scsiID 5 give 0x10005,
  // or 65541, and with lun 0 the result is just scsiID. scsiID must stay below 65536, otherwise
  // its upper bits mix with the LUN.
  unsigned long getDeviceID() const override { return (lun << 16) | scsiID; }
  unsigned long scsiID, lun, scsiDeviceType;
};

class SasDeviceInterfaceC : public ScsiDeviceInterfaceC {
 public:
  // Takes no channel type, although the SCSI base requires one, so the constructor has to supply
  // it. The same applies to the SATA variant. Both inherit the LUN and ID packing and also match
  // "ScsiDeviceInterface".
  SasDeviceInterfaceC(EnumSpeed speed, unsigned long scsiID, unsigned long lun, unsigned long scsiDeviceType);
  ~SasDeviceInterfaceC() override;
  RIV_TYPE_NAME("SasDeviceInterface", ScsiDeviceInterfaceC)
};

class SataDeviceInterfaceC : public ScsiDeviceInterfaceC {
 public:
  SataDeviceInterfaceC(EnumSpeed speed, unsigned long scsiID, unsigned long lun, unsigned long scsiDeviceType);
  ~SataDeviceInterfaceC() override;
  RIV_TYPE_NAME("SataDeviceInterface", ScsiDeviceInterfaceC)
};

class PhysicalDeviceC : public StorObjectC {
 public:
  PhysicalDeviceC(ChannelC* channel, DeviceInterfaceC* interface, EnumPhysicalDeviceType type, const char* vendor,
                  const char* model, const char* firmwareLevel, const char* serialNumber, const char* fruNumber,
                  EnumPhysicalDeviceState state, EnumClusterState clusterState);
  ~PhysicalDeviceC() override;
  RIV_TYPE_NAME("PhysicalDevice", StorObjectC)
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) override;
  // Virtual so that a device kind can supply its own procedure. None of the kinds declared here
  // overrides it.
  virtual Ret upgradeFirmware(const char* path, bool flag);

  void setWwn(uint32_t low, uint32_t high);
  // Returns the stored field and does not ask the interface again, so changing scsiID or lun on
  // the interface later leaves this value as it was.
  unsigned long getDeviceID() const { return deviceID; }
  ChannelC* getChannel() const { return channel; }

  ChannelC* channel;
  // Windows COM headers define interface as a macro for struct. Where they are included first,
  // this member and the constructor parameters of the same name will not compile unless the macro
  // is undefined.
  DeviceInterfaceC* interface;
  unsigned long deviceID;
  EnumPhysicalDeviceType deviceType;
  std::string vendor, model, firmwareLevel, serialNumber, fruNumber;
  EnumPhysicalDeviceState deviceState;
  EnumClusterState clusterState;
  // Eight bytes, filled from the two 32-bit halves given to setWwn. All zeros means that no name
  // has been set.
  uint8_t wwn[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t unsupportedDeviceReason = 0;
};

// What a hard drive asks its attachment to tell a removable-media drive.
class RemovableMediaInfo {
 public:
  virtual ~RemovableMediaInfo() = default;
  virtual bool isRemovableMedia() const = 0;
};

class HardDriveC : public PhysicalDeviceC {
 public:
  HardDriveC(ChannelC* channel, DeviceInterfaceC* interface, unsigned long long numBlocks, ArrayC* array,
             const char* vendor, const char* model, const char* firmwareLevel, EnumSpareType spareType,
             const char* serialNumber, const char* fruNumber, EnumPhysicalDeviceState state,
             EnumClusterState clusterState);
  ~HardDriveC() override;
  RIV_TYPE_NAME("HardDrive", PhysicalDeviceC)
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;
  void addAssignment(LogicalDriveC* logicalDrive);
  void removeAssignment(LogicalDriveC* logicalDrive);

  ArrayC* array;
  unsigned long long numBlocks;
  // No constructor parameter carries a block size, so a drive with blocks of another size needs
  // this field set after construction.
  uint32_t blockSize = 512;
  bool selfTestSupported = false;
  bool osPartition = false;
  EnumSpareType spareType;
  int32_t cacheMode = 4;
  bool cacheSupported = false;
  // Logical drives that use this disk. The vector does not own them and does not notice when one
  // is deleted, so removeAssignment must run before a logical drive goes away, or a dangling
  // pointer stays behind.
  std::vector<LogicalDriveC*> assignments;
  SmartInfoC smart;
};

class TapeDriveC : public PhysicalDeviceC {
 public:
  // There is no device type parameter, though PhysicalDeviceC requires one, so the constructor has
  // to pass a fixed type itself. CDROMDriveC follows the same pattern.
  TapeDriveC(ChannelC*, DeviceInterfaceC*, const char* vendor, const char* model, const char* firmwareLevel,
             const char* serialNumber, const char* fruNumber, EnumPhysicalDeviceState, EnumClusterState);
  ~TapeDriveC() override;
  RIV_TYPE_NAME("TapeDrive", PhysicalDeviceC)
};

class CDROMDriveC : public PhysicalDeviceC {
 public:
  CDROMDriveC(ChannelC*, DeviceInterfaceC*, const char* vendor, const char* model, const char* firmwareLevel,
              const char* serialNumber, const char* fruNumber, EnumPhysicalDeviceState, EnumClusterState);
  ~CDROMDriveC() override;
  RIV_TYPE_NAME("CDROMDrive", PhysicalDeviceC)
};

class SasPhyC : public StorObjectC {
 public:
  // Selects the layout used to read the record. The pointer carries no length, so the kind must
  // match the data: a 28-byte descriptor passed as a 64-byte phy entity could be read up to 36
  // bytes past its end.
  enum Source { fsaPhyEntity, fsaDiskPhyInfo, ses2PhyDescriptor };
  SasPhyC();
  // Reads a record of the given kind; the caller guarantees its length
  // (64 bytes for a phy entity, 34 for a disk phy record, 28 for an SES-2 descriptor).
  SasPhyC(Source source, const unsigned char* record);
  RIV_TYPE_NAME("SASPhy", StorObjectC)
  void writeTo(WriterC* writer) const override;
  // Static and independent of any phy, so other code can format an address too. No length is
  // passed; a SAS address is 8 bytes, and the caller must supply all of them.
  static void sasAddrToStr(const unsigned char* bytes, std::string& out);
  static char getHexDigit(unsigned char v);

  uint8_t phyID = 0;
  int32_t attachedDeviceType = 0;
  int32_t negPhyLinkRate = 0;
  uint8_t initiatorProtocols = 0, targetProtocols = 0;
  uint8_t attachedInitiatorProtocols = 0, attachedTargetProtocols = 0;
  std::string SASaddress, attachedSASaddress;
  uint8_t attachedPhyID = 0;
  int32_t progMinPhyLinkRate = 0, progMaxPhyLinkRate = 0;
  // Unlike the other rates, these do not start at 0, so a zero test cannot tell whether a record
  // has filled them in.
  int32_t hwMinPhyLinkRate = 8, hwMaxPhyLinkRate = 9;
  uint8_t phyChangeCount = 0;
  bool virtualPhy = false;
  uint8_t pathTimeout = 0;
  int32_t routingType = 0;
};

// Declares no container for its drives or logical drives, so the add and remove methods have to
// record membership elsewhere. A HardDriveC also holds its own array pointer, and both sides must
// agree.
class ArrayC : public StorObjectC {
 public:
  ArrayC(AdapterC* adapter, unsigned long arrayID);
  ~ArrayC() override;
  RIV_TYPE_NAME("Array", StorObjectC)
  const char* serializedName() const override { return "Array"; }
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) override;
  void addHardDrive(HardDriveC* drive);
  void removeHardDrive(HardDriveC* drive);
  void addLogicalDrive(LogicalDriveC* drive);
  void removeLogicalDrive(LogicalDriveC* drive);
  unsigned long getArrayID() const { return arrayID; }

  AdapterC* adapter;
  unsigned long arrayID;
};

class LogicalDriveC : public StorObjectC {
 public:
  LogicalDriveC(AdapterC* adapter, ArrayC* array, unsigned long logicalDriveID, EnumRaidLevel raidLevel,
                unsigned long long dataSpace, unsigned long long paritySpace, EnumLogicalDeviceState state,
                bool blockedAccess);
  ~LogicalDriveC() override;
  RIV_TYPE_NAME("LogicalDrive", StorObjectC)
  const char* serializedName() const override { return "LogicalDrive"; }
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) override;
  unsigned long getLogicalDriveID() const { return logicalDriveID; }

  AdapterC* adapter;
  ArrayC* array;
  unsigned long logicalDriveID;
  EnumLogicalDeviceState state;
  // Starts at the largest int32_t, 2147483647, so a drive whose sub-state was never filled in
  // differs from one explicitly set to 0.
  int32_t subState = 0x7FFFFFFF;
  EnumRaidLevel raidLevel;
  unsigned long long dataSpace;
  unsigned long long paritySpace;
  bool blockedAccess;
  std::string logicalName;
  int32_t stripeSize = 1;
  // Do not test this as a bool, since 2 would count as yes. HardDriveC::osPartition, by contrast,
  // is a plain bool.
  int32_t osPartition = 0;  // 0 no, 1 yes, 2 undetermined
  int32_t readCacheSetting = 0;
  int32_t writeCacheSetting = 0;
  int32_t writeCacheState = 1;
  int32_t numMissingMembers = 0;
};

// A run of blocks on some owner. The owner is typed as StorObjectC so that hard drives and logical
// drives can both carry chunks.
class ChunkC : public StorObjectC {
 public:
  ChunkC(StorObjectC* owner, unsigned long long startBlock, unsigned long long numBlocks, EnumChunkType type,
         unsigned long groupNum, EnumChunkState state);
  ~ChunkC() override;
  RIV_TYPE_NAME("Chunk", StorObjectC)
  const char* serializedName() const override { return "Chunk"; }
  void writeTo(WriterC* writer) const override;
  StorObjectC* contributeToAddr(Addr& addr) override;
  // Uses the low 32 bits of the start block as the ID. Start 2048 gives 2048, and so does start
  // 4294969344, which is 4294967296 higher, so the ID is distinct only among starts that fit in 32
  // bits.
  uint32_t getChunkID() const { return static_cast<uint32_t>(startBlock); }

  StorObjectC* owner;
  unsigned long long startBlock;
  unsigned long long numBlocks;
  unsigned long groupNum;
  EnumChunkType chunkType;
  EnumChunkState chunkState;
};

class HardDriveChunk : public ChunkC {
 public:
  HardDriveChunk(HardDriveC* drive, unsigned long long startBlock, unsigned long long numBlocks, EnumChunkType type,
                 unsigned long groupNum, EnumChunkState state);
  ~HardDriveChunk() override;
  RIV_TYPE_NAME("HardDriveChunk", ChunkC)
  void writeTo(WriterC* writer) const override;
  // This class has no drive field of its own. The constructor accepts nothing but a HardDriveC,
  // and that is what makes it valid to treat the generic owner as one; giving owner another kind
  // of object later would break this.
  HardDriveC* getDrive() const;
};

class HardDriveDataChunk : public HardDriveChunk {
 public:
  // The chunk type comes last here but before groupNum in HardDriveChunk, so the arguments must be
  // reordered when they are passed to the base.
  HardDriveDataChunk(LogicalDriveC* consumer, HardDriveC* drive, unsigned long long startBlock,
                     unsigned long long numBlocks, unsigned long groupNum, EnumChunkState state, EnumChunkType type);
  ~HardDriveDataChunk() override;
  RIV_TYPE_NAME("HardDriveDataChunk", HardDriveChunk)
  void writeTo(WriterC* writer) const override;
  // The logical drive built on this space, as opposed to the owner, which is the disk that holds
  // it.
  LogicalDriveC* consumer;
};

class LogicalDriveChunk : public ChunkC {
 public:
  LogicalDriveChunk(LogicalDriveC* owner, unsigned long long startBlock, unsigned long long numBlocks,
                    EnumChunkType type, unsigned long groupNum, EnumChunkState state);
  ~LogicalDriveChunk() override;
  RIV_TYPE_NAME("LogicalDriveChunk", ChunkC)
  void writeTo(WriterC* writer) const override;
};

class LogicalDriveDataChunk : public LogicalDriveChunk {
 public:
  // Consumer and owner have the same type here, so swapping them compiles without complaint; in
  // HardDriveDataChunk the compiler would reject it. The consumer comes first. The chunk type is
  // not a parameter, so the constructor has to choose it for the base.
  LogicalDriveDataChunk(LogicalDriveC* consumer, LogicalDriveC* owner, unsigned long long startBlock,
                        unsigned long long numBlocks, unsigned long groupNum, EnumChunkState state);
  ~LogicalDriveDataChunk() override;
  RIV_TYPE_NAME("LogicalDriveDataChunk", LogicalDriveChunk)
  void writeTo(WriterC* writer) const override;
  LogicalDriveC* consumer;
};

class EnclosureC : public PhysicalDeviceC {
 public:
  EnclosureC(ChannelC* channel, DeviceInterfaceC* interface, const char* vendor, const char* model,
             const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
  ~EnclosureC() override;
  RIV_TYPE_NAME("Enclosure", PhysicalDeviceC)
  void writeTo(WriterC* writer) const override;
  virtual void addItem(EnclosureItemC* item);
  // An item is identified by type and number together, so fan 0 and slot 0 are different items.
  // The type is a plain int32_t because EnclosureItemC is only forward declared at this point and
  // its ITEM_TYPE cannot be named yet; its enumerators convert implicitly.
  EnclosureItemC* getItem(int32_t type, unsigned long itemNum);

  unsigned long numFans = 0, numPowerSupplies = 0, numTempSensors = 0, numSlots = 0;
};

struct EnclosureFru {
  std::string partNum, serialNum, vendor, dateOfMfr, fruType;
};

class EnclosureItemC : public StorObjectC {
 public:
  enum ITEM_TYPE : int32_t { slot = 1, powerSupply = 2, fan = 3, tempSensor = 4 };
  // Reserved, so no real item may carry this number. Where unsigned long has 64 bits, -1 converts
  // to a larger value and does not equal it, so callers should pass the constant by name.
  static constexpr unsigned long AUTO_NUMBER = 0xFFFFFFFFul;
  EnclosureItemC(EnclosureC* enclosure, ITEM_TYPE type, unsigned long itemNum);
  ~EnclosureItemC() override;
  RIV_TYPE_NAME("EnclosureItem", StorObjectC)
  void writeTo(WriterC* writer) const override;
  void setFru(EnclosureFru* record);

  EnclosureC* enclosure;
  ITEM_TYPE itemType;
  unsigned long itemNum;
  // Null until a record is attached, so readers must check it first.
  EnclosureFru* fru = nullptr;
};

class SafteEnclosureC : public EnclosureC {
 public:
  SafteEnclosureC(ChannelC* channel, DeviceInterfaceC* interface, const char* vendor, const char* model,
                  const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
  ~SafteEnclosureC() override;
  RIV_TYPE_NAME("SafteEnclosure", EnclosureC)
  const char* serializedName() const override { return "Enclosure"; }
  void writeTo(WriterC* writer) const override;

  // The status fields start at 0 whether or not a door lock or speaker exists, so read the
  // matching presence flag before relying on them.
  bool tempOutOfRange = false, doorLockPresent = false, speakerPresent = false;
  int32_t doorLockStatus = 0, speakerStatus = 0;
};

class SafteFanC : public EnclosureItemC {
 public:
  // An enum without enumerators but with a fixed underlying type can hold any int32_t, so raw
  // status codes fit unchanged. An explicit cast is needed to make one, and it will not mix with
  // the power supply's separate STATUS.
  enum STATUS : int32_t {};
  SafteFanC(SafteEnclosureC* enclosure, STATUS status, unsigned long itemNum);
  ~SafteFanC() override;
  RIV_TYPE_NAME("SafteFan", EnclosureItemC)
  const char* serializedName() const override { return "Fan"; }
  void writeTo(WriterC* writer) const override;
  STATUS status;
};

class SaftePowerSupplyC : public EnclosureItemC {
 public:
  enum STATUS : int32_t {};
  SaftePowerSupplyC(SafteEnclosureC* enclosure, STATUS status, unsigned long itemNum);
  ~SaftePowerSupplyC() override;
  RIV_TYPE_NAME("SaftePowerSupply", EnclosureItemC)
  const char* serializedName() const override { return "PowerSupply"; }
  void writeTo(WriterC* writer) const override;
  STATUS status;
};

class SafteSlotC : public EnclosureItemC {
 public:
  SafteSlotC(SafteEnclosureC* enclosure, unsigned long scsiID, unsigned char slotStatus, unsigned long itemNum);
  ~SafteSlotC() override;
  RIV_TYPE_NAME("SafteSlot", EnclosureItemC)
  const char* serializedName() const override { return "Slot"; }
  void writeTo(WriterC* writer) const override;
  // Takes the status as one raw byte, while the object keeps only three separate flags. The byte
  // itself has no field, so it cannot be read back later.
  void setSlotStatus(unsigned char status);
  unsigned long scsiID;
  bool deviceInserted = false, readyForInsertionRemoval = false, preparedForOperation = false;
};

class SafteTempSensorC : public EnclosureItemC {
 public:
  SafteTempSensorC(SafteEnclosureC* enclosure, int temperature, bool outOfRange, unsigned long itemNum);
  ~SafteTempSensorC() override;
  RIV_TYPE_NAME("SafteTempSensor", EnclosureItemC)
  const char* serializedName() const override { return "TempSensor"; }
  void writeTo(WriterC* writer) const override;
  // The raw byte is offset by 10 so that it can express values below zero: 0 becomes -10, 35
  // becomes 25 and 255 becomes 245. outOfRange is not recalculated here, so a caller with a new
  // reading must update it as well.
  void setTemperature(unsigned char raw) { temperature = static_cast<int>(raw) - 10; }
  int32_t temperature;
  bool outOfRange;
};
