// SAF-TE requests to an enclosure processor behind a TEVO controller:
// READ BUFFER of its configuration, status and device-slot status, WRITE
// BUFFER of device-slot status and slot operations.
#pragma once

#include <cstdint>

#include "Enclosure.h"
#include "commands/LinuxCommand.h"

class WkrSafteCommand : public LinuxOmbrelCommand {
 public:
  // With readPages the configuration, then (when that read succeeded) the
  // status are read at once.
  WkrSafteCommand(int adapterId, const _LDTree& path, int dataLength, bool readPages, const char* identity);
  WkrSafteCommand(const WkrSafteCommand&) = delete;
  WkrSafteCommand& operator=(const WkrSafteCommand&) = delete;
  ~WkrSafteCommand() override;

  Ret initSafteConfig();
  Ret initSafteStatus();
  Ret identify(bool on, int deviceID);
  Ret writeSlotStatus(const char* data, int length);
  Ret readSlotStatus();
  SafteConfig* getSafteConfig() const { return config; }
  SafteStatus* getSafteStatus() const { return status; }
  uint32_t getSlotHash() const { return slotHash; }
  const char* getEnclosureVPD() const { return identity; }

 private:
  // Clears the request and sets its frame; the length is capped at the data area.
  int frame(uint8_t opcode, uint8_t bufferId, int length, uint8_t direction);
  bool isOutsideProcessor() const;
  SafteConfig* config = nullptr;
  SafteStatus* status = nullptr;
  uint32_t slotHash = 0;
  char identity[28] = {};
};
