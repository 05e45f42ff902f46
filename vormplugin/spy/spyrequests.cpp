// Spy client requests: one function per question or command of the spy
// server, each one frame out and one frame back through SendReceive.
//
// Every answer is read from the zeroed reply frame within its announced
// length, and every copy is bounded by the buffer it lands in.
#include "spy/spyclient.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Selects the request's textAnswer field: Text makes ask send 1, None sends 0. The helpers that
// read a number keep the default None, while text() defaults to Text.
enum class Marker { None, Text };

// One exchange's two frames, kept on the caller's stack. Each frame is 2092 bytes, so a Call takes
// about 4 KB, and no two threads share one. The members start uninitialised: ask and askRaw clear
// the request, and the reply may be read only after they return true.
struct Call {
  SpyMessage request;
  SpyMessage reply;
};

// Sends `opcode` with the words `args` (or `bytes` of raw payload); true
// when the server answered with status 0.
bool ask(Call& call, int opcode, const uint32_t* args, int count, Marker marker = Marker::None) {
  // Clears the whole frame first, because PrepareMsgForSpy sets just opcode, value, length and
  // payload; the remaining header fields would otherwise carry stack bytes.
  memset(&call.request, 0, sizeof call.request);
  call.request.textAnswer = marker == Marker::Text ? 1 : 0;
  // The length is in bytes, so two words give 8. With count 0 nothing is copied, which is why the
  // callers without arguments may pass a null args.
  PrepareMsgForSpy(&call.request, opcode, 1, args, count * 4);
  // A transport failure and a non-zero status both end up as false here, so the callers cannot
  // tell them apart. While requests are carried by the client's own threads, a slow question may
  // be answered with its last stored reply, so true does not prove that the answer is fresh.
  return SendReceive(&Communication, &call.request, &call.reply) == 0;
}

// Like ask, but for payloads that are not plain words, such as a configuration image followed by a
// number. The length is in bytes, and PrepareMsgForSpy cuts it to SPY_PAYLOAD_MAX. textAnswer
// stays 0.
bool askRaw(Call& call, int opcode, const void* data, int length) {
  memset(&call.request, 0, sizeof call.request);
  PrepareMsgForSpy(&call.request, opcode, 1, data, length);
  return SendReceive(&Communication, &call.request, &call.reply) == 0;
}

// The transport already refuses a reply that announces more than SPY_PAYLOAD_MAX; holding the
// length here as well keeps answerText inside the payload without relying on that.
size_t answerLength(const SpyMessage& reply) { return reply.length > SPY_PAYLOAD_MAX ? SPY_PAYLOAD_MAX : reply.length; }

// Reads a 32-bit word in the host's byte order. It uses memcpy because the payload is raw bytes,
// which may not be read through a uint32_t pointer. The offset is not checked; the callers pass 0,
// 4 or 8.
uint32_t word(const SpyMessage& reply, size_t offset) {
  uint32_t v;
  memcpy(&v, reply.payload + offset, sizeof v);
  return v;
}

// Copies the answer text into `work` (cut to its size).
void answerText(const SpyMessage& reply, char* work, size_t workSize) {
  // The text ends at its first NUL or at the announced length, whichever comes first, so an answer
  // without a terminator is read correctly too.
  size_t n = strnlen(reinterpret_cast<const char*>(reply.payload), answerLength(reply));
  // Leaves room for the NUL: with a workSize of 8, a text of 10 characters is cut to 7 and work[7]
  // ends it. workSize must be at least 1, since 0 - 1 would wrap to a huge size.
  if (n > workSize - 1) n = workSize - 1;
  memcpy(work, reply.payload, n);
  work[n] = '\0';
}

// Decides who owns the text. With a buffer, the text is copied there and the same pointer comes
// back. With a null out, the caller gets a heap copy to release with free(), or null when memory
// has run out.
char* handOut(const char* work, char* out) {
  if (out) {
    // strcpy has no bound of its own: the text was cut to workSize beforehand, so the caller's
    // buffer must hold that many bytes, SPY_TEXT_MAX unless the request passes a smaller size.
    strcpy(out, work);
    return out;
  }
  return strdup(work);
}

// Returns the first word of the answer as a signed number. A word of 0xFFFFFFFF also reads as -1,
// so -1 alone does not prove that the request failed.
int number0(int opcode) {
  Call call;
  return ask(call, opcode, nullptr, 0) ? static_cast<int>(word(call.reply, 0)) : -1;
}

