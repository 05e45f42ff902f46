#include "FsaBuild.h"

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AnswerGate.h"
#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaBindHelpers.h"
#include "FsaLock.h"
#include "FsaLogicalDrive.h"
#include "FsaOperationSets.h"
#include "FsaSes2EnclosureC.h"
#include "RivlibC.h"
#include "fsa/channel.h"
#include "fsa/ct_cache.h"
#include "fsa/ct_failover.h"
#include "fsa/queries.h"
#include "fsa/storage.h"
#include "hwio/hwio.h"

namespace {

// The enumerated adapters.
using FsaEnumRecords = std::vector<_tagFSA_ADAPTER_ENUM_INFO>;

// The channel record's words as the build reads them (84 bytes).
uint32_t fsaBuildWord(const void* record, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

uint64_t fsaBuildWord64(const void* record, size_t offset) {
  uint64_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 8);
  return v;
}

FSA_STATUS fsaCountAdapterCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO*, void* context) {
  if (status == 1 && context != nullptr) ++*static_cast<unsigned long*>(context);
  return FSA_STATUS(1);
}

int32_t fsaBandedSpeed(uint32_t rate, int32_t base) {
  if (rate < 300) return base;
  if (rate < 600) return base + 1;
  return base + 2;
}

// The logical drives of the container records, in record order.
void fsaBuildLogicalDrives(FsaAdapterC* controller, std::vector<FsaLogicalDriveC*>& drives) {
  const std::vector<FsaLogicalDriveInfo*> records = controller->containerRecords();
  for (FsaLogicalDriveInfo* record : records) {
    const uint32_t number = record->word(0);
    if (number > 23) continue;
    const uint32_t type = record->word(28);
    if (type == 16) {
      FsaLogicalDriveInfo* source = controller->getLogicalInfoByContainerNum(record->word(128));
      FsaLogicalDriveInfo* target = controller->getLogicalInfoByContainerNum(record->word(116));
      FsaLogicalDriveInfo* named = controller->getLogicalInfoByContainerNum(record->word(104));
      FsaLogicalDriveC* first = nullptr;
      FsaLogicalDriveC* second = nullptr;
      if (source != nullptr) {
        if (named != nullptr && named != source) {
          auto* to = reinterpret_cast<uint8_t*>(const_cast<FSA_CONTAINER_INFO_EXTND*>(&source->info()));
          const auto* from = reinterpret_cast<const uint8_t*>(&named->info());
          std::memcpy(to + 4, from + 4, 4);
          std::memcpy(to + 40, from + 40, 4);
          std::memcpy(to + 420, from + 420, 51);
          to[56] = from[56];
          std::memcpy(to + 76, from + 76, 4);
        }
        first = new FsaLogicalDriveC(source, controller, nullptr, number, getRaidLevelFromFsa(&source->info()),
                                     fsaBuildWord64(&source->info(), 68) / 512, 0, EnumLogicalDeviceState(2), false);
        const int32_t s = first->state;
        if (s == 2)
          first->state = EnumLogicalDeviceState(4);
        else if (s == 3)
          first->state = EnumLogicalDeviceState(6);
        else if (s == 8)
          first->state = EnumLogicalDeviceState(9);
      }
      if (target != nullptr) {
        second =
            new FsaLogicalDriveC(target, controller, nullptr, record->word(116), getRaidLevelFromFsa(&target->info()),
                                 fsaBuildWord64(&target->info(), 68) / 512, 0, EnumLogicalDeviceState(2), false);
        const int32_t s = second->state;
        if (s == 2)
          second->state = EnumLogicalDeviceState(5);
        else if (s == 8)
          second->state = EnumLogicalDeviceState(10);
        else if (s == 3)
          second->state = EnumLogicalDeviceState(7);
        second->morphPartner = first;
        second->morphType = 1;
        drives.push_back(second);
      }
      if (first != nullptr) {
        first->morphPartner = second;
        first->morphType = 2;
        drives.push_back(first);
      }
      continue;
    }
    EnumRaidLevel level;
    if (type == 5 || type == 6) {
      FsaLogicalDriveInfo* base = controller->getLogicalInfoByContainerNum(record->word(496));
      level = base != nullptr ? getRaidLevelFromFsa(&base->info()) : EnumRaidLevel(0x7FFFFFFF);
    } else {
      level = getRaidLevelFromFsa(&record->info());
    }
    drives.push_back(new FsaLogicalDriveC(record, controller, nullptr, number, level,
                                          fsaBuildWord64(&record->info(), 68) / 512, 0, EnumLogicalDeviceState(2),
                                          false));
  }
}

// The channel node of a bus: an enumerated one, or one made for it once.
ChannelC* fsaChannelForBus(FsaAdapterC* controller, uint32_t bus) {
  for (StorObjectC* child : controller->childList())
    if (child->isInstanceOf("Channel") && static_cast<ChannelC*>(child)->getChannelID() == bus)
      return static_cast<ChannelC*>(child);
  return new ChannelC(controller, bus, EnumSpeed(0x7FFFFFFF), false, false);
}

