// The legacy event record: a fixed-size plain record without heap parts.
// Compiled and exported by the translation layer. The text need not be
// terminated when it fills all 200 bytes; readers never look past 200 bytes.
#pragma once

#include <stdint.h>

#include "quor/PropertyInfo.h"

namespace QUORPLUGIN {

constexpr int EVENT_TEXT_SIZE = 200;
constexpr int EVENT_ID_NONE = 19999;

class QUOR_RECORD_API CEventInfo {
 public:
  CEventInfo();
  CEventInfo(const CEventInfo& src);
  CEventInfo& operator=(const CEventInfo& src);
  ~CEventInfo();
  void Clear();

  int32_t EventID;
  int32_t Severity;
  int32_t SourceCode;  // the plug-in's own code word; not interpreted
  uint64_t Time;
  int32_t AdapterID;
  int32_t ChannelID;
  int32_t DeviceID;
  int32_t LUN;  // fourth location word
  int32_t LogicalDriveID;
  int32_t ObjectIndex;   // fan, sensor or power-supply index
  int32_t LocationForm;  // 3: named by the channel alone
  int32_t Spare[2];
  char Text[EVENT_TEXT_SIZE];
};

}  // namespace QUORPLUGIN
