// The container engine's services as the adapter services' tests need them:
// a fixture of containers (unique id, disk-set information, drive word,
// states) and a log of the calls that change something.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fsa/ct.h"
#include "fsa/os.h"

struct CtFakeContainer {
  uint32_t uid = 0;
  FSA_DISK_SET_INFO diskSet{};
  FSA_PARTITION_CACHE_ELEMENT element{};
  unsigned long long states = 0;  // PCK_ContainerIs masks the container is in
};

struct CtFake {
  std::mutex mutex;
  std::map<uint32_t, CtFakeContainer> containers;
  std::vector<std::string> calls;  // "CTGetUid 3", "CT_Split 1 2", ...
  void Reset();
  std::vector<std::string> Calls();
};

CtFake& ct_fake();