DeviceInterfaceC* fsaDeviceInterface(const ChannelC* channel, const FSA_STORAGE_DEVICE_INFO& d) {
  const int32_t speed = static_cast<int32_t>(channel->speed);
  const uint32_t r = d.transferSpeed;
  const unsigned long target = d.deviceAddress.scsi.target, lun = d.deviceAddress.scsi.lun;
  const unsigned long type = d.deviceType;
  if (speed < 100) {
    const int s = r <= 9 ? 1 : r <= 19 ? 2 : r <= 39 ? 3 : r <= 79 ? 4 : r <= 159 ? 5 : r < 320 ? 6 : 7;
    return new ScsiDeviceInterfaceC(EnumSpeed(s), target, lun, type, EnumChannelType(0));
  }
  if (speed < 200) {
    const int s = r <= 65 ? 100 : r <= 99 ? 101 : r < 133 ? 102 : 103;
    return new ScsiDeviceInterfaceC(EnumSpeed(s), target, lun, type, EnumChannelType(0));
  }
  if (speed < 300) return new FibreDeviceInterfaceC(EnumSpeed(r <= 199 ? 200 : r <= 399 ? 201 : r < 1000 ? 202 : 203));
  const int band = r <= 299 ? 0 : r < 600 ? 1 : 2;
  if (speed < 400 || d.deviceAddress.kind == 2)
    return new SataDeviceInterfaceC(EnumSpeed(300 + band), target, lun, type);
  return new SasDeviceInterfaceC(EnumSpeed(400 + band), target, lun, type);
}

// One node per device the controller reports, with its attachment.
// The enclosure manager's enclosures: SES-2 ones by address, SAF-TE ones
// with their configuration and status records.
struct FsaEnclosureLists {
  std::vector<FsaSes2EnumInfo> ses2;
  std::vector<std::unique_ptr<FsaEnclosureInfo>> safte;
  ~FsaEnclosureLists() {
    // Records an attachment took belong to it.
    for (std::unique_ptr<FsaEnclosureInfo>& r : safte)
      if (r && r->owned) (void)r.release();
  }
};

void fsaBuildEnclosures(void* handle, FsaEnclosureLists& lists) {
  auto request = std::make_unique<FSA_ENCLOSURE_MGT>();
  std::memset(request.get(), 0, sizeof *request);
  request->command = 1;
  if (FsaEnclosureMgt(handle, request.get()) != 1) return;
  uint32_t count = fsaBuildWord(request->inlineData, 0);
  std::unique_ptr<FsaEnclosureInfo> spare;
  for (uint32_t e = 0; e < count && e < 256; ++e) {
    std::memset(request.get(), 0, sizeof *request);
    request->command = 7;
    request->parameters[0] = e;
    if (FsaEnclosureMgt(handle, request.get()) == 1 && request->parameters[3] == 80) {
      FsaSes2EnumInfo info;
      info.bus = request->parameters[0];
      info.target = request->parameters[1];
      info.lun = request->parameters[2];
      info.index = e;
      lists.ses2.push_back(info);
      continue;
    }
    if (!spare) spare = std::make_unique<FsaEnclosureInfo>();
    spare->index = e;
    std::memset(request.get(), 0, sizeof *request);
    request->command = 2;
    request->subCommand = 576;
    request->parameters[0] = e;
    if (FsaEnclosureMgt(handle, request.get()) != 1) continue;
    std::memcpy(spare->config, request->inlineData, sizeof spare->config);
    std::memset(request.get(), 0, sizeof *request);
    request->command = 2;
    request->subCommand = 640;
    request->parameters[0] = e;
    if (FsaEnclosureMgt(handle, request.get()) != 1) continue;
    std::memcpy(spare->status, request->inlineData, sizeof spare->status);
    lists.safte.push_back(std::move(spare));
  }
}

// SAF-TE slots: each drive in a slot learns its enclosure and slot number.
void fsaBuildSafteSlots(FsaAdapterC* controller, const FsaEnclosureLists& lists) {
  for (const std::unique_ptr<FsaEnclosureInfo>& r : lists.safte) {
    const uint32_t bus = r->config[32];
    const uint32_t slots = std::min<uint32_t>(fsaBuildWord(r->config, 12), 16);
    for (uint32_t s = 0; s < slots; ++s) {
      Addr addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF, 0x7FFFFFFF, bus,
                r->status[109 + 8 * s]);
      StorObjectC* node = controller->getChild(addr, true);
      auto* attach = node != nullptr ? dynamic_cast<FsaPhysicalDeviceAttach*>(node->getAttachment()) : nullptr;
      if (attach == nullptr) continue;
      attach->enclosureId = r->index;
      attach->safteSlotNum = s;
      attach->slotNum = s;
    }
  }
}

// The physical devices below a node, at every depth.
void fsaBuildCollectDevices(StorObjectC* node, std::vector<PhysicalDeviceC*>& out) {
  for (StorObjectC* child : node->childList()) {
    if (child->isInstanceOf("PhysicalDevice")) out.push_back(static_cast<PhysicalDeviceC*>(child));
    fsaBuildCollectDevices(child, out);
  }
}

FsaPhysicalDeviceAttach* fsaBuildDeviceAttach(PhysicalDeviceC* device) {
  SerializableC* a = device->getAttachment();
  return a != nullptr && a->isInstanceOf("FsaPhysicalDeviceAttach") ? static_cast<FsaPhysicalDeviceAttach*>(a)
                                                                    : nullptr;
}