int number1(int opcode, uint32_t a) {
  Call call;
  return ask(call, opcode, &a, 1) ? static_cast<int>(word(call.reply, 0)) : -1;
}

// For requests where the status is the whole answer: the reply's payload is dropped, and the
// result is 0 for status 0 and -1 for anything else.
int command1(int opcode, uint32_t a) {
  Call call;
  return ask(call, opcode, &a, 1) ? 0 : -1;
}

// The order of a and b is the order of the words in the payload; the exported setters pass the
// adapter or drive first and the new setting second.
int command2(int opcode, uint32_t a, uint32_t b) {
  Call call;
  const uint32_t args[2] = {a, b};
  return ask(call, opcode, args, 2) ? 0 : -1;
}

// Turns any non-zero value into 1 before sending, so a caller passing 5 switches the setting on
// just as 1 does. Settings with more than two values must go through command2 instead.
int flag(int opcode, uint32_t first, uint32_t value) { return command2(opcode, first, value != 0 ? 1 : 0); }

// An answer of -1 is still an answer: it is stored like any other.
int numberOut(int opcode, uint32_t a, int* out) {
  Call call;
  // A failed request leaves *out untouched. Since the return value is -1 both for a failure and
  // for an answer of -1, a caller can preset *out to tell the two apart.
  if (!ask(call, opcode, &a, 1)) return -1;
  int v = static_cast<int>(word(call.reply, 0));
  if (out) *out = v;
  return v;
}

// Common path of the text requests: ask, cut the answer in a local buffer, hand it out. A failure
// returns null and leaves out unwritten, so callers must check the result before reading their
// buffer. workSize may not exceed SPY_TEXT_MAX, the size of that local buffer.
char* text(int opcode, const uint32_t* args, int count, char* out, size_t workSize = SPY_TEXT_MAX,
           Marker marker = Marker::Text) {
  Call call;
  if (!ask(call, opcode, args, count, marker)) return nullptr;
  char work[SPY_TEXT_MAX];
  answerText(call.reply, work, workSize);
  return handOut(work, out);
}

char* text1(int opcode, uint32_t a, char* out) { return text(opcode, &a, 1, out); }

char* text2(int opcode, uint32_t a, uint32_t b, char* out) {
  const uint32_t args[2] = {a, b};
  return text(opcode, args, 2, out);
}

// The state word of a logical drive: status, activity, per cent.
bool stateWord(uint32_t ld, uint8_t bytes[4]) {
  Call call;
  if (!ask(call, SPY_GET_LD_STATE, &ld, 1)) return false;
  // Fetches all the bytes in one exchange, so status, activity and percentage taken from one call
  // belong to the same answer. The parameter is really a pointer, so the caller must provide 4
  // bytes.
  memcpy(bytes, call.reply.payload, 4);
  return true;
}

// Has three results: 1 when the drive reports this activity, 0 when it reports another, -1 when
// the request failed. As -1 is non-zero, callers should compare with 1 rather than test for truth.
int activityIs(uint32_t ld, uint8_t activity) {
  uint8_t b[4];
  if (!stateWord(ld, b)) return -1;
  return b[1] == activity ? 1 : 0;
}

int image(int opcode, void* out) {
  Call call;
  if (!ask(call, opcode, nullptr, 0)) return -1;
  // Copies the full SPY_CONFIG_SIZE whatever length the reply announced, so out must have room for
  // that much. With a null out the request is still sent and just its success is reported.
  if (out) memcpy(out, call.reply.payload, SPY_CONFIG_SIZE);
  return 0;
}

}  // namespace

