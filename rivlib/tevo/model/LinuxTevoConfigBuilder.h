// Discovery of TEVO controllers under /proc/scsi and the process-wide list
// of their device nodes, which every request looks up by adapter id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RivValues.h"

class System;

struct TEVO_NODE {
  char driverName[24];
  char nodePath[32];
  uint16_t major;
  uint16_t minor;
  uint16_t host;
  uint16_t adapterID;
};

// A controller whose requests got no answer while its adapter was built.
struct TevoUnread {
  TEVO_NODE node;
  Ret failure;
};

class LinuxTevoConfigBuilder {
 public:
  // Driver directories walked in this order, each driver in upper then lower case.
  static const char* const kDriverNames[20];

  static int findControllers(bool build);
  static int findControllersOfType(const char* driver, bool build, int firstAdapterId);
  static int getControllerCount() { return findControllers(false); }
  // Discovery, then one adapter child of system per controller that can be
  // read. A discovery that could not read /proc gives its failure and builds
  // nothing; a controller whose requests got no answer is left out, and its
  // record goes to unread when given. A drive or enclosure whose own queries
  // got no answer costs only itself: it keeps its record of previous, the
  // last tree shown, or is left out when it had none.
  // A controller whose answers that were not prompt took kScanWaitMs in
  // all (rivgate::WaitBudget) is read aside, on a thread of its own: the
  // build that finds that read done shows it, and until then the
  // controller is unread.
  static Ret buildSystem(System* system, std::vector<TevoUnread>* unread = nullptr, System* previous = nullptr);
  static constexpr int64_t kScanWaitMs = 1500;
  // Ends the reads aside (the library's end): a request still with a driver
  // is left behind.
  static void endLateReads();
  static bool getNodeForAdapterID(int adapterId, TEVO_NODE& node);
  static std::string getLogicalDriveDescriptor(int adapterId, const struct _LDTree& logicalDrivePath);
  static void threadSleep(unsigned milliseconds);
  // Copies of the current records, in discovery order.
  static std::vector<TEVO_NODE> nodes();

  static std::vector<TEVO_NODE*> TevoNodes;
};