// SES-2 slots: drives are linked to the slot elements by SAS address when
// the enclosure reports phys, otherwise by position.
void fsaBuildSes2Slots(FsaAdapterC* controller, const FsaEnclosureLists& lists) {
  for (const FsaSes2EnumInfo& r : lists.ses2) {
    Ses2EnclosureC* enclosure = r.node;
    if (enclosure == nullptr) continue;
    std::vector<PhysicalDeviceC*> devices;
    fsaBuildCollectDevices(controller, devices);
    if (devices.empty()) continue;
    unsigned long counter = 0;
    for (StorObjectC* child : enclosure->childList()) {
      if (!child->isInstanceOf("SESElement")) continue;
      auto* element = static_cast<Ses2ElementC*>(child);
      const unsigned type = element->type != nullptr ? element->type->elementType() : 0;
      if (type != 1 && type != 23) continue;
      const Ses2ElementInfoC* info = element->element;
      if (info != nullptr && info->hasAdditional() && info->NumPhy() >= 1) {
        uint64_t a = 0, b = 0;
        if (const unsigned char* p0 = info->Phy0()) std::memcpy(&a, p0 + 12, 8);
        if (info->NumPhy() >= 2)
          if (const unsigned char* p1 = info->Phy1()) std::memcpy(&b, p1 + 12, 8);
        if (a == 0 && b == 0) continue;
        for (PhysicalDeviceC* device : devices) {
          FsaPhysicalDeviceAttach* attach = fsaBuildDeviceAttach(device);
          if (attach == nullptr) continue;
          const bool match = (a != 0 && (attach->sasAddress[0] == a || attach->sasAddress[1] == a)) ||
                             (b != 0 && (attach->sasAddress[0] == b || attach->sasAddress[1] == b));
          if (!match) continue;
          attach->enclosureId = r.index;
          attach->sesElement = element;
          element->device = device;
          // The record's slot number, not the enclosure id that precedes it:
          // taking that byte would put every drive of enclosure 0 in slot 0.
          if (attach->record().probeVersion > 3) attach->slotNum = attach->record().slotNumber;
        }
        ++counter;
        continue;
      }
      FsaPhysicalDeviceAttach* own = fsaBuildDeviceAttach(enclosure);
      // An enclosure without slots gives no positions to match.
      if (own == nullptr || enclosure->numSlots == 0) {
        ++counter;
        continue;
      }
      const uint32_t bus = own->record().deviceAddress.scsi.bus, target = own->record().deviceAddress.scsi.target;
      unsigned long offset = 0;
      ChannelC* channel = enclosure->getChannel();
      if (channel != nullptr) {
        std::vector<EnclosureC*> siblings;
        for (StorObjectC* c : channel->childList())
          if (c->isInstanceOf("Enclosure")) siblings.push_back(static_cast<EnclosureC*>(c));
        if (siblings.size() > 1)
          for (EnclosureC* e : siblings) {
            if (e->getDeviceID() == target) break;
            offset += e->numSlots;
          }
      }
      const unsigned long position = counter % enclosure->numSlots + offset;
      for (PhysicalDeviceC* device : devices) {
        FsaPhysicalDeviceAttach* attach = fsaBuildDeviceAttach(device);
        if (attach == nullptr || attach->record().deviceAddress.scsi.bus != bus ||
            attach->record().deviceAddress.scsi.target != position)
          continue;
        attach->enclosureId = r.index;
        element->device = device;
        attach->sesElement = element;
        attach->slotNum = static_cast<uint32_t>(counter);
      }
      ++counter;
    }
  }
}

// The node of the same kind at a device's address in the controller's tree
// last shown, or null.
PhysicalDeviceC* fsaShownDevice(FsaAdapterC* controller, const FSA_STORAGE_DEVICE_INFO& record, PhysicalDeviceC* node) {
  auto* shown = const_cast<FsaAdapterC*>(controller->shownBefore);
  if (shown == nullptr) return nullptr;
  Addr addr(static_cast<uint32_t>(shown->getControllerID()), 0x7FFFFFFF, 0x7FFFFFFF, record.deviceAddress.scsi.bus,
            record.deviceAddress.scsi.target);
  StorObjectC* found = shown->getChild(addr, true);
  if (found == nullptr || std::strcmp(found->typeName(), node->typeName()) != 0) return nullptr;
  return static_cast<PhysicalDeviceC*>(found);
}

