/*
 * Ties the FSA driver's raw records to the channel, device, chunk and enclosure nodes of the tree
 * and fills the nodes' general fields from them. Each attach object keeps a byte copy of its
 * record and reads the fields at fixed offsets. For a device, setFsaInfo stores the record first,
 * because the serial number and phy queries take the device address from that copy. These queries
 * watch the count of failed driver requests, and keepShown later uses the outcome to take unread
 * values over from the earlier tree. Enclosures build on the device attach, with initQZR_TRQ as a
 * separate step for their FRU data.
 */
#include "FsaAttach.h"

#include "fsa/channel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FsaAdapterC.h"
#include "FsaBindHelpers.h"
#include "RivRequests.h"
#include "fsa/channel.h"
#include "fsa/queries.h"
#include "fsa/storage.h"

namespace {

// Copies the four bytes out because a byte buffer promises no alignment for a direct 32-bit read.
// The value is in host byte order, and offset + 4 must lie within the record, since nothing here
// checks it.
uint32_t fsaAttWord(const void* record, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

}  // namespace

FsaChannelAttach::FsaChannelAttach(ChannelC* node, const _tagFSA_CHANNEL_ENUM_INFO* record) : channel(node) {
  // Cleared before setFsaInfo, which returns at once on a null record; writeTo then reports zeros.
  std::memset(&info, 0, sizeof info);
  if (channel != nullptr) channel->attach(this);
  setFsaInfo(record);
}

bool FsaChannelAttach::isInstanceOf(const char* n) const {
  return n != nullptr && std::strcmp(n, "FsaChannelAttach") == 0;
}

// A null record leaves the earlier copy as it is. The copy is stored even without a channel node,
// and the initiator ID is set only after the type check that makes the downcast valid.
void FsaChannelAttach::setFsaInfo(const _tagFSA_CHANNEL_ENUM_INFO* record) {
  if (record == nullptr) return;
  std::memcpy(&info, record, sizeof info);
  if (channel == nullptr) return;
  channel->clustered = fsaAttWord(&info, 20) != 0;
  if (channel->isInstanceOf("ScsiChannel")) static_cast<ScsiChannelC*>(channel)->initiatorID = fsaAttWord(&info, 4);
}

void FsaChannelAttach::writeTo(WriterC* w) const {
  w->write("numPortsMapped", static_cast<unsigned long long>(fsaAttWord(&info, 36)));
  w->write("fsaTargetsAvailable", static_cast<unsigned long long>(fsaAttWord(&info, 8)));
  // The cast through int32_t keeps the sign: a stored 0xFFFFFFFF is written as -1, not as
  // 4294967295.
  w->write("fsaPhysicalType", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 12))));
  w->write("fsaMaxUsageType", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 16))));
  w->write("fsaPartnerChanNum", static_cast<unsigned long long>(fsaAttWord(&info, 24)));
  w->write("fsaPartnerScsiID", static_cast<unsigned long long>(fsaAttWord(&info, 28)));
  w->write("fsaChannelStatus", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 32))));
}

// --- physical devices ---

