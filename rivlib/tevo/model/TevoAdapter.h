// A TEVO controller in the object tree, and the process-wide tables that
// outlive every tree built from it.
#pragma once

#include "Adapter.h"

class TevoAdapter : public Adapter {
 public:
  // The controller's subtree, or null when the controller cannot be read.
  static TevoAdapter* build(int adapterId, const char* driverName);

  // SCSI host numbers by adapter id, for ids 0 to 7.
  static void setAdapterIDtoIOCMap(int adapterId, int value);
  static int getAdapterIDtoIOCMap(int adapterId);
  static void clearAdapterIDtoIOCMap();

 private:
  static int adapterIDtoIOCMap[8];
};