void fsaBuildDevices(FsaAdapterC* controller, FsaEnclosureLists& enclosures) {
  void* handle = controller->getFsaHandle();
  auto record = std::make_unique<FSA_STORAGE_DEVICE_INFO>();
  FSA_STORAGE_DEVICE previous{};
  const FSA_STORAGE_DEVICE* after = nullptr;
  for (;;) {
    std::memset(record.get(), 0, sizeof *record);
    if (FsaGetStorageDeviceInfo(handle, 1, after, record.get()) != 1) break;
    // A controller that names the same device again would walk forever.
    if (after != nullptr && std::memcmp(&previous, &record->deviceAddress, sizeof previous) == 0) break;
    previous = record->deviceAddress;
    after = &previous;
    ChannelC* channel = fsaChannelForBus(controller, record->deviceAddress.scsi.bus);
    DeviceInterfaceC* interface = fsaDeviceInterface(channel, *record);
    PhysicalDeviceC* node = nullptr;
    SafteEnclosureC* enclosure = nullptr;
    FsaEnclosureAttach* enclosureAttach = nullptr;
    bool sesAttached = false;
    std::unique_ptr<FSA_SMART_DATA> smart;
    // A driver request about this device alone that got no answer costs
    // only what it gives: the device is shown, with what its node in the
    // last tree had, or without it when it was never read.
    const unsigned long deviceBefore = faux_CallFailures();
    bool smartUnread = false;
    switch (record->deviceType) {
      case 0: {
        auto* drive = new HardDriveC(channel, interface, record->numBlocks, nullptr, "", "", "", EnumSpareType(0), "",
                                     "", EnumPhysicalDeviceState(0), EnumClusterState(0));
        switch (record->writeCacheState) {
          case 1:
            drive->cacheMode = 2;
            drive->cacheSupported = false;
            break;
          case 2:
            drive->cacheMode = 3;
            drive->cacheSupported = false;
            break;
          case 3:
            drive->cacheMode = 0;
            drive->cacheSupported = true;
            break;
          case 4:
            drive->cacheMode = 1;
            drive->cacheSupported = true;
            break;
          default:
            drive->cacheMode = 4;
            drive->cacheSupported = false;
            break;
        }
        fsaRegisterHardDriveOperations(drive);
        smart = std::make_unique<FSA_SMART_DATA>();
        std::memset(smart.get(), 0, sizeof *smart);
        const unsigned long failures = faux_CallFailures();
        if (FsaGetSmartDeviceInfo(handle, 0, &record->deviceAddress, smart.get()) != 1) {
          smart.reset();
          smartUnread = faux_CallFailures() != failures;
        }
        node = drive;
        break;
      }
      case 1:
        node = new TapeDriveC(channel, interface, "", "", "", "", "", EnumPhysicalDeviceState(3), EnumClusterState(0));
        break;
      case 5:
        node = new CDROMDriveC(channel, interface, "", "", "", "", "", EnumPhysicalDeviceState(3), EnumClusterState(0));
        break;
      case 3: {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(&record->deviceAddress) + 4;
        for (std::unique_ptr<FsaEnclosureInfo>& r : enclosures.safte) {
          if (r->owned || r->config[32] != at[0] || r->config[33] != at[1] || r->config[34] != at[2]) continue;
          enclosure = new SafteEnclosureC(channel, interface, "", "", "", "", "");
          enclosureAttach = new FsaEnclosureAttach(enclosure, record.get(), r.get());
          new FsaSetEnclosureAlarmState(enclosure);
          new FsaIdentifyDevice(enclosure);
          node = enclosure;
          break;
        }
        break;
      }
      case 13: {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(&record->deviceAddress) + 4;
        for (FsaSes2EnumInfo& r : enclosures.ses2) {
          if (r.node != nullptr || r.bus != at[0] || r.target != at[1] || r.lun != at[2]) continue;
          auto* ses = new FsaSes2EnclosureC(channel, interface, r.index, "", "", "", "", "");
          r.node = ses;
          sesAttached = true;
          new FsaEnclosureAttach(ses, record.get(), &r);
          new FsaSetEnclosureAlarmState(ses);
          new FsaIdentifyDevice(ses);
          node = ses;
          break;
        }
        break;
      }
      default: break;
    }
    if (node == nullptr)
      node = new PhysicalDeviceC(channel, interface, EnumPhysicalDeviceType(10), "", "", "", "", "",
                                 EnumPhysicalDeviceState(3), EnumClusterState(0));
    new FsaScsiPassThru(node);
    if (enclosure == nullptr && !sesAttached) new FsaPhysicalDeviceAttach(node, record.get(), smart.get());
    const unsigned long beforeItems = faux_CallFailures();
    if (enclosureAttach != nullptr) enclosureAttach->initQZR_TRQ();
    const bool itemsUnread = faux_CallFailures() != beforeItems;
    const unsigned long own = faux_CallFailures() - deviceBefore;
    if (own == 0) continue;
    PhysicalDeviceC* shown = fsaShownDevice(controller, *record, node);
    // Enclosure items have no copy here to keep: an enclosure shown before
    // keeps the controller's last tree for this build instead.
    if (itemsUnread && shown != nullptr) continue;
    FsaPhysicalDeviceAttach* attach = fsaBuildDeviceAttach(node);
    FsaPhysicalDeviceAttach* was = shown != nullptr ? fsaBuildDeviceAttach(shown) : nullptr;
    if (attach != nullptr && was != nullptr) attach->keepShown(*was, smartUnread);
    controller->deviceQueryFailures += own;
  }
}

// Global spares: found drives are marked, missing ones get placeholders.
void fsaBuildGlobalSpares(FsaAdapterC* controller, ApiParameterWriter& writer) {
  const int slots = controller->getFeatures().getValue("maxGlobalSpares");
  FsaStorageDeviceArrayGrabber spares(static_cast<uint32_t>(slots > 0 ? slots : 0));
  uint32_t count = spares.count;
  const FSA_STATUS status =
      FsaFailoverSpace(controller->getFsaHandle(), nullptr, FSA_FAILOVER_FUNCTION(5), &count, spares.devices);
  if (status != 1) {
    writer.writeApiError("FsaFailoverSpace(x,x,FSA_FF_GET_GLOBAL_SPARE,x,x)", static_cast<long>(status));
    return;
  }
  for (uint32_t i = 0; i < count && i < spares.count; ++i) {
    const FSA_STORAGE_DEVICE& d = spares.devices[i];
    HardDriveC* drive = getHardDriveFromFsa(controller, &d);
    if (drive != nullptr) {
      if (drive->deviceState != 2) drive->deviceState = EnumPhysicalDeviceState(4);
    } else {
      Addr addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF, 0x7FFFFFFF, d.scsi.bus,
                d.scsi.target);
      drive = addDeadHardDrive(controller, addr);
    }
    drive->spareType = EnumSpareType(1);
  }
}

