/*
 * Carries out the operations on a controller, its drives and its enclosures that the management
 * API offers, mostly by turning a call into one FSA request. The usual path resolves the object to
 * its type, opens an FsaWriteOp, stops if that did not succeed, sends the request through the op's
 * handle and lets op.result turn the status into a return code. Pausing I/O differs: its write
 * handle is kept on the controller from the pause until the resume. SCSI commands and the paused
 * query use the controller's ordinary handle. Enclosure alarms on SES devices are set by building
 * a whole control page and sending it.
 */
#include "FsaControllerOps.h"

#include <cstring>
#include <memory>
#include <new>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaBindHelpers.h"
#include "FsaWriteOp.h"
#include "Ses2Enclosure.h"
#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct_snapshot.h"
#include "fsa/flash.h"
#include "fsa/queries.h"
#include "fsa/settings.h"
#include "fsa/storage.h"

namespace {

// Gives null for a missing object as well as for one of another type. Callers either test for it
// or pass it to FsaWriteOp with the text to report, and then check status() before touching the
// controller.
FsaAdapterC* ctlController(StorObjectC* object) {
  if (object == nullptr || !object->isInstanceOf("FsaController")) return nullptr;
  return static_cast<FsaAdapterC*>(object);
}

}  // namespace

int FsaSetAlarmState::setAlarmState(EnumAlarmState state, ApiParameterWriter& writer) {
  FsaAdapterC* controller = ctlController(object);
  FsaWriteOp op(controller, "Could not find FsaAdapter", writer);
  if (op.status() != 0) return op.status();
  FSA_ALARM parameters{0, 0, 0};
  // Operation 1 switches the alarm on or off for good, and operation 2 sounds or silences it;
  // parameters.state tells which of the two. Sounding also sets durationMode to all ones.
  uint32_t operation = 0;
  switch (static_cast<int32_t>(state)) {
    case 1: operation = 1, parameters.state = 1; break;
    case 2: operation = 1, parameters.state = 0; break;
    case 3: operation = 2, parameters.state = 0; break;
    case 4:
      operation = 2, parameters.state = 1;
      parameters.durationMode = 0xFFFFFFFF;
      break;
    default: writer.writeBadParam("Invalid Alarm State", 0); return -2;
  }
  // Silencing or sounding a disabled alarm needs it enabled first.
  if (operation == 2 && controller->alarmState == 2) {
    FSA_ALARM enable{1, 0, 0};
    const int r = op.result("FsaAlarm(x,x,x)", FsaAlarm(op.handle(), 1, &enable, nullptr));
    if (r != 0) return r;
  }
  return op.result("FsaAlarm(x,x,x)", FsaAlarm(op.handle(), operation, &parameters, nullptr));
}

int FsaRescan(FsaAdapterC* controller, ApiParameterWriter& writer, FsaRescanType type) {
  // This function takes a controller pointer directly, so it repeats the type check; a wrong type
  // is then reported like a missing controller.
  if (controller != nullptr && !controller->isInstanceOf("FsaController")) controller = nullptr;
  FsaWriteOp op(controller, "Could not find FsaController", writer);
  if (op.status() != 0) return op.status();
  // A rescan is asked for through the pause and resume request: type 0 sends 0, which is a resume,
  // and other types send 1. The controller is marked as rescanning only after an asynchronous
  // request was accepted.
  const int r = op.result("FsaPauseResumeIo(x,x)", FsaPauseResumeIo(op.handle(), type == 0 ? 0 : 1));
  if (r == 0 && type == FsaRescanAsync) controller->asyncRescanActive = true;
  return r;
}

int FsaSyncRescan::syncRescan(ApiParameterWriter& writer) {
  return FsaRescan(ctlController(object), writer, FsaRescanSync);
}

int FsaAsyncRescan::asyncRescan(ApiParameterWriter& writer) {
  return FsaRescan(ctlController(object), writer, FsaRescanAsync);
}

