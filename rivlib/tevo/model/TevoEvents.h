// Stored TEVO events as library events in the FSA event vocabulary, and the
// object look-ups by device path that the translation needs.
#pragma once

#include "Records.h"
#include "commands/WkrGetEvents.h"

class TevoAdapter;
class TevoBasicLogicalDrive;

class TevoToStorEvent {
 public:
  TevoToStorEvent() = default;
  ~TevoToStorEvent();
  static void tevoToStorEvents(TevoAdapter* adapter, const TEVO_EVENT* event, StorEvent& out);
  static Addr getTevoHardDriveObjectAddress(TevoAdapter* adapter, _LDTree path);
  static Addr getTevoBasicLogicalDriveObjectAddress(TevoAdapter* adapter, _LDTree path);
  static TevoBasicLogicalDrive* getTevoBasicLogicalDriveObject(TevoAdapter* adapter, _LDTree path);
  static int getSpareCount(TevoAdapter* adapter);
};