// Dedicated spares of each logical drive.
void fsaBuildDedicatedSpares(FsaAdapterC* controller, const std::vector<FsaLogicalDriveC*>& drives,
                             ApiParameterWriter& writer) {
  const int slots = controller->getFeatures().getValue("maxGlobalSpares");
  FsaStorageDeviceArrayGrabber spares(static_cast<uint32_t>(slots > 0 ? slots : 0));
  for (FsaLogicalDriveC* ld : drives) {
    uint32_t count = spares.count;
    const FsaLogicalDriveInfo* record = ld->getRecord();
    tag_FSA_CONTAINER container = record->info().container;
    if (record->word(100) == 3) {
      container.internalId = record->word(104);
      container.uniqueId = record->word(108);
      container.adapterSerialNumber = record->word(112);
    }
    const FSA_STATUS status =
        FsaFailoverSpace(controller->getFsaHandle(), &container, FSA_FAILOVER_FUNCTION(2), &count, spares.devices);
    if (status != 1) {
      writer.writeApiError("FsaFailoverSpace(x,x,FSA_FF_GETFAILOVER,x,x)", static_cast<long>(status));
      continue;
    }
    for (uint32_t i = 0; i < count && i < spares.count; ++i)
      if (HardDriveC* drive = getHardDriveFromFsa(controller, &spares.devices[i])) drive->addAssignment(ld);
  }
}

}  // namespace

EnumSpeed fsaChannelSpeed(uint32_t type, uint32_t rate) {
  switch (type) {
    case 2:
    case 3: return EnumSpeed(2);
    case 4:
    case 5: return EnumSpeed(3);
    case 6: return EnumSpeed(4);
    case 7: return EnumSpeed(5);
    case 8: return EnumSpeed(200);
    case 9: return EnumSpeed(6);
    case 10: return EnumSpeed(7);
    case 11: return EnumSpeed(fsaBandedSpeed(rate, 300));
    case 12: return EnumSpeed(fsaBandedSpeed(rate, 400));
    case 13: return EnumSpeed(fsaBandedSpeed(rate, 500));
    default: return EnumSpeed(1);
  }
}

namespace {

// A controller too slow to be read within a build's wait is read aside, on a
// thread of its own, for as long as its requests take; the build that finds
// that read done shows what it read. Meanwhile the controller keeps the tree
// last shown, or is not shown yet.
struct FsaLateRead {
  _tagFSA_ADAPTER_ENUM_INFO record;
  std::string name;
  pthread_t thread{};
  std::atomic<bool> done{false};
  // A system of the read's own, in no root: the controller opens its own
  // handles rather than take over those of the tree shown.
  SystemC* system = nullptr;
  FsaAdapterC* controller = nullptr;  // null: the read failed
};

// Under the binding's lock. Made by the first build and freed by the
// library's end (fsaEndLateReads), so that an unloaded library leaves
// nothing on the heap.
std::vector<FsaLateRead*>* fsaLateReadTable = nullptr;
std::vector<FsaLateRead*>& fsaLateReads() {
  if (fsaLateReadTable == nullptr) fsaLateReadTable = new std::vector<FsaLateRead*>;
  return *fsaLateReadTable;
}
std::atomic<bool> fsaLateReadsStop{false};

// Whether the controller answers at all, asked without the binding's lock:
// one that answers no request (dead, not slow) is not read aside, where its
// driver's time-outs would hold up the opening of its handle under the lock.
bool fsaAnswers(const std::string& name) {
  char path[40];
  faux_mbFullAdapterName(name.c_str(), path, sizeof path);
  const int fd = hwio::open(path, O_RDWR, 0);
  if (fd < 0) return false;
  bool answered = false;
  try {
    _tagFSA_ADAPTER_ENUM_INFO info;
    answered = faux_FillAdapterInfoStruct(fd, name.c_str(), &info) != 0;
  } catch (FSA_STATUS) {
  }
  hwio::close(fd);
  return answered;
}

void* fsaReadAside(void* arg) {
  auto* r = static_cast<FsaLateRead*>(arg);
  if (!fsaAnswers(r->name)) {
    r->done = true;
    return nullptr;
  }
  std::recursive_mutex& library = fsaBindMutex();
  std::lock_guard<std::recursive_mutex> hold(library);
  {
    rivgate::Aside aside(library, fsaLateReadsStop, r->name.c_str());
    SystemC* system = nullptr;
    FsaAdapterC* controller = nullptr;
    // Entries go on while the read waits for its answers: a read that a
    // change overlapped may hold part of the controller as it was before and
    // part as it is after, and is made again.
    for (;;) {
      const unsigned changes = fsaChanges();
      system = new SystemC(nullptr);
      controller = nullptr;
      const unsigned long before = faux_CallFailures();
      try {
        controller = new FsaAdapterC(&r->record, system, 0, EnumControllerStatus(0), "", "", "", 0, false);
        ApiParameterWriter writer;
        if (controller->controllerStatus == 0)
          if (ApiBuildConfig* build = dynamic_cast<ApiBuildConfig*>(controller->getApiMethod("buildConfig")))
            build->buildConfig(writer);
        if (controller->controllerStatus != 0 || faux_CallFailures() - before != controller->deviceQueryFailures)
          controller = nullptr;
      } catch (...) {
        controller = nullptr;
      }
      if (controller == nullptr) {
        delete system;
        system = nullptr;
        break;
      }
      if (fsaChanges() == changes || fsaLateReadsStop) break;
      delete system;
      system = nullptr;
      controller = nullptr;
    }
    r->system = system;
    r->controller = controller;
  }
  r->done = true;
  return nullptr;
}

void fsaEndLateRead(FsaLateRead* r) {
  pthread_join(r->thread, nullptr);
  delete r->system;
  delete r;
}

}  // namespace