// A pause opens the write handle and leaves it saved on the controller, and the resume, with zero
// seconds, uses that same handle and closes it. A resume with no earlier pause finds no handle and
// returns -2, because zero seconds does not open one.
int FsaPauseResumeIO::pauseResumeIO(unsigned long seconds, ApiParameterWriter& writer) {
  FsaAdapterC* controller = ctlController(object);
  if (controller == nullptr) {
    writer.writeBadParam("Could not find FsaController", 0);
    return -2;
  }
  // Values from 0x80000000 up are capped at 0x7FFFFFFF, so a huge 64-bit number cannot be cut down
  // to 0 and be taken for a resume.
  const uint32_t s = seconds >= 0x80000000ul ? 0x7FFFFFFFu : static_cast<uint32_t>(seconds);
  // A second pause while the handle is still saved reuses it, so a running pause can be given a
  // new duration.
  if (s != 0 && controller->getSavedWriteHandle() == nullptr) controller->openSavedWriteHandle();
  void* handle = controller->getSavedWriteHandle();
  if (handle == nullptr) {
    writer.writeBadParam("No saved FSA API read-write handle available", 0);
    return -2;
  }
  const FSA_STATUS status = FsaPauseResumeIo(handle, s);
  // A resume gives the lock back whatever the controller answered.
  if (s == 0) controller->closeSavedWriteHandle();
  const int r = fsaApiResult(writer, "FsaPauseResumeIo(x,x)", status);
  if (r == 0 && s != 0) controller->asyncRescanActive = true;
  return r;
}

int FsaSetControllerDataScrubbing::setControllerDataScrubbing(bool enable, ApiParameterWriter& writer) {
  FsaAdapterC* controller = ctlController(object);
  FsaWriteOp op(controller, "Could not find FsaController", writer);
  if (op.status() != 0) return op.status();
  return op.result("FsaVerifyContainer(x,x)", FsaVerifyContainer(op.handle(), enable ? 1 : 0));
}

namespace {

// Shared by both rate setters. One passes a level in word0 and the other a number in word1, with
// the unused word left at 0; the rest of the record is cleared so that no stack contents reach the
// controller.
int ctlScrubRate(StorObjectC* object, ApiParameterWriter& writer, uint32_t word0, uint32_t word1) {
  FsaAdapterC* controller = ctlController(object);
  FsaWriteOp op(controller, "Could not find FsaController", writer);
  if (op.status() != 0) return op.status();
  FSA_BG_VERIFY_PARAMS record;
  std::memset(&record, 0, sizeof record);
  record.words[0] = word0;
  record.words[1] = word1;
  return op.result("FsaVerifyContainer2(x,FSA_BG_VERIFY_ADJUST_PRIORITY,x)",
                   FsaVerifyContainer2(op.handle(), 2, &record));
}

}  // namespace

int FsaSetControllerDataScrubbingRate::setControllerDataScrubbingRate(EnumPriorityLevel priority,
                                                                      ApiParameterWriter& writer) {
  const int32_t p = static_cast<int32_t>(priority);
  // Levels 0 to 2 are sent as 1 to 3, and any other level is sent as 0.
  return ctlScrubRate(object, writer, p >= 0 && p <= 2 ? static_cast<uint32_t>(p) + 1 : 0, 0);
}

int FsaSetControllerDataScrubbingRate::setControllerDataScrubbingRate(unsigned long number,
                                                                      ApiParameterWriter& writer) {
  // Numbers 0, 1 and 2 are sent as 1, 2 and 3, the same values the level setter uses, while larger
  // ones go unchanged: 50 stays 50.
  return ctlScrubRate(object, writer, 0,
                      number <= 2 ? static_cast<uint32_t>(number) + 1 : static_cast<uint32_t>(number));
}

int FsaStartBatteryCalibration::startBatteryCalibration(ApiParameterWriter& writer) {
  FsaAdapterC* controller = ctlController(object);
  FsaWriteOp op(controller, "Could not find FsaAdapter", writer);
  if (op.status() != 0) return op.status();
  // The request wants a record to fill; its contents are not used, and only the status decides the
  // result.
  FSA_NVRAM_INFO out;
  std::memset(&out, 0, sizeof out);
  return op.result("FsaNvram(x, FSA_NVO_START_BATT_RECONDITION, x)", FsaNvram(op.handle(), 2, &out));
}

int FsaClearControllerLog::clearControllerLog(EnumLogTypeRequest type, ApiParameterWriter& writer) {
  FsaAdapterC* controller = ctlController(object);
  if (controller == nullptr) {
    writer.writeBadParam("Object not an adapter", 0);
    return -2;
  }
  const int32_t t = static_cast<int32_t>(type);
  // Type 7, which getControllerLog accepts, is refused here: it is a live diagnostic dump with no
  // clear request in this function. The checks run before the write handle is opened.
  if (t != 0 && t != 5 && t != 6) {
    writer.writeBadParam("Invalid log type", t);
    return -2;
  }
  FsaWriteOp op(controller, writer);
  if (!op.ok()) return -6;
  if (t == 0) return op.result("FsaClearDriveErrorTable()", FsaClearDriveErrorTable(op.handle()));
  if (t == 5) return op.result("FsaClearDeadDriveLog()", FsaClearDeadDriveLog(op.handle()));
  return op.result("FsaResetNvramEventLog()", FsaResetNvramEventLog(op.handle()));
}

