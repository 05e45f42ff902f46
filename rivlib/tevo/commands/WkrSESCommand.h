// SES diagnostic pages of an enclosure behind a TEVO controller: RECEIVE
// DIAGNOSTIC RESULTS to read a page, SEND DIAGNOSTIC to write a control
// page. The SES-2 form adds the additional element status and the
// download microcode pages.
#pragma once

#include <cstdint>

#include "RivValues.h"
#include "commands/LinuxCommand.h"

class WkrSESCommand : public LinuxOmbrelCommand {
 public:
  // The flag has no effect.
  WkrSESCommand(int adapterId, const _LDTree& path, int dataLength, bool flag = false);
  ~WkrSESCommand() override;

  Ret receiveDiagnosticPage(int pageCode, uint16_t length);
  Ret sendDiagnosticPage(int pageCode, const Buffer& page);

  // The reads answer true whatever the request did: a failed read hands on
  // the cleared data area. Callers that care ask isCommandOK().
  bool getSupportedDiagnosticPages(Buffer& page);
  bool getConfigurationPage(Buffer& page);
  bool getEnclosureStatusPage(Buffer& page);
  bool getElementDescriptorPage(Buffer& page);
  bool sendEnclosureControlPage(Buffer& page);
  bool sendArrayControlPage(Buffer& page);

 protected:
  WkrSESCommand(int adapterId, const _LDTree& path, int dataLength, const char* traceName);
  bool getPage(int code, uint16_t length, Buffer& page);
  const char* traceName;
};

class WkrSES2Command : public WkrSESCommand {
 public:
  WkrSES2Command(int adapterId, const _LDTree& path, int dataLength, bool flag = false);
  ~WkrSES2Command() override;

  bool getDeviceElementStatusPage(Buffer& page);
  bool sendDownloadMicrocodeControlPage(Buffer& page);
  bool getDownloadMicrocodeStatusPage(Buffer& page);
};
