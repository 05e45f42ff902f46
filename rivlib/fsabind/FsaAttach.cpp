#include "FsaAttach.h"

#include <cstring>

namespace {

uint32_t fsaAttWord(const void* record, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

}  // namespace

FsaChannelAttach::FsaChannelAttach(ChannelC* node, const _tagFSA_CHANNEL_ENUM_INFO* record) : channel(node) {
  std::memset(&info, 0, sizeof info);
  if (channel != nullptr) channel->attach(this);
  setFsaInfo(record);
}

bool FsaChannelAttach::isInstanceOf(const char* n) const {
  return n != nullptr && std::strcmp(n, "FsaChannelAttach") == 0;
}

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
  w->write("fsaPhysicalType", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 12))));
  w->write("fsaMaxUsageType", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 16))));
  w->write("fsaPartnerChanNum", static_cast<unsigned long long>(fsaAttWord(&info, 24)));
  w->write("fsaPartnerScsiID", static_cast<unsigned long long>(fsaAttWord(&info, 28)));
  w->write("fsaChannelStatus", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 32))));
}