int FsaScsiPassThru::scsiPassThru(SCSICommand& command, ApiParameterWriter& writer) {
  if (object == nullptr || !object->isInstanceOf("PhysicalDevice")) {
    writer.writeBadParam("Object not a physical device", 0);
    return -2;
  }
  SerializableC* a = object->getAttachment();
  if (a == nullptr || !a->isInstanceOf("FsaPhysicalDeviceAttach")) {
    writer.writeBadParam("Hard drive object had no attachment", 0);
    return -2;
  }
  const FSA_STORAGE_DEVICE device = static_cast<FsaPhysicalDeviceAttach*>(a)->record().deviceAddress;
  Buffer* data = nullptr;
  FSA_SCSI_DATA_DIR direction = FSA_SCSI_DATA_NONE;
  // Directions 0, 2 and 4 read into the command's read buffer, and 1 and 3 send its write buffer.
  // Any other value sends the command with no data, a null pointer and length 0.
  switch (static_cast<int32_t>(command.getDirection())) {
    case 0:
    case 2:
    case 4:
      data = &command.getReadData();
      direction = FSA_SCSI_DATA_IN;
      break;
    case 1:
    case 3:
      data = &command.getWriteData();
      direction = FSA_SCSI_DATA_OUT;
      break;
    default: break;
  }
  Buffer& cdb = command.getScsiCmd();
  Buffer& sense = command.getSenseData();
  unsigned transferred = 0, senseLength = 0, requestStatus = 0;
  // Sense data is requested only if the caller gave the sense buffer a size. The command's buffers
  // are filled in place, while the transferred and sense lengths stay local and are not handed
  // back.
  const FSA_STATUS status = FsaSendScsiCommand(
      fsaHandleOf(fsaControllerOf(object)), &device, cdb.size, cdb.ptr, &transferred, data ? data->ptr : nullptr,
      data ? data->size : 0, direction, sense.size != 0, &senseLength, sense.ptr, sense.size, &requestStatus);
  if (status != 1) {
    writer.writeApiError("FsaSendScsiCommand()", static_cast<long>(status));
    return -5;
  }
  // The request itself went through, but the command may still have failed at the device. Statuses
  // 1, 18 and 35 count as success; others return -4, which callers can tell from the -5 of a
  // request that failed.
  if (requestStatus == 1 || requestStatus == 18 || requestStatus == 35) return 0;
  writer.writeApiError("FsaSendScsiCommand(): possible check condition", static_cast<long>(requestStatus));
  return -4;
}

// Reads from each hot spare below the controller and counts those that fail. The return value
// tells whether the test could run, so it is 0 even when drives failed; callers must look at the
// count, which is cleared first and so is defined on an early return too.
int FsaTestAllSpares::testAllSpares(unsigned long& failed, ApiParameterWriter& writer) {
  failed = 0;
  FsaAdapterC* controller = ctlController(object);
  FsaWriteOp op(controller, "Could not find FsaController", writer);
  if (op.status() != 0) return op.status();
  std::vector<StorObjectC*> drives;
  controller->getChildren(drives, "HardDrive", true, true);
  for (StorObjectC* node : drives) {
    const int32_t spare = static_cast<int32_t>(static_cast<HardDriveC*>(node)->spareType);
    if (spare != 1 && spare != 2) continue;
    auto* method = dynamic_cast<ApiScsiPassThru*>(node->getApiMethod("scsiPassThru"));
    SCSICommand read;
    read.initRead(0, 100, false);
    // A drive without a pass-through method cannot be tested and counts as failed. The loop goes
    // on after a failure, so one bad spare does not hide the others.
    if (method == nullptr || method->scsiPassThru(read, writer) != 0) ++failed;
  }
  return 0;
}