extern "C" {

// --- logical drives ----------------------------------------------------------
char* spy__get_LogicalDriveCapacity(unsigned ld, char* out) {
  // This text is cut to SPY_CAPACITY_TEXT_MAX instead of SPY_TEXT_MAX, so that is the size a
  // caller's buffer needs here.
  uint32_t a = ld;
  return text(SPY_GET_LD_CAPACITY, &a, 1, out, SPY_CAPACITY_TEXT_MAX);
}
int spy__get_LogicalDriveId(unsigned index) { return number1(SPY_GET_LD_ID, index); }
char* spy__get_LogicalDriveLetters(unsigned ld, char* out) { return text1(SPY_GET_LD_LETTERS, ld, out); }
char* spy__get_LogicalDriveMode(unsigned ld, char* out) { return text1(SPY_GET_LD_MODE, ld, out); }
char* spy__get_LogicalDriveName(unsigned ld, char* out) { return text1(SPY_GET_LD_NAME, ld, out); }
int spy__get_LogicalDrivesNumber(void) { return number0(SPY_GET_LD_NUMBER); }
char* spy__get_LogicalDriveStatus(unsigned ld, char* out) { return text1(SPY_GET_LD_STATUS, ld, out); }

int spy__IsMenuAllowed(unsigned ld) {
  Call call;
  uint32_t a = ld;
  if (!ask(call, SPY_IS_MENU_ALLOWED, &a, 1)) return -1;
  // The answer is a signed 16-bit value in the first two bytes; reading it as int16_t keeps its
  // sign when it is widened. Bytes FF FF therefore give -1, the same as a failed request.
  int16_t v;
  memcpy(&v, call.reply.payload, sizeof v);
  return v;
}

int spy__get_LogicalDriveModeNum(unsigned ld) { return number1(SPY_GET_LD_MODE_NUM, ld); }

// Asks for the drives as text and splits it at the semicolons: "3;7;12" stores 3, 7 and 12 and
// returns 3. At most capacity numbers are taken, and a null list just counts them up to that
// limit. A failed request returns 0, just like an empty list.
int spy__get_PhysicalDrives_n(unsigned ld, int* list, int capacity) {
  Call call;
  uint32_t a = ld;
  if (!ask(call, SPY_GET_PHYSICAL_DRIVES, &a, 1, Marker::Text)) return 0;
  char work[SPY_TEXT_MAX];
  answerText(call.reply, work, sizeof work);
  int count = 0;
  char* save = nullptr;
  // strtok_r writes NULs into the text, hence the local copy, and keeps its position in save, so
  // concurrent callers do not disturb each other. It skips empty pieces, so "3;;7" yields two
  // numbers.
  for (char* piece = strtok_r(work, ";", &save); piece && count < capacity; piece = strtok_r(nullptr, ";", &save)) {
    if (list) list[count] = atoi(piece);
    ++count;
  }
  return count;
}

// The caller's list must have room for SPY_DRIVE_LIST_MAX numbers, as no smaller size can be
// passed here.
int spy__get_PhysicalDrives(unsigned ld, int* list) { return spy__get_PhysicalDrives_n(ld, list, SPY_DRIVE_LIST_MAX); }

char* spy__get_StripeSize(unsigned ld, char* out) { return text1(SPY_GET_STRIPE_SIZE, ld, out); }
int spy__get_StripeSizeNum(unsigned ld) { return number1(SPY_GET_STRIPE_SIZE_NUM, ld); }

int spy__get_LogicalDriveStatusNum(unsigned ld) {
  uint8_t b[4];
  // Byte 0 is unsigned, so a status lies in 0 to 255 and -1 can only mean that the request failed.
  return stateWord(ld, b) ? b[0] : -1;
}

int spy__IsRebuildingGoingOn(unsigned ld) { return activityIs(ld, 3); }
int spy__IsConsistencyCheckGoingOn(unsigned ld) { return activityIs(ld, 4); }
int spy__IsInitializationGoingOn(unsigned ld) { return activityIs(ld, 5); }

int spy__get_PercantageComplete(unsigned ld) {
  uint8_t b[4];
  // Byte 2 is read as signed: 0x64 gives 100, while 0xFF gives -1, which is also the result of a
  // failed request.
  return stateWord(ld, b) ? static_cast<int8_t>(b[2]) : -1;
}

int spy__get_LogicalDriveCapacityNum(unsigned ld) { return number1(SPY_GET_LD_CAPACITY_NUM, ld); }
int spy__start_LogicalDriveConsistencyCheck(unsigned ld) { return command1(SPY_START_CC, ld); }
int spy__stop_LogicalDriveConsistencyCheck(unsigned ld) { return command1(SPY_STOP_CC, ld); }
int spy__fast_Initialize(unsigned ld) { return command1(SPY_FAST_INITIALIZE, ld); }

// Hands out three consecutive words of one answer, at offsets 0, 4 and 8; any pointer may be null.
// The transport does not replace this question's reply with an older one, because the result of
// the last operation has to be current.
int spy__get_LastOperationStatus(unsigned ld, int* a, int* b, int* c) {
  Call call;
  uint32_t arg = ld;
  if (!ask(call, SPY_GET_LAST_OPERATION_STATUS, &arg, 1)) return -1;
  if (a) *a = static_cast<int>(word(call.reply, 0));
  if (b) *b = static_cast<int>(word(call.reply, 4));
  if (c) *c = static_cast<int>(word(call.reply, 8));
  return 0;
}

int spy__get_StripeCount(unsigned ld) { return number1(SPY_GET_STRIPE_COUNT, ld); }
int spy__get_SpanCount(unsigned ld) { return number1(SPY_GET_SPAN_COUNT, ld); }
int spy__get_Config(void* image_) { return image(SPY_GET_CONFIG, image_); }

int spy__get_next_Config(const void* request, void* image_, int value) {
  // The payload is the request block followed directly by the 4 bytes of value. Clearing it first
  // means a null request goes out as a block of zeros.
  uint8_t payload[SPY_CONFIG_REQUEST_SIZE + 4];
  memset(payload, 0, sizeof payload);
  if (request) memcpy(payload, request, SPY_CONFIG_REQUEST_SIZE);
  memcpy(payload + SPY_CONFIG_REQUEST_SIZE, &value, 4);
  Call call;
  if (!askRaw(call, SPY_GET_NEXT_CONFIG, payload, sizeof payload)) return -1;
  if (image_) memcpy(image_, call.reply.payload, SPY_CONFIG_SIZE);
  return 0;
}

int spy__save_Config(const void* image_, int value) {
  uint8_t payload[SPY_CONFIG_SIZE + 4];
  memset(payload, 0, sizeof payload);
  if (image_) memcpy(payload, image_, SPY_CONFIG_SIZE);
  // The value follows the image at the fixed offset SPY_CONFIG_SIZE. The transport counts this
  // opcode as a change to the controller, so its reply may take longer than the 5 seconds granted
  // to a question under the silence rule.
  memcpy(payload + SPY_CONFIG_SIZE, &value, 4);
  Call call;
  return askRaw(call, SPY_SAVE_CONFIG, payload, sizeof payload) ? 0 : -1;
}

int spy__delete_LogicalDrive(unsigned ld) { return command1(SPY_DELETE_LD, ld); }
int spy__get_Config_SpaceLeft(void* image_) { return image(SPY_GET_CONFIG_SPACE_LEFT, image_); }
int spy__start_Initialize(unsigned ld) { return command1(SPY_START_INITIALIZE, ld); }
int spy__stop_Initialize(unsigned ld) { return command1(SPY_STOP_INITIALIZE, ld); }

int spy__get_OSDriveId(unsigned ld) {
  Call call;
  uint32_t a = ld;
  // Just the first byte of the answer is used, so an id is 0 to 255 and cannot be mistaken for the
  // -1 of a failure.
  return ask(call, SPY_GET_OS_DRIVE_ID, &a, 1) ? call.reply.payload[0] : -1;
}

int spy__get_LogicalDriveStartLBA(unsigned ld) { return number1(SPY_GET_LD_START_LBA, ld); }

// The first argument is kept for the signature alone: the request goes out without a payload, so
// nothing the caller puts there affects the answer.
int spy__get_best_Config(const void* ignored, void* image_) {
  (void)ignored;
  return image(SPY_GET_BEST_CONFIG, image_);
}

// --- controller --------------------------------------------------------------
char* spy__get_BaseAddress(unsigned adapter, char* out) { return text1(SPY_GET_BASE_ADDRESS, adapter, out); }
char* spy__get_BusId(unsigned adapter, char* out) { return text1(SPY_GET_BUS_ID, adapter, out); }
char* spy__get_ChannelBaseAddress(unsigned adapter, unsigned channel, char* out) {
  return text2(SPY_GET_CHANNEL_BASE_ADDRESS, adapter, channel, out);
}
char* spy__get_ChannelControllAddress(unsigned adapter, unsigned channel, char* out) {
  return text2(SPY_GET_CHANNEL_CONTROL_ADDRESS, adapter, channel, out);
}
int spy__get_ChannelsNumber(unsigned adapter) { return number1(SPY_GET_CHANNELS_NUMBER, adapter); }
char* spy__get_ControllerName(unsigned adapter, char* out) { return text1(SPY_GET_CONTROLLER_NAME, adapter, out); }
int spy__get_ControllersNumber(void) { return number0(SPY_GET_CONTROLLERS_NUMBER); }
char* spy__get_PciDeviceId(unsigned adapter, char* out) { return text1(SPY_GET_PCI_DEVICE_ID, adapter, out); }
char* spy__get_DriverVersion(char* out) { return text(SPY_GET_DRIVER_VERSION, nullptr, 0, out); }
char* spy__get_Interupt(unsigned adapter, char* out) { return text1(SPY_GET_INTERRUPT, adapter, out); }
char* spy__get_Model(unsigned adapter, char* out) { return text1(SPY_GET_MODEL, adapter, out); }
// Unlike the other text requests, this one is sent with textAnswer 0, though its reply is still
// read as text.
char* spy__get_Revision(char* out) { return text(SPY_GET_REVISION, nullptr, 0, out, SPY_TEXT_MAX, Marker::None); }
char* spy__get_RomVersion(unsigned adapter, char* out) { return text1(SPY_GET_ROM_VERSION, adapter, out); }

int spy__get_RomVersionNum(unsigned adapter, unsigned short* major, unsigned short* minor, unsigned* build) {
  Call call;
  uint32_t a = adapter;
  if (!ask(call, SPY_GET_ROM_VERSION_NUM, &a, 1)) return -1;
  // The answer packs two 16-bit numbers and one 32-bit number at offsets 0, 2 and 4. On a
  // little-endian host, the bytes 01 00 02 00 give major 1 and minor 2. Each pointer may be null.
  if (major) memcpy(major, call.reply.payload, 2);
  if (minor) memcpy(minor, call.reply.payload + 2, 2);
  if (build) memcpy(build, call.reply.payload + 4, 4);
  return 0;
}

char* spy__get_FunctionId(unsigned adapter, char* out) { return text1(SPY_GET_FUNCTION_ID, adapter, out); }
char* spy__get_VendorId(unsigned adapter, char* out) { return text1(SPY_GET_VENDOR_ID, adapter, out); }
int spy__get_Buzzer(unsigned adapter) { return number1(SPY_GET_BUZZER, adapter); }
int spy__set_Buzzer(unsigned adapter, unsigned value) { return flag(SPY_SET_BUZZER, adapter, value); }
int spy__get_RebuildRate(unsigned adapter) { return number1(SPY_GET_REBUILD_RATE, adapter); }
int spy__set_RebuildRate(unsigned adapter, unsigned rate) {
  // Holds the rate to 0 to 100: 250 is sent as 100. A negative number passed in becomes a large
  // unsigned one and so also ends up as 100.
  return command2(SPY_SET_REBUILD_RATE, adapter, rate > 100 ? 100 : rate);
}
int spy__get_BiosState(unsigned adapter) { return number1(SPY_GET_BIOS_STATE, adapter); }
int spy__set_BiosState(unsigned adapter, unsigned value) { return flag(SPY_SET_BIOS_STATE, adapter, value); }
int spy__get_StopOnError(unsigned adapter) { return number1(SPY_GET_STOP_ON_ERROR, adapter); }
int spy__set_StopOnError(unsigned adapter, unsigned value) { return flag(SPY_SET_STOP_ON_ERROR, adapter, value); }
int spy__get_NewDeviceConfiguration(unsigned adapter) { return number1(SPY_GET_NEW_DEVICE_CONFIGURATION, adapter); }
int spy__set_NewDeviceConfiguration(unsigned adapter, unsigned value) {
  return flag(SPY_SET_NEW_DEVICE_CONFIGURATION, adapter, value);
}
int spy__get_FastInit(unsigned adapter) { return number1(SPY_GET_FAST_INIT, adapter); }
int spy__set_FastInit(unsigned adapter, unsigned value) { return flag(SPY_SET_FAST_INIT, adapter, value); }
int spy__get_CCState(unsigned adapter) { return number1(SPY_GET_CC_STATE, adapter); }
int spy__set_CCState(unsigned adapter, unsigned value) { return flag(SPY_SET_CC_STATE, adapter, value); }
int spy__get_AutoRebuild(unsigned adapter) { return number1(SPY_GET_AUTO_REBUILD, adapter); }
int spy__set_AutoRebuild(unsigned adapter, unsigned value) { return flag(SPY_SET_AUTO_REBUILD, adapter, value); }
int spy__get_BootLogicalDrive(unsigned adapter) { return number1(SPY_GET_BOOT_LD, adapter); }
// Uses command2 rather than flag because ld is a drive number: flag would turn drive 3 into 1.
int spy__set_BootLogicalDrive(unsigned adapter, unsigned ld) { return command2(SPY_SET_BOOT_LD, adapter, ld); }
int spy__get_ModelNum(unsigned adapter, int* out) { return numberOut(SPY_GET_MODEL_NUM, adapter, out); }

// Sends one block and overwrites data with the same number of bytes from the reply, so data must
// be writable and is changed on success only. Returns 0 on success, -2 for a null data, and -1 for
// a bad length or a failed request.
int spy__BiosFlash(unsigned adapter, int length, void* data) {
  // The 8 bytes are the adapter and length words placed before the block, which must share the
  // payload with it. This check comes first, so a bad length gives -1 even when data is null.
  if (length < 0 || length > SPY_PAYLOAD_MAX - 8) return -1;
  if (!data) return -2;
  uint8_t payload[SPY_PAYLOAD_MAX];
  uint32_t head[2] = {adapter, static_cast<uint32_t>(length)};
  memcpy(payload, head, sizeof head);
  memcpy(payload + 8, data, static_cast<size_t>(length));
  Call call;
  if (!askRaw(call, SPY_BIOS_FLASH, payload, length + 8)) return -1;
  memcpy(data, call.reply.payload, static_cast<size_t>(length));
  return 0;
}

int spy__get_PciDeviceIdNum(unsigned adapter, int* out) { return numberOut(SPY_GET_PCI_DEVICE_ID_NUM, adapter, out); }
int spy__get_VendorIdNum(unsigned adapter, int* out) { return numberOut(SPY_GET_VENDOR_ID_NUM, adapter, out); }
int spy__set_Beep(unsigned adapter, unsigned value) { return flag(SPY_SET_BEEP, adapter, value); }
char* spy__get_AdapterSpeed(unsigned adapter, char* out) { return text1(SPY_GET_ADAPTER_SPEED, adapter, out); }
int spy__get_AdapterSpeedNum(unsigned adapter) { return number1(SPY_GET_ADAPTER_SPEED_NUM, adapter); }
char* spy__get_ControllerType(unsigned adapter, char* out) { return text1(SPY_GET_CONTROLLER_TYPE, adapter, out); }
int spy__get_SBBMSupport(unsigned adapter) { return number1(SPY_GET_SBBM_SUPPORT, adapter); }
char* spy__get_SBBMVersion(char* out) { return text(SPY_GET_SBBM_VERSION, nullptr, 0, out); }
int spy__get_SubSystemDeviceId(unsigned adapter, int* out) {
  return numberOut(SPY_GET_SUBSYSTEM_DEVICE_ID, adapter, out);
}
int spy__get_SubSystemVendorId(unsigned adapter, int* out) {
  return numberOut(SPY_GET_SUBSYSTEM_VENDOR_ID, adapter, out);
}

int spy__get_MaxTargetPerChannel(unsigned adapter, unsigned channel, int* out) {
  Call call;
  const uint32_t args[2] = {adapter, channel};
  // A failure returns 0 here, not the -1 of numberOut, and leaves *out untouched.
  if (!ask(call, SPY_GET_MAX_TARGET_PER_CHANNEL, args, 2)) return 0;
  int v = static_cast<int>(word(call.reply, 0));
  if (out) *out = v;
  return v;
}

int spy__get_AutoResume(unsigned adapter) { return number1(SPY_GET_AUTO_RESUME, adapter); }
int spy__set_AutoResume(unsigned adapter, unsigned value) { return flag(SPY_SET_AUTO_RESUME, adapter, value); }
int spy__get_DiskCoercion(unsigned adapter) { return number1(SPY_GET_DISK_COERCION, adapter); }

// --- physical drives ---------------------------------------------------------
int spy__get_InLogicalDriveId(unsigned drive) { return number1(SPY_GET_IN_LD_ID, drive); }
char* spy__get_DriveCapacity(unsigned drive, char* out) { return text1(SPY_GET_DRIVE_CAPACITY, drive, out); }
int spy__get_DriveErrorCount(unsigned drive) { return number1(SPY_GET_DRIVE_ERROR_COUNT, drive); }

// Returns the record by value and has no error result: after a failed request all its bytes are
// zero.
SpyDriveErrorRecord spy__get_DriveErrorRecord(unsigned drive, unsigned index) {
  SpyDriveErrorRecord record;
  memset(&record, 0, sizeof record);
  Call call;
  const uint32_t args[2] = {drive, index};
  if (ask(call, SPY_GET_DRIVE_ERROR_RECORD, args, 2)) memcpy(&record, call.reply.payload, sizeof record);
  return record;
}

char* spy__get_DriveName(unsigned drive, char* out) { return text1(SPY_GET_DRIVE_NAME, drive, out); }
char* spy__get_DriveConnection(unsigned drive, char* out) { return text1(SPY_GET_DRIVE_CONNECTION, drive, out); }
int spy__get_DrivesNumber(void) { return number0(SPY_GET_DRIVES_NUMBER); }
char* spy__get_DriveStatus(unsigned drive, char* out) { return text1(SPY_GET_DRIVE_STATUS, drive, out); }
char* spy__get_Firmware(unsigned drive, char* out) { return text1(SPY_GET_FIRMWARE, drive, out); }
char* spy__get_DriveModel(unsigned drive, char* out) { return text1(SPY_GET_DRIVE_MODEL, drive, out); }
char* spy__get_SerialNumber(unsigned drive, char* out) { return text1(SPY_GET_SERIAL_NUMBER, drive, out); }
char* spy__get_SMARTStatus(unsigned drive, char* out) { return text1(SPY_GET_SMART_STATUS, drive, out); }
char* spy__get_TransferMode(unsigned drive, char* out) { return text1(SPY_GET_TRANSFER_MODE, drive, out); }
int spy__get_DriveId(unsigned index) { return number1(SPY_GET_DRIVE_ID, index); }
int spy__get_TransferModeNum(unsigned drive) { return number1(SPY_GET_TRANSFER_MODE_NUM, drive); }
int spy__get_DriveCapacityNum(unsigned drive) { return number1(SPY_GET_DRIVE_CAPACITY_NUM, drive); }
int spy__get_InControllerNumber(unsigned drive) { return number1(SPY_GET_IN_CONTROLLER_NUMBER, drive); }
int spy__get_DriveConnectionNum(unsigned drive) { return number1(SPY_GET_DRIVE_CONNECTION_NUM, drive); }
int spy__set_DriveStatusFail(unsigned drive) { return command1(SPY_SET_DRIVE_STATUS_FAIL, drive); }
int spy__set_DriveStatusHotSpare(unsigned drive) { return command1(SPY_SET_DRIVE_STATUS_HOT_SPARE, drive); }
int spy__set_DriveStatusOnLine(unsigned drive) { return command1(SPY_SET_DRIVE_STATUS_ONLINE, drive); }
int spy__get_OperationsForDrive(unsigned drive) { return number1(SPY_GET_OPERATIONS_FOR_DRIVE, drive); }
int spy__start_Rebuild(unsigned drive) { return command1(SPY_START_REBUILD, drive); }
int spy__stop_Rebuild(unsigned drive) { return command1(SPY_STOP_REBUILD, drive); }
int spy__get_InArrayId(unsigned drive) { return number1(SPY_GET_IN_ARRAY_ID, drive); }
int spy__get_PossitionInArray(unsigned drive) { return number1(SPY_GET_POSITION_IN_ARRAY, drive); }
int spy__set_ConnectionTransferMode(unsigned drive, unsigned mode) {
  return command2(SPY_SET_CONNECTION_TRANSFER_MODE, drive, mode);
}
int spy__get_WriteCache(unsigned drive) { return number1(SPY_GET_WRITE_CACHE, drive); }
int spy__set_WriteCache(unsigned drive, unsigned value) { return flag(SPY_SET_WRITE_CACHE, drive, value); }
int spy__get_ReadAhead(unsigned drive) { return number1(SPY_GET_READ_AHEAD, drive); }
int spy__set_ReadAhead(unsigned drive, unsigned value) { return flag(SPY_SET_READ_AHEAD, drive, value); }

int spy__get_DriveStatusNum(unsigned drive) {
  Call call;
  uint32_t a = drive;
  // Keeps the low byte of the word alone: 0x0103 gives 3. The result is then 0 to 255, and -1 is
  // left for failure.
  return ask(call, SPY_GET_DRIVE_STATUS_NUM, &a, 1) ? static_cast<int>(word(call.reply, 0) & 0xFF) : -1;
}

int spy__get_ConnectionTransferMode(unsigned drive) { return number1(SPY_GET_CONNECTION_TRANSFER_MODE, drive); }
int spy__identify_Drive(unsigned drive) { return command1(SPY_IDENTIFY_DRIVE, drive); }
int spy__prepare_for_Removal(unsigned drive) { return command1(SPY_PREPARE_FOR_REMOVAL, drive); }
char* spy__get_DriveConnectionString(unsigned drive, char* out) {
  return text1(SPY_GET_DRIVE_CONNECTION_STRING, drive, out);
}
int spy__get_SMARTStatusNum(unsigned drive) { return number1(SPY_GET_SMART_STATUS_NUM, drive); }
int spy__set_SMARTStatus(unsigned drive, unsigned value) { return flag(SPY_SET_SMART_STATUS, drive, value); }
int spy__get_SBBMErrorCount(unsigned drive) { return number1(SPY_GET_SBBM_ERROR_COUNT, drive); }

// --- events --------------------------------------------------------------------
int spy_get_event_q_len(void) { return number0(SPY_GET_EVENT_Q_LEN); }
int spy_get_event_last_index(void) { return number0(SPY_GET_EVENT_LAST_INDEX); }

int spy_get_event(unsigned index, void* record) {
  Call call;
  uint32_t a = index;
  if (!ask(call, SPY_GET_EVENT, &a, 1)) return -1;
  // record must hold SPY_EVENT_SIZE bytes, 15 of them. Like the queue length and last index above,
  // an event is asked afresh each time rather than taken from a stored answer, so a walk through
  // the queue does not see old entries.
  if (record) memcpy(record, call.reply.payload, SPY_EVENT_SIZE);
  return 0;
}

// --- local helpers -------------------------------------------------------------
int spy__get_ControllerNumber(int x) { return x; }

// Collects the distinct controllers behind a logical drive, in the order first met. Each listed
// drive costs two requests after the one for the list: four drives on controllers 0, 0, 1, 0 take
// nine requests and give {0, 1} with a result of 2.
int spy__get_Controllers_n(unsigned ld, int* controllers, int capacity) {
  int drives[SPY_DRIVE_LIST_MAX];
  int n = spy__get_PhysicalDrives(ld, drives);
  int found = 0;
  for (int i = 0; i < n; ++i) {
    int id = spy__get_DriveId(static_cast<unsigned>(drives[i]));
    int controller = spy__get_InControllerNumber(static_cast<unsigned>(id));
    // A drive whose controller could not be read is left out without a sign to the caller, so the
    // result may be incomplete.
    if (controller == -1) continue;
    bool seen = false;
    for (int k = 0; k < found && !seen; ++k) seen = controllers[k] == controller;
    if (seen) continue;
    // Tested after the duplicate check, so a full list ends the loop only when a new controller
    // turns up. A null controllers stops here at the first one found and returns 0.
    if (found >= capacity || !controllers) break;
    controllers[found++] = controller;
  }
  return found;
}

int spy__get_Controllers(unsigned ld, int* controllers) {
  return spy__get_Controllers_n(ld, controllers, SPY_DRIVE_LIST_MAX);
}

// Rounds a capacity down so that each share is a multiple of 4096, then returns the total. For
// 1000000, mode 1 with 3 members gives shares of 331776 and a total of 995328; mode 2 rounds the
// whole to 999424; any other mode rounds each half to 499712, again 999424 in total.
long long spy__validate_LogicalDriveCapacity(int mode, unsigned char members, unsigned capacity) {
  // The smallest capacity accepted is 65536.
  if (capacity <= 0xFFFF) return -1;
  unsigned long long share;
  switch (mode) {
    case 1:
      if (members == 0) return -1;
      share = capacity / members;
      break;
    case 2: share = capacity; break;
    default: share = capacity / 2; break;
  }
  // Rounding the share rather than the total keeps the members equal. A share below 4096 becomes
  // 0, so 65536 over 17 members returns 0, not -1.
  share -= share % 4096;
  if (mode == 1) return static_cast<long long>(share * members);
  if (mode == 2) return static_cast<long long>(share);
  return static_cast<long long>(share * 2);
}

}  // extern "C"
