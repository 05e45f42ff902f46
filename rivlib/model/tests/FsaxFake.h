// Scripted stand-in of the FSA binding's entry points for the object-model
// and front tests: configuration, controller count, event and task texts,
// a queue of results per entry, and a log of every call with copies of its
// arguments.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "RivRequests.h"
#include "RivValues.h"
#include "rivfsax/fsax.h"

namespace fsaxfake {

struct Call {
  std::string entry;
  std::vector<Addr> addrs;         // the address arguments, in order
  std::vector<Addr> collection;    // an AddrCollection argument
  std::vector<std::string> texts;  // text arguments (null is recorded as "<null>")
  std::vector<long long> numbers;  // numeric, enumeration and flag arguments, in order
  std::vector<ChunkSpec> chunks;   // a chunk list argument
  bool hasSpec = false;
  LogicalDriveSpec spec;  // a logical-drive request argument
  bool hasCommand = false;
  SCSICommand command;     // a pass-through argument
  unsigned long size = 0;  // buffer size (or length in) of buffer entries
};

struct State {
  bool noRoot = false;  // every entry answers -11, as without the C layer's root
  std::string config;   // served by fsaxGetSystemConfig and fsaxGetCachedSystemConfig
  unsigned long controllerCount = 0;
  std::map<uint32_t, std::deque<std::string>> events;              // per adapter id, each handed out once
  std::map<std::vector<uint32_t>, std::string> tasks;              // per address (the six ids)
  std::map<std::string, std::deque<std::pair<int, int>>> results;  // per entry: (return, API status)
  std::vector<Call> calls;
  std::map<std::string, int> counts;
  bool pausedAnswer = false;
};

// The one state of the process; reset() between tests.
State& state();
// Held by every entry while it runs, so that threads may call entries at once;
// tests that change the state while other threads call entries hold it too.
std::recursive_mutex& entryLock();
void reset();

// Helpers for tests.
inline void queueResult(const std::string& entry, int ret, int api = 0) {
  state().results[entry].push_back({ret, api});
}
inline void setTasks(const Addr& a, const std::string& text) {
  state().tasks[{a.adapterID, a.arrayID, a.logicalDriveID, a.channelID, a.deviceID, a.chunkID}] = text;
}
inline void queueEvents(uint32_t adapter, const std::string& text) { state().events[adapter].push_back(text); }
int count(const std::string& entry);
// Calls of one entry, in order.
std::vector<Call> callsOf(const std::string& entry);

}  // namespace fsaxfake
