#include "FsaBuild.h"

#include <cstring>
#include <memory>
#include <vector>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaLogicalDrive.h"
#include "FsaStubs.h"
#include "RivlibC.h"
#include "fsa/channel.h"
#include "fsa/ct_cache.h"
#include "fsa/queries.h"

namespace {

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

FSA_STATUS FsaBuildConfig::fsaEnumAdapterCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* info,
                                                  void* context) {
  if (status != 1 || info == nullptr || context == nullptr) return FSA_STATUS(1);
  _tagFSA_ADAPTER_ENUM_INFO record = *info;
  std::string name;
  WCharToString(name, info->adapterName, 16);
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
  static_cast<FsaEnumRecords*>(context)->push_back(record);
  return FSA_STATUS(1);
}

int FsaBuildConfig::buildConfig(ApiParameterWriter& writer) { return buildRealConfig(writer); }

int FsaBuildConfig::buildRealConfig(ApiParameterWriter& writer) {
  auto* root = static_cast<RivlibC*>(getObject());
  SystemC* previous = root->getSystem();
  auto* system = new SystemC(root);
  try {
    FsaEnumRecords records;
    const FSA_STATUS status = FsaEnumAdaptersA(nullptr, "", &records, fsaEnumAdapterCallback);
    if (status != 1) writer.writeApiError("FsaEnumAdapters", static_cast<long>(status));
    unsigned long id = 0;
    for (const _tagFSA_ADAPTER_ENUM_INFO& record : records) {
      auto* controller = new FsaAdapterC(&record, system, id++, EnumControllerStatus(0), "", "", "", 0, false);
      if (controller->controllerStatus == 0) {
        if (ApiBuildConfig* build = dynamic_cast<ApiBuildConfig*>(controller->getApiMethod("buildConfig")))
          build->buildConfig(writer);
        continue;
      }
      if (previous == nullptr) continue;
      for (StorObjectC* child : previous->childList()) {
        if (std::strcmp(child->typeName(), "FsaController") != 0) continue;
        auto* old = static_cast<FsaAdapterC*>(child);
        if (old->getSerialNumber() != record.serialNumber) continue;
        // Keep the last configuration of a controller that cannot be opened.
        previous->removeChild(old);
        system->deleteChild(controller);
        system->addChild(old, true);
        old->system = system;
        old->controllerStatus = EnumControllerStatus(5);
        break;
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

int FsaBuildAdapterConfig::buildConfig(ApiParameterWriter&) {
  auto* controller = static_cast<FsaAdapterC*>(getObject());
  if (!controller->isFsaOpen()) return -6;
  if (controller->hasChildren()) controller->deleteAdapterChildren();
  controller->clearContainerRecords();
  void* handle = controller->getFsaHandle();
  FsaEnumChannels(handle, controller, ChannelCallback);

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
  controller->initSasPhyInfo();
  return 0;
}

int FsaGetControllerCount::getControllerCount(unsigned long& count, ApiParameterWriter& writer) {
  count = 0;
  const FSA_STATUS status = FsaEnumAdaptersA(nullptr, "", &count, fsaCountAdapterCallback);
  if (status == 1) return 0;
  writer.writeApiError("FsaEnumAdapters", static_cast<long>(status));
  return -5;
}