void fsaEndLateReads() {
  std::vector<FsaLateRead*> reads;
  {
    std::lock_guard<std::recursive_mutex> hold(fsaBindMutex());
    if (fsaLateReadTable != nullptr) {
      reads.swap(*fsaLateReadTable);
      delete fsaLateReadTable;
      fsaLateReadTable = nullptr;
    }
    fsaLateReadsStop = true;
  }
  // A read waiting for its controller's answer is woken by its line's close;
  // the request itself is left with the driver. With none, the lines stay:
  // they know which controller has a request left with its driver, and ask
  // that one nothing while the handles close.
  if (!reads.empty()) rivgate::Reset();
  for (FsaLateRead* r : reads) fsaEndLateRead(r);
  fsaLateReadsStop = false;
}

FSA_STATUS FsaBuildConfig::fsaEnumAdapterCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* info,
                                                  void* context) {
  if (status != 1 || info == nullptr || context == nullptr) return FSA_STATUS(1);
  _tagFSA_ADAPTER_ENUM_INFO record = *info;
  std::string name;
  WCharToString(name, info->adapterName, 16);
  auto* records = static_cast<FsaEnumRecords*>(context);
  // A controller being read aside is not opened meanwhile: its line is the
  // read's.
  for (FsaLateRead* r : fsaLateReads())
    if (r->name == name && !r->done) {
      records->push_back(record);
      return FSA_STATUS(1);
    }
  void* handle = nullptr;
  void* second = nullptr;
  if (FsaOpenAdapter2A(name.c_str(), nullptr, 10467, FSA_ACC_READ_ONLY, 1, fsaPasswordCallback, nullptr, &handle,
                       &second) == 1) {
    auto general = std::make_unique<FSA_GENERAL_INFO2>();
    std::memset(general.get(), 0, sizeof *general);
    if (FsaGetGeneralInformation2Ex(handle, 0, general.get()) == 1) {
      record.serialNumber = general->serialNumber;
      record.serialNumber2 = general->serialNumber2;
    }
    FsaCloseAdapter(handle);
  }
  records->push_back(record);
  return FSA_STATUS(1);
}

int FsaBuildConfig::buildConfig(ApiParameterWriter& writer) { return buildRealConfig(writer); }