int FsaUpgradeControllerFirmware::upgradeFirmware(const char* file, bool flag, ApiParameterWriter& writer) {
  if (object == nullptr || !(object->isInstanceOf("FsaController") || object->isInstanceOf("PhysicalDevice"))) {
    writer.writeBadParam("Could not find FsaController or PhysicalDevice", 0);
    return -2;
  }
  // A drive's own upgrade method does the work here, and the controller's write handle is not
  // opened for it.
  if (!object->isInstanceOf("FsaController"))
    return static_cast<PhysicalDeviceC*>(object)->upgradeFirmware(file, flag).getReturn();
  // FsaCreateUFIfromFile is not told the buffer's size, so this constant alone has to make room
  // for the whole image, 4352 KiB. Do not lower it.
  constexpr size_t kImageBytes = 4456448;
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kImageBytes]);
  if (!image) return -3;
  FsaWriteOp op(object, writer);
  if (!op.ok()) return -6;
  try {
    // The image is built completely before anything is flashed, and a failure here returns before
    // the flash request. Both steps run under one write handle.
    const int r = op.result("FsaCreateUFIfromFile()", FsaCreateUFIfromFile(op.handle(), file, image.get()));
    if (r != 0) return r;
    return op.result("FsaUpdateFlashImages()",
                     FsaUpdateFlashImages(image.get(), 1, op.handle(), reinterpret_cast<void*>(1)));
  } catch (...) {
    return -13;
  }
}

int FsaIsControllerPaused::isControllerPaused(bool& paused, ApiParameterWriter& writer) {
  // Set first, so the caller reads false on every failure path; afterwards any non-zero word
  // counts as paused.
  paused = false;
  FsaAdapterC* controller = ctlController(object);
  if (controller == nullptr) {
    writer.writeBadParam("Could not find FsaController", 0);
    return -2;
  }
  uint32_t word = 0;
  const int r = fsaApiResult(writer, "FsaIsAdapterPausedEx()", FsaIsAdapterPausedEx(controller->getFsaHandle(), &word));
  if (r == 0) paused = word != 0;
  return r;
}

int FsaSetCopybackEnabled::setCopybackEnabled(bool enable, ApiParameterWriter& writer) {
  FsaAdapterC* controller = ctlController(object);
  if (controller == nullptr) {
    writer.writeBadParam("Could not find FsaController", 0);
    return -2;
  }
  // Asked before the write handle is opened: a controller without the feature gets -1 and is not
  // locked for nothing.
  if (controller->getFeatures().getValue("featCopyback") == 0) return -1;
  FsaWriteOp op(controller, writer);
  if (!op.ok()) return -6;
  return op.result("FsaSetCopyback()", FsaSetCopyback(op.handle(), enable ? 1 : 0));
}

// Builds an SES control page in which only the wanted type's first element is changed. Each type
// takes one overall element plus its possible elements, four bytes each, after an 8-byte head.
// Types with 10 and 1 elements need 44 + 8 bytes, so the page has 60. Without an element of the
// wanted type the result is -12, and a page above 1968 bytes gives -2; out is empty in both cases.
int fsaSesControlPage(const std::vector<FsaSesTypeHeader>& headers, uint32_t generation, uint8_t elementType,
                      void (*edit)(uint8_t* element, int state), int state, std::vector<uint8_t>& out) {
  constexpr size_t kBuffer = 2048, kSendLimit = 1968;
  out.clear();
  size_t elementBytes = 0;
  bool found = false;
  for (const FsaSesTypeHeader& h : headers) {
    elementBytes += 4 * (size_t(1) + h.possibleElements);
    found = found || (h.elementType == elementType && h.possibleElements > 0);
  }
  if (!found) return -12;
  if (elementBytes + 8 > kBuffer || elementBytes + 8 > kSendLimit) return -2;
  out.assign(elementBytes + 8, 0);
  out[0] = 2;
  // The length field leaves out the page's first four bytes, so a 60-byte page says 56. It and the
  // generation are stored high byte first, as SES requires.
  out[2] = static_cast<uint8_t>((elementBytes + 4) >> 8);
  out[3] = static_cast<uint8_t>(elementBytes + 4);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(generation >> (24 - 8 * i));
  size_t at = 8;
  for (const FsaSesTypeHeader& h : headers) {
    // The extra 4 skips the type's overall element. Elements left at zero have SELECT clear, which
    // tells the enclosure to ignore them. The offset must advance for types that are not edited
    // too, or later ones would land in the wrong place.
    if (h.elementType == elementType && h.possibleElements > 0 && edit != nullptr) edit(out.data() + at + 4, state);
    at += 4 * (size_t(1) + h.possibleElements);
  }
  return 0;
}