namespace {

// Reads a fixed-width field that may lack a terminator: it stops at the first zero or at length,
// then drops trailing spaces. The eight bytes "SEAGATE " give "SEAGATE", and a field of spaces
// gives an empty string.
std::string fsaAttText(const uint8_t* bytes, size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Reverses the byte order: 0x12345678 becomes 0x78563412.
uint32_t fsaAttSwap(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// One INQUIRY through the controller's SCSI pass-through; false when the
// transfer fails.
bool fsaAttInquiry(void* handle, const FSA_STORAGE_DEVICE& address, bool evpd, uint8_t page, uint8_t* data,
                   unsigned length) {
  if (handle == nullptr) return false;
  unsigned char cdb[6] = {0x12, static_cast<unsigned char>(evpd ? 1 : 0), page,
                          0,    static_cast<unsigned char>(length),       0};
  unsigned char sense[32] = {};
  unsigned moved = 0, senseLength = sizeof sense, srb = 0;
  // Cleared up front, because a transfer that moves fewer bytes than asked still counts as success
  // here; the rest then reads as zeros instead of leftovers.
  std::memset(data, 0, length);
  const FSA_STATUS status = FsaSendScsiCommand(handle, &address, sizeof cdb, cdb, &moved, data, length,
                                               FSA_SCSI_DATA_IN, 1, &senseLength, sense, sizeof sense, &srb);
  // Both layers must report success: the driver's status and the SRB status. The mask drops the
  // two top bits of the latter, so 0x81 passes as 1 while 0x04 fails.
  return status == 1 && (srb & 0x3F) == 1;
}

// A VPD page read as the firmware sizes it: its header, then the whole page.
bool fsaAttVpdPage(void* handle, const FSA_STORAGE_DEVICE& address, uint8_t page, std::vector<uint8_t>& out) {
  uint8_t head[4];
  if (!fsaAttInquiry(handle, address, true, page, head, sizeof head)) return false;
  out.assign(size_t(head[3]) + 4, 0);
  return fsaAttInquiry(handle, address, true, page, out.data(), unsigned(out.size()));
}

// A text of the standard INQUIRY cut at its end; empty when it holds
// control or high characters.
std::string fsaAttInquiryText(const uint8_t* bytes, size_t length) {
  // The length is passed explicitly so that zeros inside the field survive until the character
  // check, which covers the bytes after such a zero as well.
  std::string text(reinterpret_cast<const char*>(bytes), length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  for (unsigned char c : text)
    if ((c >= 1 && c <= 19) || c >= 128) return std::string();
  // Going through c_str ends the text at the first zero inside it, which the check above lets
  // pass: the bytes "AB", zero, "C" come back as "AB".
  return std::string(text.c_str());
}

}  // namespace

// Takes the serial number by one of two routes. A vendor starting with QZR supplies it at fixed
// places in the standard INQUIRY, together with the FRU number; other devices must be hard drives
// and are asked for VPD page 0x80. The vendor text and the record must be set before the call,
// since they decide the route and give the address. On failure the node's fields stay untouched.
void FsaPhysicalDeviceAttach::querySerialNumber() {
  ChannelC* channel = device->getChannel();
  AdapterC* controller = channel != nullptr ? channel->getAdapter() : nullptr;
  void* handle = controller != nullptr ? fsaHandleOf(controller) : nullptr;
  const FSA_STORAGE_DEVICE& address = record().deviceAddress;
  if (device->vendor.compare(0, 3, "QZR") == 0) {
    if (device->getApiMethod("scsiPassThru") == nullptr) return;
    uint8_t reply[255];
    if (!fsaAttInquiry(handle, address, false, 0, reply, sizeof reply)) return;
    device->fruNumber = fsaAttInquiryText(reply + 114, 12);
    device->serialNumber = fsaAttInquiryText(reply + 36, 8);
    return;
  }
  if (drive == nullptr) return;
  const int ids[3] = {controller != nullptr ? int(controller->getControllerID()) : 0,
                      channel != nullptr ? int(channel->getChannelID()) : 0, int(device->getDeviceID())};
  // A drive that addInquiryFailure put on the list in an earlier build is not asked again, so it
  // costs no more commands while it stays there.
  if (FsaAdapterC::hadInquiryFailure(device)) {
    storDbg("Device %d/%d/%d skipped for serial number query.", ids[0], ids[1], ids[2]);
    return;
  }
  if (device->getApiMethod("scsiPassThru") == nullptr) return;
  // Only the drive's own answer puts it on the list: a request the driver
  // failed is asked again by the next build.
  const unsigned long failures = faux_CallFailures();
  std::vector<uint8_t> pages;
  bool supported = fsaAttVpdPage(handle, address, 0, pages);
  if (supported) {
    supported = false;
    // The page codes follow the four-byte header. In 00 00 00 03 00 80 83 the code 0x80 is found
    // at index 5, so the page may be asked for.
    for (size_t i = 4; i < pages.size(); ++i) supported = supported || pages[i] == 0x80;
  }
  if (!supported) {
    storDbg("Device %d/%d/%d page80 not supported.", ids[0], ids[1], ids[2]);
  } else {
    std::vector<uint8_t> page;
    if (fsaAttVpdPage(handle, address, 0x80, page)) {
      int length = page[3];
      // For this vendor at most the first eight characters are passed on: a reported length of 20
      // becomes 8, while 6 stays 6.
      if (device->vendor.compare(0, 7, "SEAGATE") == 0 && length > 8) length = 8;
      // Sized from the reported length plus one and filled with zeros, so that a terminator
      // follows even a text of full length.
      std::vector<char> serial(size_t(page[3]) + 1, 0);
      SafeAsciiCopy(serial.data(), page.data() + 4, length);
      device->serialNumber = serial.data();
      return;
    }
    storDbg("Device %d/%d/%d page80 read failed.", ids[0], ids[1], ids[2]);
  }
  // fsaAttInquiry returns the same false for a failed driver request and for a bad SRB status, so
  // the change in the failure count is what tells the two apart.
  if (faux_CallFailures() != failures) return;
  storDbg("Adding device %d/%d/%d to do not query list.", ids[0], ids[1], ids[2]);
  FsaAdapterC::addInquiryFailure(device);
}

// Fills the gaps of this build from the same device's attach in the earlier tree, and leaves
// values that were read alone. It must run after setFsaInfo, which sets serialUnread and
// phyUnread; whether SMART went unread has to come from the caller, because the SMART data is
// handed to this class and not queried by it.
void FsaPhysicalDeviceAttach::keepShown(const FsaPhysicalDeviceAttach& shown, bool smartUnread) {
  if (device == nullptr || shown.device == nullptr) return;
  if (serialUnread) {
    device->serialNumber = shown.device->serialNumber;
    device->fruNumber = shown.device->fruNumber;
  }
  // Goes through setSmartInfo so that the bytes land in this object's own buffer and the drive's
  // SMART flags are derived again. Sharing the pointer would have both destructors delete it.
  if (smartUnread && shown.smartCopy != nullptr)
    setSmartInfo(reinterpret_cast<const FSA_SMART_DATA*>(shown.smartCopy));
  if (!phyUnread) return;
  sasAddress[0] = shown.sasAddress[0];
  sasAddress[1] = shown.sasAddress[1];
  // The phys are copied into new nodes, not moved, because the earlier device keeps its children.
  for (StorObjectC* child : shown.device->childList()) {
    if (std::strcmp(child->typeName(), "SASPhy") != 0) continue;
    const auto* was = static_cast<const SasPhyC*>(child);
    auto* phy = new SasPhyC();
    phy->phyID = was->phyID;
    phy->attachedDeviceType = was->attachedDeviceType;
    phy->negPhyLinkRate = was->negPhyLinkRate;
    phy->initiatorProtocols = was->initiatorProtocols;
    phy->targetProtocols = was->targetProtocols;
    phy->attachedInitiatorProtocols = was->attachedInitiatorProtocols;
    phy->attachedTargetProtocols = was->attachedTargetProtocols;
    phy->SASaddress = was->SASaddress;
    phy->attachedSASaddress = was->attachedSASaddress;
    phy->attachedPhyID = was->attachedPhyID;
    phy->progMinPhyLinkRate = was->progMinPhyLinkRate;
    phy->progMaxPhyLinkRate = was->progMaxPhyLinkRate;
    phy->hwMinPhyLinkRate = was->hwMinPhyLinkRate;
    phy->hwMaxPhyLinkRate = was->hwMaxPhyLinkRate;
    phy->phyChangeCount = was->phyChangeCount;
    phy->virtualPhy = was->virtualPhy;
    phy->pathTimeout = was->pathTimeout;
    phy->routingType = was->routingType;
    device->addChild(phy, true);
  }
}

FsaPhysicalDeviceAttach::FsaPhysicalDeviceAttach(PhysicalDeviceC* node, const FSA_STORAGE_DEVICE_INFO* record,
                                                 const FSA_SMART_DATA* smart)
    : device(node), drive(nullptr) {
  std::memset(info, 0, sizeof info);
  if (device != nullptr) {
    // The node's attachment and the drive pointer are settled before setFsaInfo runs, because
    // SMART data, the page 0x80 query and the block layout are skipped while drive is null.
    device->attach(this);
    if (device->isInstanceOf("HardDrive")) drive = static_cast<HardDriveC*>(device);
  }
  setFsaInfo(record, smart);
}

FsaPhysicalDeviceAttach::~FsaPhysicalDeviceAttach() { delete[] smartCopy; }

bool FsaPhysicalDeviceAttach::isInstanceOf(const char* n) const {
  return n != nullptr && std::strcmp(n, "FsaPhysicalDeviceAttach") == 0;
}

bool FsaPhysicalDeviceAttach::isRemovableMedia() const { return fsaAttWord(info, 40) != 0; }

// Gives a typed view of the stored bytes, not a copy: the reference lives as long as this object
// and shows new values after the next setFsaInfo.
const FSA_STORAGE_DEVICE_INFO& FsaPhysicalDeviceAttach::record() const {
  return *reinterpret_cast<const FSA_STORAGE_DEVICE_INFO*>(info);
}

// Allocates the 76-byte buffer on the first record and reuses it later; null data leaves the
// previous values in place. The error flag comes from the word that writeTo reports as
// fsaSmartErrorCount, so a count of 1 already sets it.
void FsaPhysicalDeviceAttach::setSmartInfo(const FSA_SMART_DATA* smart) {
  if (smart == nullptr || drive == nullptr) return;
  if (smartCopy == nullptr) smartCopy = new uint8_t[76];
  std::memcpy(smartCopy, smart, 76);
  drive->smart.smartSupported = true;
  drive->smart.smartEnabled = fsaAttWord(smartCopy, 0) != 0;
  drive->smart.smartError = fsaAttWord(smartCopy, 36) != 0;
}

void FsaPhysicalDeviceAttach::setFsaInfo(const FSA_STORAGE_DEVICE_INFO* source, const FSA_SMART_DATA* smart) {
  // Done before the null check, so that a call without a device record can still update the SMART
  // data.
  setSmartInfo(smart);
  if (source == nullptr || device == nullptr) return;
  std::memcpy(info, source, sizeof info);
  device->vendor = fsaAttText(info + 44, 8);
  device->model = fsaAttText(info + 52, 16);
  device->firmwareLevel = fsaAttText(info + 68, 4);
  // Usage 3 and 2 choose a state, and other values leave the state the node already has. The
  // unsupported-device check at the end may still replace it.
  const int32_t usage = static_cast<int32_t>(fsaAttWord(info, 16));
  if (usage == 3)
    device->deviceState = EnumPhysicalDeviceState(2);
  else if (usage == 2)
    device->deviceState = EnumPhysicalDeviceState(6);
  // Both halves are byte-swapped, and the word at 132 is passed first. On a little-endian host the
  // bytes 12 34 56 78 load as 0x78563412 and are passed as 0x12345678.
  device->setWwn(fsaAttSwap(fsaAttWord(info, 132)), fsaAttSwap(fsaAttWord(info, 128)));
  const unsigned long before = faux_CallFailures();
  querySerialNumber();
  // True only when a driver request failed during the query. A drive that answered without giving
  // a number leaves it false, so keepShown does not bring an old number back.
  serialUnread = faux_CallFailures() != before;

  ChannelC* channel = device->getChannel();
  if (drive != nullptr) {
    HardDriveChunk* reserved = nullptr;
    HardDriveChunk* freeSpace = nullptr;
    // Looks for the chunks of an earlier call, so that a repeated setFsaInfo updates the layout
    // instead of adding a second set. Among the type 1 chunks that hold no data, start block 0
    // marks the reserved one; another start marks the free space.
    for (StorObjectC* child : drive->childList()) {
      if (!child->isInstanceOf("HardDriveChunk") || child->isInstanceOf("HardDriveDataChunk")) continue;
      auto* chunk = static_cast<HardDriveChunk*>(child);
      if (chunk->chunkType != 1) continue;
      if (chunk->startBlock == 0)
        reserved = chunk;
      else
        freeSpace = chunk;
    }
    if (reserved == nullptr) new HardDriveChunk(drive, 0, 128, EnumChunkType(1), 0, EnumChunkState(0));
    const uint32_t blocks = fsaAttWord(info, 92), usable = fsaAttWord(info, 116);
    // The 128 reserved blocks lie before the usable ones. With 1000 blocks of which 800 are
    // usable, the free chunk starts at 928 and holds 72 blocks.
    const uint32_t start = usable + 128u;
    // A drive reporting more usable blocks than it has gets an empty free
    // chunk, not one of nearly four billion blocks.
    const uint32_t length = blocks > start ? blocks - start : 0;
    if (freeSpace != nullptr) {
      freeSpace->startBlock = start;
      freeSpace->numBlocks = length;
    } else {
      new HardDriveChunk(drive, start, length, EnumChunkType(1), 0, EnumChunkState(0));
    }
    drive->numBlocks = blocks;
    drive->blockSize = fsaAttWord(info, 96);
  }
  const uint32_t kind = fsaAttWord(info, 0);
  if (channel != nullptr) {
    storDbg("FsaPhysicalDeviceAttach::setFsaInfo(): chan=%d, id=%d", int(channel->getChannelID()),
            int(device->getDeviceID()));
    storDbg("    pDevInfoIN->deviceLocation.type == %d", int(kind));
    storDbg("    pChannel->typeName() == %s", channel->typeName());
  } else {
    storDbg("FsaPhysicalDeviceAttach::setFsaInfo(): pChannel == NULL");
    storDbg("    pDevInfoIN->deviceLocation.type == %d", int(kind));
  }
  AdapterC* controller = channel != nullptr ? channel->getAdapter() : nullptr;
  if (channel != nullptr && channel->isInstanceOf("SasChannel") && controller != nullptr) {
    storDbg("    pChannel is a SasChannel");
    uint8_t phy0[48], phy1[48];
    std::memset(phy0, 0, sizeof phy0);
    std::memset(phy1, 0, sizeof phy1);
    const unsigned long failures = faux_CallFailures();
    const FSA_STATUS status = FsaGetDiskSasPhyInfo(fsaHandleOf(controller), &record().deviceAddress, phy0, phy1);
    // Both conditions are needed: a status other than 1 without a failed driver request is the
    // controller's answer, and then there are no earlier phys to keep.
    phyUnread = status != 1 && faux_CallFailures() != failures;
    if (status == 1) {
      storDbg("    FsaGetDiskSasPhyInfo() == FSA_STS_SUCCESS");
      std::memcpy(&sasAddress[0], phy0 + 8, 8);
      std::memcpy(&sasAddress[1], phy1 + 8, 8);
      device->addChild(new SasPhyC(SasPhyC::fsaDiskPhyInfo, phy0), true);
      // The first phy gets a node on any success, the second only when its address is not zero, so
      // a drive with one address shows one phy.
      if (sasAddress[1] != 0) device->addChild(new SasPhyC(SasPhyC::fsaDiskPhyInfo, phy1), true);
    } else {
      storDbg("    FsaGetDiskSasPhyInfo() == %d (fsaStatus)", int(status));
    }
  } else {
    storDbg("    pChannel is not a SasChannel");
  }
  // Comes last so that it overrides the state chosen from the usage: usage 3 with reason 0x2 ends
  // in state 8, not 2. With reason 0x1 the reason is stored and the state stays 2.
  const uint32_t unsupported = fsaAttWord(info, 316);
  if (unsupported != 0) {
    device->unsupportedDeviceReason = unsupported;
    if (unsupported & 0x2) device->deviceState = EnumPhysicalDeviceState(8);
  }
}

void FsaPhysicalDeviceAttach::writeTo(WriterC* w) const {
  auto u = [w](const char* name, uint32_t v) { w->write(name, static_cast<unsigned long long>(v)); };
  u("fsaNumBlocks", fsaAttWord(info, 92));
  u("fsaMaxUsableBlocks", fsaAttWord(info, 112));
  u("fsaNumUsableBlocks", fsaAttWord(info, 116));
  u("fsaFailoverSpaceUsage", fsaAttWord(info, 24));
  w->write("fsaStorageDeviceUsage", static_cast<long long>(static_cast<int32_t>(fsaAttWord(info, 16))));
  u("fsaEnclosureId", enclosureId);
  u("fsaSafteSlotNum", safteSlotNum);
  u("fsaSlotNum", slotNum);
  w->write("fsaIsBlinking", fsaAttWord(info, 100) != 0);
  w->write("fsaIsCandidateSpare", fsaAttWord(info, 308) != 0);
  w->write("fsaTaskInProgress", fsaAttWord(info, 20) != 0);
  w->write("fsaSharedBus", fsaAttWord(info, 304) != 0);
  w->write("fsaAdapterManaged", fsaAttWord(info, 28) != 0);
  // Without a SMART record these four entries are left out altogether, so a reader can tell
  // "unknown" from zero.
  if (smartCopy != nullptr) {
    u("fsaSmartMRIE", fsaAttWord(smartCopy, 16));
    w->write("fsaSmartPerf", fsaAttWord(smartCopy, 28) != 0);
    u("fsaSmartErrorCount", fsaAttWord(smartCopy, 36));
    u("fsaSmartIntervalTimer", fsaAttWord(smartCopy, 40));
  }
}

// --- chunks ---

FsaChunkAttach::FsaChunkAttach(ChunkC* node, const FSA_PARTITION_INFO* record) : chunk(node) {
  // Cleared first, so that space and writeTo return zeros when no record was given.
  std::memset(info, 0, sizeof info);
  if (chunk != nullptr) chunk->attach(this);
  if (record == nullptr) return;
  std::memcpy(info, record, sizeof info);
  if (chunk == nullptr) return;
  // Type 3 gives state 1, and 2, 4, 5 and 7 give state 2. Any other type keeps the state the chunk
  // node was created with.
  switch (fsaAttWord(info, 28)) {
    case 3: chunk->chunkState = EnumChunkState(1); break;
    case 2:
    case 4:
    case 5:
    case 7: chunk->chunkState = EnumChunkState(2); break;
    default: break;
  }
}

// The partition record begins with the device space, so its leading bytes are the result. The
// caller gets a copy of its own.
FSA_STORAGE_DEVICE_SPACE FsaChunkAttach::space() const {
  FSA_STORAGE_DEVICE_SPACE out;
  std::memcpy(&out, info, sizeof out);
  return out;
}

bool FsaChunkAttach::isInstanceOf(const char* n) const { return n != nullptr && std::strcmp(n, "FsaChunkAttach") == 0; }

void FsaChunkAttach::writeTo(WriterC* w) const {
  auto s = [w, this](const char* name, size_t at) {
    w->write(name, static_cast<long long>(static_cast<int32_t>(fsaAttWord(info, at))));
  };
  auto u = [w, this](const char* name, size_t at) {
    w->write(name, static_cast<unsigned long long>(fsaAttWord(info, at)));
  };
  s("fsaPartitionType", 28);
  s("fsaPrimaryType", 32);
  u("fsaPrimaryUID", 40);
  s("fsaSecondaryType", 48);
  u("fsaSecondaryUID", 56);
  s("fsaReadOnly", 64);
  s("fsaMirrorSlaveSpace", 68);
}

// --- enclosures ---

namespace {

// The known raw values are single bits. Zero or a combination such as 3 matches no case and gives
// 128.
int32_t fsaAttSafteStatus(uint8_t raw) {
  switch (raw) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 128;
  }
}

// A table is needed because the results follow no formula: raw 8 gives 17, 16 gives 33 and 32
// gives 32.
int32_t fsaAttSupplyStatus(uint8_t raw) {
  switch (raw) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 16;
    case 8: return 17;
    case 16: return 33;
    case 32: return 32;
    default: return 128;
  }
}

// One SES page through the controller's pass-through; empty on failure.
std::vector<uint8_t> fsaAttSesPage(void* handle, const FSA_STORAGE_DEVICE& address, uint8_t page, uint16_t size) {
  SCSICommand command;
  command.initReadSES(page, size);
  // The buffer keeps the requested size however much arrives, with zeros behind the data, so
  // callers must take the true end from the page's own length field.
  std::vector<uint8_t> data(size, 0);
  unsigned char sense[32] = {};
  unsigned moved = 0, senseLength = sizeof sense, srb = 0;
  if (handle == nullptr ||
      FsaSendScsiCommand(handle, &address, command.getScsiCmdSize(), command.getScsiCmd().ptr, &moved, data.data(),
                         size, FSA_SCSI_DATA_IN, 1, &senseLength, sense, sizeof sense, &srb) != 1 ||
      (srb & 0x3F) != 1)
    return {};
  return data;
}

// The zero-terminated text at a record byte (within the record), cut at its
// end in place so that a text running into it sees the cut.
std::string fsaAttRecordText(std::vector<uint8_t>& page, size_t at, size_t end) {
  if (at >= end) return std::string();
  std::vector<char> text(page.begin() + long(at), page.begin() + long(end));
  text.push_back('\0');
  RemoveEndWS(text.data());
  const size_t length = std::strlen(text.data());
  // The zero goes into the page itself: a text of length 3 at byte 63 puts it at byte 66. A text
  // that fills its range up to end gets none, as the write would fall outside the record.
  if (at + length < end) page[at + length] = 0;
  return std::string(text.data());
}

}  // namespace

FsaEnclosureAttach::FsaEnclosureAttach(SafteEnclosureC* node, const FSA_STORAGE_DEVICE_INFO* record,
                                       FsaEnclosureInfo* info)
    : FsaPhysicalDeviceAttach(node, record, nullptr), enclosure(node), safte(info) {
  if (safte == nullptr || node == nullptr) return;
  enclosureId = safte->index;
  // From here on the block belongs to this attach, whose destructor deletes it.
  safte->owned = true;
  const uint8_t* c = safte->config;
  const uint8_t* s = safte->status;
  node->speakerPresent = fsaAttWord(c, 24) != 0;
  node->doorLockPresent = fsaAttWord(c, 16) != 0;
  node->speakerStatus = fsaAttWord(s, 8) != 0 ? 1 : 0;
  node->doorLockStatus = s[60] == 1 ? 0 : s[60] == 2 ? 1 : 128;
  node->tempOutOfRange = fsaAttWord(s, 12) != 0;
  // The cap of 16 keeps the loops inside their tables whatever count is reported: 16 fan bytes end
  // at 43, right before the supplies at 44, and those end at 59, right before the door lock at 60.
  const auto count = [c](size_t at) { return std::min<uint32_t>(fsaAttWord(c, at), 16); };
  for (uint32_t i = 0; i < count(4); ++i)
    new SafteFanC(node, SafteFanC::STATUS(fsaAttSafteStatus(s[28 + i])), EnclosureItemC::AUTO_NUMBER);
  const uint32_t outOfRange = fsaAttWord(s, 24);
  for (uint32_t i = 0; i < count(20); ++i) {
    int16_t temperature;
    std::memcpy(&temperature, s + 76 + 2 * i, 2);
    // Bit i of the mask belongs to sensor i, so a mask of 0x5 flags sensors 0 and 2.
    new SafteTempSensorC(node, temperature, ((outOfRange >> i) & 1) != 0, EnclosureItemC::AUTO_NUMBER);
  }
  for (uint32_t i = 0; i < count(8); ++i)
    new SaftePowerSupplyC(node, SaftePowerSupplyC::STATUS(fsaAttSupplyStatus(s[44 + i])), EnclosureItemC::AUTO_NUMBER);
  // The slot data comes from two tables with different strides: slot 2 uses the status bytes 125
  // and 279.
  for (uint32_t i = 0; i < count(12); ++i)
    new SafteSlotC(node, s[109 + 8 * i], s[271 + 4 * i], EnclosureItemC::AUTO_NUMBER);
}

// Takes just the index from ses2 and does not keep the pointer, so nothing is deleted for it
// later.
FsaEnclosureAttach::FsaEnclosureAttach(Ses2EnclosureC* node, const FSA_STORAGE_DEVICE_INFO* record,
                                       FsaSes2EnumInfo* ses2)
    : FsaPhysicalDeviceAttach(node, record, nullptr), enclosure(node) {
  if (ses2 != nullptr) enclosureId = ses2->index;
}

FsaEnclosureAttach::~FsaEnclosureAttach() { delete safte; }

// Also answers to the base name, so that a search for a device attach finds enclosures too.
bool FsaEnclosureAttach::isInstanceOf(const char* n) const {
  return n != nullptr && (std::strcmp(n, "FsaEnclosureAttach") == 0 || FsaPhysicalDeviceAttach::isInstanceOf(n));
}

// Adds FRU data to QZR enclosures whose model starts with TRQ620. Page 1 names the element types
// and their counts, page 7 holds the texts, and the two are walked side by side. If either page
// cannot be read, the enclosure stays unchanged.
void FsaEnclosureAttach::initQZR_TRQ() {
  if (enclosure == nullptr || enclosure->vendor.compare(0, 3, "QZR") != 0 ||
      enclosure->model.compare(0, 6, "TRQ620") != 0 || enclosure->getApiMethod("scsiPassThru") == nullptr)
    return;
  ChannelC* channel = enclosure->getChannel();
  AdapterC* controller = channel != nullptr ? channel->getAdapter() : nullptr;
  void* handle = controller != nullptr ? fsaHandleOf(controller) : nullptr;
  std::vector<uint8_t> config = fsaAttSesPage(handle, record().deviceAddress, 1, 512);
  if (config.empty()) return;
  std::vector<uint8_t> elements = fsaAttSesPage(handle, record().deviceAddress, 7, 2048);
  if (elements.empty()) return;
  // Both walks stay within the pages read, whatever lengths they report.
  const size_t configEnd = std::min<size_t>(config.size(), 4 + (size_t(config[2]) << 8 | config[3]));
  const size_t elementsEnd = std::min<size_t>(elements.size(), 4 + (size_t(elements[2]) << 8 | elements[3]));
  const unsigned types = config.size() > 10 ? config[10] : 0;
  size_t h = 48, d = 8;
  for (unsigned t = 0; t < types && h + 4 <= configEnd && d + 4 <= elementsEnd; ++t) {
    const uint8_t type = config[h];
    const unsigned possible = config[h + 1];
    for (unsigned j = 0; j < possible; ++j) {
      const size_t at = d + 68 * size_t(j);
      // A 68-byte record that would cross the end stops this type, because the text reads below
      // rely on the whole record being there.
      if (at + 68 > elementsEnd) break;
      // The type text at byte 63 is read first, so its cut is already in the page when an
      // unterminated text before it runs that far. The other texts may run to the record's end,
      // which makes the order of these reads matter.
      const std::string fruType = fsaAttRecordText(elements, at + 63, at + 68);
      if (fruType.empty()) continue;
      auto* fru = new EnclosureFru;
      fru->fruType = fruType;
      fru->partNum = fsaAttRecordText(elements, at + 7, at + 68);
      fru->serialNum = fsaAttRecordText(elements, at + 23, at + 68);
      fru->vendor = fsaAttRecordText(elements, at + 39, at + 68);
      fru->dateOfMfr = fsaAttRecordText(elements, at + 51, at + 68);
      // The index j counts skipped records too, so the FRU lands on the item with the same
      // position. An item is created only when the enclosure has none there yet.
      EnclosureItemC* item = enclosure->getItem(type, j);
      if (item == nullptr) item = new EnclosureItemC(enclosure, EnclosureItemC::ITEM_TYPE(type), j);
      item->setFru(fru);
    }
    d += (size_t(elements[d + 2]) << 8) + elements[d + 3] + 4;
    h += (size_t(config[h + 2]) << 8) + config[h + 3] + 4;
  }
}