int FsaBuildConfig::buildRealConfig(ApiParameterWriter& writer) {
  auto* root = static_cast<RivlibC*>(getObject());
  SystemC* previous = root->getSystem();
  auto* system = new SystemC(root);
  // A driver or system call that failed during the build leaves something
  // unread, and costs only the controller it touched: that controller keeps
  // its node of the previous tree as it was, or, never read yet, is left out
  // and read again by the next build. Its place in the numbering stays
  // taken, so no other controller changes its id meanwhile. The build fails
  // only when a failure leaves no controller to show.
  int result = 0;
  std::vector<FsaLateRead*>& late = fsaLateReads();
  rivgate::WaitBudget budget(kScanWaitMs);
  try {
    FsaEnumRecords records;
    const FSA_STATUS status = FsaEnumAdaptersA(nullptr, "", &records, fsaEnumAdapterCallback);
    const FauxWalkMisses misses = faux_LastWalkMisses();
    if (status != 1) writer.writeApiError("FsaEnumAdapters", static_cast<long>(status));
    bool leftOut = false;
    // The previous tree's controller of that id and adapter name.
    auto previousOf = [previous](unsigned long id, const std::string& name) -> FsaAdapterC* {
      if (previous == nullptr) return nullptr;
      for (StorObjectC* child : previous->childList()) {
        if (std::strcmp(child->typeName(), "FsaController") != 0) continue;
        auto* old = static_cast<FsaAdapterC*>(child);
        if (old->getControllerID() == id && old->getAdapterName() == name) return old;
      }
      return nullptr;
    };
    auto carryOver = [&](FsaAdapterC* old) {
      old->dropDeletedLogicalDrives();
      previous->removeChild(old);
      system->addChild(old, true);
      old->system = system;
    };
    char prefix[8];
    FsaUxGetDeviceNamePrefix(prefix);
    size_t next = 0;
    unsigned long id = 0;
    for (unsigned device = 0; device < 16 && (next < records.size() || (misses.unread >> device) != 0); ++device) {
      const _tagFSA_ADAPTER_ENUM_INFO* found = nullptr;
      if (next < records.size()) {
        std::string name;
        WCharToString(name, records[next].adapterName, 16);
        if (name == prefix + std::to_string(device)) found = &records[next++];
      }
      if (found == nullptr) {
        if (!(misses.unread >> device & 1)) continue;
        // An adapter there did not answer: as last known, or not yet.
        if (FsaAdapterC* old = previousOf(id, prefix + std::to_string(device)))
          carryOver(old);
        else
          leftOut = true;
        ++id;
        continue;
      }
      const _tagFSA_ADAPTER_ENUM_INFO& record = *found;
      std::string name;
      WCharToString(name, record.adapterName, 16);
      FsaLateRead* aside = nullptr;
      for (FsaLateRead* r : late)
        if (r->name == name) aside = r;
      if (aside != nullptr && !aside->done) {
        // Still being read: as last known, or not yet.
        if (FsaAdapterC* old = previousOf(id, name))
          carryOver(old);
        else
          leftOut = true;
        ++id;
        continue;
      }
      if (aside != nullptr) {
        late.erase(std::find(late.begin(), late.end(), aside));
        FsaAdapterC* read = aside->controller;
        if (read != nullptr) {
          aside->system->removeChild(read);
          system->addChild(read, true);
          read->system = system;
          read->controllerID = id++;
        }
        fsaEndLateRead(aside);
        if (read != nullptr) continue;
      }
      FsaAdapterC* old = nullptr;
      if (previous != nullptr)
        for (StorObjectC* child : previous->childList()) {
          if (std::strcmp(child->typeName(), "FsaController") != 0) continue;
          if (static_cast<FsaAdapterC*>(child)->getSerialNumber() != record.serialNumber) continue;
          old = static_cast<FsaAdapterC*>(child);
          break;
        }
      const unsigned long before = faux_CallFailures();
      auto* controller = new FsaAdapterC(&record, system, id++, EnumControllerStatus(0), "", "", "", 0, false);
      controller->shownBefore = old;
      if (controller->controllerStatus == 0)
        if (ApiBuildConfig* build = dynamic_cast<ApiBuildConfig*>(controller->getApiMethod("buildConfig")))
          build->buildConfig(writer);
      controller->shownBefore = nullptr;
      const bool opened = controller->controllerStatus == 0;
      // Failed requests about one device alone cost only that device.
      const bool failed = faux_CallFailures() - before != controller->deviceQueryFailures;
      if (opened && !failed) continue;
      if (failed && budget.Exhausted(name.c_str()) && !fsaLateReadsStop) {
        auto* r = new FsaLateRead;
        r->record = record;
        r->name = name;
        if (hwio::thread_create(&r->thread, nullptr, &fsaReadAside, r) == 0)
          late.push_back(r);
        else
          delete r;
      }
      if (old == nullptr) {
        if (failed) {
          system->deleteChild(controller);
          leftOut = true;
        }
        continue;
      }
      // Keep the last configuration of a controller that cannot be opened
      // (marked so) or that could not be read whole (as it was). A failed
      // information read on an open handle is such a read, not a controller
      // that cannot be opened: the next build opens it again, and marks it
      // only when that open fails.
      const bool readFailed = failed && controller->infoReadFailed;
      if (opened || controller->tookOver) controller->handBack(old);
      system->deleteChild(controller);
      carryOver(old);
      if (!opened && !readFailed) old->controllerStatus = EnumControllerStatus(5);
    }
    // A walk that could not read the driver's hosts may have passed over an
    // adapter without a node: on such a walk no controller of the previous
    // tree is taken for gone; the tree stays as it was.
    if (misses.uncertain && previous != nullptr)
      for (StorObjectC* child : previous->childList()) {
        if (std::strcmp(child->typeName(), "FsaController") != 0) continue;
        const unsigned long was = static_cast<FsaAdapterC*>(child)->getControllerID();
        bool still = false;
        for (StorObjectC* now : system->childList())
          still = still || (std::strcmp(now->typeName(), "FsaController") == 0 &&
                            static_cast<FsaAdapterC*>(now)->getControllerID() == was);
        if (!still) result = -5;
      }
    if ((leftOut || misses.unread != 0) && !system->hasChildren()) result = -5;
    if (result != 0 && status == 1) writer.writeApiError("FsaEnumAdapters", static_cast<long>(FSA_STS_UX_IOCTL_FAILED));
  } catch (...) {
    root->deleteChild(system);
    throw;
  }
  if (result != 0) {
    root->deleteChild(system);
    return result;
  }
  root->activateSystem(system);
  return 0;
}

int FsaBuildConfig::buildSimConfig(ApiParameterWriter&) {
  auto* root = static_cast<RivlibC*>(getObject());
  auto* system = new SystemC(root);
  try {
    for (unsigned long id = 0; id < 2; ++id) {
      auto* controller = new AdapterC(system, EnumAdapterType(1280), id, EnumControllerStatus(0), "", "", "", 0, false);
      for (const char* name :
           {"featRAID0", "featRAID1", "featRAID5", "featRAID10", "featRAID50", "featSpannedVolume", "featRaidVolume"})
        controller->getFeatures().set(name, 1);
      ChannelC* channels[2];
      HardDriveC* drives[2][5];
      for (unsigned long c = 0; c < 2; ++c) {
        channels[c] = new ChannelC(controller, c, EnumSpeed(7), false, false);
        for (unsigned long t = 0; t < 5; ++t)
          drives[c][t] =
              new HardDriveC(channels[c], new ScsiDeviceInterfaceC(EnumSpeed(7), t, 0, 0, EnumChannelType(0)),
                             0xF000000ull, nullptr, "SEAGATE", "BARRACUDA320", "1.20", EnumSpareType(0), "", "",
                             EnumPhysicalDeviceState(0), EnumClusterState(0));
      }
      if (id != 1) continue;
      auto* enclosure =
          new SafteEnclosureC(channels[1], new ScsiDeviceInterfaceC(EnumSpeed(7), 15, 0, 3, EnumChannelType(0)),
                              "ZENDRIX", "Vorsak", "0.07", "", "");
      new SafteFanC(enclosure, SafteFanC::STATUS(0), EnclosureItemC::AUTO_NUMBER);
      new SafteFanC(enclosure, SafteFanC::STATUS(2), EnclosureItemC::AUTO_NUMBER);
      new SaftePowerSupplyC(enclosure, SaftePowerSupplyC::STATUS(0), EnclosureItemC::AUTO_NUMBER);
      new SaftePowerSupplyC(enclosure, SaftePowerSupplyC::STATUS(32), EnclosureItemC::AUTO_NUMBER);
      new SafteTempSensorC(enclosure, 90, false, EnclosureItemC::AUTO_NUMBER);
      new SafteTempSensorC(enclosure, 140, true, EnclosureItemC::AUTO_NUMBER);
      for (unsigned long slot = 0; slot < 12; ++slot)
        new SafteSlotC(enclosure, slot, slot < 6 ? 7 : 6, EnclosureItemC::AUTO_NUMBER);
      auto* drive = new LogicalDriveC(controller, nullptr, 0, EnumRaidLevel(9), 0x1E000000ull, 0x1E000000ull,
                                      EnumLogicalDeviceState(2), false);
      const unsigned long members[4] = {0, 0, 1, 1};
      for (int t = 0; t < 4; ++t) {
        HardDriveC* member = drives[1][t];
        new HardDriveChunk(member, 0, 128, EnumChunkType(1), 0, EnumChunkState(0));
        new HardDriveDataChunk(drive, member, 128, 0xEFFF780ull, members[t], EnumChunkState(0), EnumChunkType(0));
        new HardDriveChunk(member, 0xEFFF780ull, 2048, EnumChunkType(1), 0, EnumChunkState(0));
      }
    }
  } catch (...) {
    root->deleteChild(system);
    throw;
  }
  root->activateSystem(system);
  return 0;
}

