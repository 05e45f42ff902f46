// The controller's event log: one request fetches up to 16 firmware events;
// the host keeps each valid one, numbered, as a 104-byte stored event.
#pragma once

#include <cstdint>
#include <string>

#include "commands/LinuxCommand.h"

// One firmware event, 88 bytes. Port events (ASC 0xD1 to 0xD4) use the first
// 20 bytes for port number, port state, SAS flags and a WWN text instead of
// a device path.
struct _EventLog {
  uint8_t bytes[88];
  uint16_t pathCount() const { return tevo::le16(bytes); }
  uint8_t status() const { return bytes[52]; }
  uint8_t qualifier() const { return bytes[53]; }
  uint8_t senseKey() const { return bytes[58]; }
  uint32_t lba() const {
    return uint32_t(bytes[59]) << 24 | uint32_t(bytes[60]) << 16 | uint32_t(bytes[61]) << 8 | bytes[62];
  }
  uint8_t asc() const { return bytes[68]; }
  bool isPortEvent() const { return asc() >= 0xD1 && asc() <= 0xD4; }
  _LDTree path() const;
};
static_assert(sizeof(_EventLog) == 88, "firmware event is 88 bytes");

// An event as the host keeps it, 104 bytes.
struct TEVO_EVENT {
  uint32_t valid;
  uint32_t reserved;
  uint32_t sequence;
  uint32_t size;
  _EventLog log;
};
static_assert(sizeof(TEVO_EVENT) == 104, "stored event is 104 bytes");

class WkrGetEvents : public LinuxOmbrelCommand {
 public:
  static constexpr int kReplyBytes = 1412;
  static constexpr int kMaxEvents = 16;

  WkrGetEvents(int adapterId, const _LDTree& path);
  ~WkrGetEvents() override;
  Ret send();
  // The reply's count, read as at most the 16 entries the reply has room for.
  int getEventCount() const;
  void getEvent(uint16_t i, TEVO_EVENT& event) const;
  bool isEventValid(uint16_t i) const;
  static bool isEventValid(_EventLog log);
  static void toXML(const TEVO_EVENT* event, std::string& text);
};
