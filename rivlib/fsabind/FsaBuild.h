// The configuration build: the root's "buildConfig" enumerates the FSA
// controllers into a new system node, each controller's "buildConfig" fills
// its channels and logical drives, and the root's controller count asks the
// API how many controllers there are.
#pragma once

#include <cstdint>

#include "ApiMethod.h"
#include "fsa/adapter.h"
#include "fsa/fsaapi.h"

class FsaBuildConfig : public ApiBuildConfig {
 public:
  using ApiBuildConfig::ApiBuildConfig;
  int buildConfig(ApiParameterWriter& writer) override;
  int buildRealConfig(ApiParameterWriter& writer);
  // What a build waits for one controller's answers in all: a controller
  // whose requests took that long is read aside, on a thread of its own, and
  // shown by the build that finds that read done.
  static constexpr int64_t kScanWaitMs = 1500;
  // A fixed two-controller tree in place of the root's system, for people
  // working on the layers above without a controller.
  int buildSimConfig(ApiParameterWriter& writer);
  static FSA_STATUS fsaEnumAdapterCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* info, void* context);
};

class FsaBuildAdapterConfig : public ApiBuildConfig {
 public:
  using ApiBuildConfig::ApiBuildConfig;
  int buildConfig(ApiParameterWriter& writer) override;
  static void ChannelCallback(uint32_t buses, const _tagFSA_CHANNEL_ENUM_INFO* info, void* context);
};

// Ends the reads aside (the library's end), without the binding's lock: a
// request still with a driver is left behind.
void fsaEndLateReads();

class FsaGetControllerCount : public ApiGetControllerCount {
 public:
  using ApiGetControllerCount::ApiGetControllerCount;
  int getControllerCount(unsigned long& count, ApiParameterWriter& writer) override;
};

// The channel speed of an FSA channel type and serial rate in MB/s.
EnumSpeed fsaChannelSpeed(uint32_t channelType, uint32_t rate);