void FsaBuildAdapterConfig::ChannelCallback(uint32_t, const _tagFSA_CHANNEL_ENUM_INFO* info, void* context) {
  if (info == nullptr || context == nullptr) return;
  auto* controller = static_cast<FsaAdapterC*>(context);
  const EnumSpeed speed = fsaChannelSpeed(fsaBuildWord(info, 12), fsaBuildWord(info, 40));
  const bool clustered = fsaBuildWord(info, 20) != 0;
  if (clustered) controller->clustered = true;
  const unsigned long id = fsaBuildWord(info, 0);
  const int32_t s = static_cast<int32_t>(speed);
  ChannelC* channel;
  if (s < 100)
    channel = new ScsiChannelC(controller, id, speed, fsaBuildWord(info, 4), false, clustered);
  else if (s < 200)
    channel = new AtaChannelC(controller, id, speed, false, clustered);
  else if (s < 300)
    channel = new FibreChannelC(controller, id, speed, false, clustered);
  else if (s < 400)
    channel = new SataChannelC(controller, id, speed, false, clustered);
  else
    channel = new SasChannelC(controller, id, speed, false, clustered);
  new FsaChannelAttach(channel, info);
  new FsaIdentifyDevice(channel);
}

int FsaBuildAdapterConfig::buildConfig(ApiParameterWriter& writer) {
  auto* controller = static_cast<FsaAdapterC*>(getObject());
  if (!controller->isFsaOpen()) return -6;
  if (controller->hasChildren()) controller->deleteAdapterChildren();
  controller->clearContainerRecords();
  controller->deviceQueryFailures = 0;
  void* handle = controller->getFsaHandle();
  FsaEnumChannels(handle, controller, ChannelCallback);
  FsaEnclosureLists enclosures;
  fsaBuildEnclosures(handle, enclosures);
  fsaBuildDevices(controller, enclosures);
  fsaBuildGlobalSpares(controller, writer);

  FsaContainerInfoGrabber buffer;
  tag_FSA_CONTAINER previous{};
  const tag_FSA_CONTAINER* after = nullptr;
  while (FsaGetContainerInfo2(handle, 1, after, buffer.info, sizeof(FSA_CONTAINER_INFO_EXTND)) == 1) {
    previous = buffer.info->container;
    after = &previous;
    tag_FSA_CONTAINER_PARAMS params{};
    const FSA_STATUS cache = FsaContainerGetCacheParams(handle, &buffer.info->container, &params);
    controller->addContainerRecord(new FsaLogicalDriveInfo(buffer.info, &params));
    if (cache != 1) break;
    std::memset(buffer.info, 0, sizeof(FSA_CONTAINER_INFO_EXTND));
  }
  std::vector<FsaLogicalDriveC*> drives;
  fsaBuildLogicalDrives(controller, drives);
  fsaBuildDedicatedSpares(controller, drives, writer);
  fsaBuildSafteSlots(controller, enclosures);
  fsaBuildSes2Slots(controller, enclosures);
  controller->initSasPhyInfo();
  return 0;
}

int FsaGetControllerCount::getControllerCount(unsigned long& count, ApiParameterWriter& writer) {
  count = 0;
  FSA_STATUS status = FsaEnumAdaptersA(nullptr, "", &count, fsaCountAdapterCallback);
  // An adapter that did not answer still holds its place: it is counted, and
  // read again by the next build. None answering is no count.
  const FauxWalkMisses misses = faux_LastWalkMisses();
  if (status == 1)
    for (unsigned unread = misses.unread; unread != 0; unread &= unread - 1) ++count;
  else if (misses.unread != 0)
    status = FSA_STS_UX_IOCTL_FAILED;
  if (status == 1) return 0;
  writer.writeApiError("FsaEnumAdapters", static_cast<long>(status));
  return -5;
}