namespace {

// The element arrives zeroed, so clearing a bit leaves it as it was: states 1 and 5 both send 80
// 00 00 00, state 2 sends A0 00 00 00 and state 3 sends 80 00 00 40. Without SELECT the enclosure
// would ignore the change.
void ctlAlarmElement(uint8_t* e, int state) {
  e[0] |= 0x80;  // SELECT
  switch (state) {
    case 1: e[0] &= ~0x20; break;  // DISABLE off
    case 2: e[0] |= 0x20; break;
    case 3: e[3] |= 0x40; break;  // SET MUTE
    case 4: e[3] |= 0x02; break;
    case 5: e[3] &= ~0x02; break;
    default: break;
  }
}

}  // namespace

int FsaSetEnclosureAlarmState::setAlarmState(EnumAlarmState state, ApiParameterWriter& writer) {
  if (object == nullptr || !object->isInstanceOf("Enclosure")) {
    writer.writeBadParam("Could not find Enclosure", 0);
    return -2;
  }
  SerializableC* a = object->getAttachment();
  // The attachment must be both kinds, since the enclosure ID is read through the physical-device
  // type.
  if (a == nullptr || !a->isInstanceOf("FsaEnclosureAttach") || !a->isInstanceOf("FsaPhysicalDeviceAttach")) {
    writer.writeBadParam("Bad attachement type", 0);
    return -2;
  }
  const uint32_t enclosureId = static_cast<FsaPhysicalDeviceAttach*>(a)->enclosureId;
  AdapterC* controller = fsaControllerOf(object);
  // The control page goes through the read-write handle opened here: the
  // saved read-only handle is refused for sends.
  FsaWriteOp op(object, writer);
  if (!op.ok()) return -6;
  const int32_t s = static_cast<int32_t>(state);
  std::unique_ptr<FSA_ENCLOSURE_MGT> request(new (std::nothrow) FSA_ENCLOSURE_MGT);
  if (!request) return -3;
  std::memset(request.get(), 0, sizeof *request);
  // Enclosures that are not SES devices take a direct command and know just silence (3) and sound
  // (4); enabling and disabling are refused.
  if (!object->isInstanceOf("FSASESEnclosureDevice")) {
    if (s != 3 && s != 4) {
      writer.writeBadParam("Invalid Alarm State", 0);
      return -2;
    }
    request->command = 2;
    request->subCommand = s == 3 ? 257 : 256;
    request->parameters[0] = enclosureId;
    return op.result("FsaEnclosureMgt()", FsaEnclosureMgt(op.handle(), request.get()));
  }
  if (controller == nullptr) return -2;
  std::vector<uint8_t> page;
  const int built = fsaSesControlPage(*static_cast<const Ses2EnclosureC*>(object), 0x06, ctlAlarmElement, s, page);
  // A missing alarm element is reported before the state is checked, so such an enclosure answers
  // -12 even for an invalid state. The page built for an invalid state is not sent.
  if (built == -12) return -12;
  if (s < 1 || s > 5) return -2;
  if (built != 0) return built;
  return op.result("FsaEnclosureMgt()", fsaSesSendPage(op.handle(), enclosureId, page, *request));
}

int fsaSesControlPage(const Ses2EnclosureC& enclosure, uint8_t elementType, void (*edit)(uint8_t* element, int state),
                      int state, std::vector<uint8_t>& out) {
  std::vector<FsaSesTypeHeader> headers;
  for (const Ses2TypeInfoC* t : enclosure.types())
    headers.push_back({t->elementType(), static_cast<uint8_t>(t->possibleElements())});
  // The generation comes from the last status read, and an SES enclosure rejects a control page
  // whose generation is not its current one.
  return fsaSesControlPage(headers, enclosure.statusGeneration(), elementType, edit, state, out);
}

// Overwrites the whole request and returns the raw status for the caller to translate. The request
// points into the page without copying it, so the page must stay alive and unresized until the
// call returns.
FSA_STATUS fsaSesSendPage(void* handle, uint32_t enclosureId, std::vector<uint8_t>& page, FSA_ENCLOSURE_MGT& request) {
  std::memset(&request, 0, sizeof request);
  request.command = 100;
  request.subCommand = 8192;
  request.parameters[0] = enclosureId;
  request.parameters[1] = page.empty() ? 0 : page[0];
  request.dataLength = static_cast<uint32_t>(page.size());
  request.buffer = page.data();
  return FsaEnclosureMgt(handle, &request);
}
