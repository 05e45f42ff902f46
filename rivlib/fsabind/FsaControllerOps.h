// The FSA operations on a controller as a whole: alarm, rescans, pause and
// resume, data scrubbing, battery recalibration, the controller's logs,
// SCSI pass-through to a device, the spare test, firmware upgrade, the
// paused state and copyback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ApiMethod.h"
#include "fsa/fsaapi.h"

class FsaAdapterC;

class FsaSetAlarmState : public ApiSetAlarmState {
 public:
  using ApiSetAlarmState::ApiSetAlarmState;
  int setAlarmState(EnumAlarmState state, ApiParameterWriter& writer) override;
};

// The alarm of an enclosure: SES-2 through its Audible Alarm elements, any
// other through the controller's enclosure manager.
class FsaSetEnclosureAlarmState : public ApiSetAlarmState {
 public:
  using ApiSetAlarmState::ApiSetAlarmState;
  int setAlarmState(EnumAlarmState state, ApiParameterWriter& writer) override;
};

// 0 synchronous, 1 asynchronous.
enum FsaRescanType : int32_t { FsaRescanSync = 0, FsaRescanAsync = 1 };
int FsaRescan(FsaAdapterC* controller, ApiParameterWriter& writer, FsaRescanType type);

class FsaSyncRescan : public ApiSyncRescan {
 public:
  using ApiSyncRescan::ApiSyncRescan;
  int syncRescan(ApiParameterWriter& writer) override;
};

class FsaAsyncRescan : public ApiAsyncRescan {
 public:
  using ApiAsyncRescan::ApiAsyncRescan;
  int asyncRescan(ApiParameterWriter& writer) override;
};

class FsaPauseResumeIO : public ApiPauseResumeIO {
 public:
  using ApiPauseResumeIO::ApiPauseResumeIO;
  int pauseResumeIO(unsigned long seconds, ApiParameterWriter& writer) override;
};

class FsaSetControllerDataScrubbing : public ApiSetControllerDataScrubbing {
 public:
  using ApiSetControllerDataScrubbing::ApiSetControllerDataScrubbing;
  int setControllerDataScrubbing(bool enable, ApiParameterWriter& writer) override;
};

class FsaSetControllerDataScrubbingRate : public ApiSetControllerDataScrubbingRate {
 public:
  using ApiSetControllerDataScrubbingRate::ApiSetControllerDataScrubbingRate;
  int setControllerDataScrubbingRate(EnumPriorityLevel priority, ApiParameterWriter& writer) override;
  int setControllerDataScrubbingRate(unsigned long number, ApiParameterWriter& writer) override;
};

class FsaStartBatteryCalibration : public ApiStartBatteryCalibration {
 public:
  using ApiStartBatteryCalibration::ApiStartBatteryCalibration;
  int startBatteryCalibration(ApiParameterWriter& writer) override;
};

class FsaGetControllerLog : public ApiGetControllerLog {
 public:
  using ApiGetControllerLog::ApiGetControllerLog;
  int getControllerLog(EnumLogTypeRequest type, char* buffer, unsigned long& length,
                       ApiParameterWriter& writer) override;
};

class FsaClearControllerLog : public ApiClearControllerLog {
 public:
  using ApiClearControllerLog::ApiClearControllerLog;
  int clearControllerLog(EnumLogTypeRequest type, ApiParameterWriter& writer) override;
};

class FsaScsiPassThru : public ApiScsiPassThru {
 public:
  using ApiScsiPassThru::ApiScsiPassThru;
  int scsiPassThru(SCSICommand& command, ApiParameterWriter& writer) override;
};

class FsaTestAllSpares : public ApiTestAllSpares {
 public:
  using ApiTestAllSpares::ApiTestAllSpares;
  int testAllSpares(unsigned long& failed, ApiParameterWriter& writer) override;
};

class FsaUpgradeControllerFirmware : public ApiUpgradeControllerFirmware {
 public:
  using ApiUpgradeControllerFirmware::ApiUpgradeControllerFirmware;
  int upgradeFirmware(const char* file, bool flag, ApiParameterWriter& writer) override;
};

class FsaIsControllerPaused : public ApiIsControllerPaused {
 public:
  using ApiIsControllerPaused::ApiIsControllerPaused;
  int isControllerPaused(bool& paused, ApiParameterWriter& writer) override;
};

class FsaSetCopybackEnabled : public ApiSetCopybackEnabled {
 public:
  using ApiSetCopybackEnabled::ApiSetCopybackEnabled;
  int setCopybackEnabled(bool enable, ApiParameterWriter& writer) override;
};

// How many entries of a drive error table of the newer form (12-byte head,
// then entries of the head's entry size) are written: (size - 12) / entry
// size, at most the head's count, and only while the 16 bytes read from an
// entry lie inside the table's size bytes (none when the head is cut short).
size_t fsaDriveErrorEntries(const uint8_t* table, size_t size);

// An Enclosure Control page (page 2) with one control element per type
// header of the Configuration page and per possible element of it: byte 0
// is 2, bytes 4-7 the generation code, the page length (big-endian, bytes
// 2-3) the control-element bytes + 4. edit gets the first individual
// element of every header of the element type. No header of the type with
// an element gives -12; the page is built only when it fits the 2048-byte
// buffer and the API's 1968-byte send limit (-2); 0 with the page in out.
struct FsaSesTypeHeader {
  uint8_t elementType;
  uint8_t possibleElements;
};
int fsaSesControlPage(const std::vector<FsaSesTypeHeader>& headers, uint32_t generation, uint8_t elementType,
                      void (*edit)(uint8_t* element, int state), int state, std::vector<uint8_t>& out);

class Ses2EnclosureC;
struct FSA_ENCLOSURE_MGT;

// The same page for an SES-2 enclosure node, from the type headers of its
// stored Configuration page and the generation code of its stored status page.
int fsaSesControlPage(const Ses2EnclosureC& enclosure, uint8_t elementType, void (*edit)(uint8_t* element, int state),
                      int state, std::vector<uint8_t>& out);

// Sends an SES page (its code in byte 0) to the enclosure with the page-send
// request of the enclosure manager, built in the caller's request record.
FSA_STATUS fsaSesSendPage(void* handle, uint32_t enclosureId, std::vector<uint8_t>& page, FSA_ENCLOSURE_MGT& request);
