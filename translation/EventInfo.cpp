// The legacy event record. The text is copied with strncpy's rule over its
// 200 bytes and never read beyond them, so a full, unterminated text is
// carried as it is.
#include "quor/EventInfo.h"

#include <string.h>

namespace QUORPLUGIN {

namespace {
// Events are copied many times on their way to the host: whole-block
// copies, not a loop per byte.
void CopyText(char* dst, const char* src) {
  const size_t n = strnlen(src, EVENT_TEXT_SIZE);
  memcpy(dst, src, n);
  memset(dst + n, 0, EVENT_TEXT_SIZE - n);
}
}  // namespace

CEventInfo::CEventInfo() {
  memset(Text, 0, sizeof(Text));
  Clear();
}

CEventInfo::CEventInfo(const CEventInfo& src) { *this = src; }

CEventInfo& CEventInfo::operator=(const CEventInfo& src) {
  if (this == &src) return *this;
  EventID = src.EventID;
  Severity = src.Severity;
  SourceCode = src.SourceCode;
  Time = src.Time;
  AdapterID = src.AdapterID;
  ChannelID = src.ChannelID;
  DeviceID = src.DeviceID;
  LUN = src.LUN;
  LogicalDriveID = src.LogicalDriveID;
  ObjectIndex = src.ObjectIndex;
  LocationForm = src.LocationForm;
  Spare[0] = src.Spare[0];
  Spare[1] = src.Spare[1];
  CopyText(Text, src.Text);
  return *this;
}

CEventInfo::~CEventInfo() {}

void CEventInfo::Clear() {
  EventID = EVENT_ID_NONE;
  Severity = 0;
  SourceCode = -1;
  Time = 0;
  AdapterID = -1;
  ChannelID = -1;
  DeviceID = -1;
  LUN = -1;
  LogicalDriveID = -1;
  ObjectIndex = -1;
  LocationForm = 2;
  Spare[0] = 0;
  Spare[1] = 0;
  Text[0] = '\0';
}

}  // namespace QUORPLUGIN
