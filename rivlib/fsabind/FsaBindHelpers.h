// Helpers shared by the FSA configuration build and the FSA operations: the
// C layer's enumerations in FSA API terms and back, scope-bound holders of
// read-write handles and API argument arrays, drive lookups by FSA address,
// text clean-up for controller strings and the optional debug log
// /var/log/stordbg.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ApiParameter.h"
#include "RivEnums.h"
#include "RivRequests.h"
#include "RivTree.h"
#include "fsa/ct_engine.h"
#include "fsa/fsaapi.h"
#include "fsa/queries.h"

// A failed argument check of an FSA operation, carried to its boundary.
struct ReturnCode {
  int code;
};

// The container identity and record a logical drive of the build carries.
class FsaContainerHolder {
 public:
  virtual ~FsaContainerHolder() = default;
  virtual const tag_FSA_CONTAINER& containerId() const = 0;
};

uint32_t getFsaRaidLevel(EnumRaidLevel level, EnumInitMethod method);
EnumRaidLevel getRaidLevelFromFsa(const FSA_CONTAINER_INFO_EXTND* info);
uint32_t getFsaStripeSize(EnumStripeSize size);
uint32_t getFsaDelay(EnumPriorityLevel priority);
EnumPriorityLevel getPriorityFromFsaDelay(uint32_t delay);

// One fixed-width record in the debug log, when an administrator created it.
void storDbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log's write position (tests look at the wrap).
uint32_t storDbgPosition();
void storDbgSetPosition(uint32_t position);

char* RemoveEndWS(char* text);
void SafeAsciiCopy(void* destination, const void* source, int length);
void WCharToString(std::string& out, const wchar_t* text, unsigned long count);
void WCharToBuff(char* out, const wchar_t* text, unsigned long count);
extern "C" FSA_STATUS fsaPasswordCallback(char* user, char* password, void* context);

// The controller node above a node of the tree, by the node's class.
AdapterC* fsaControllerOf(const StorObjectC* object);

// A read-write handle of the controller above an object for one operation.
class FsaWriteHandleGrabber {
 public:
  FsaWriteHandleGrabber(const StorObjectC* object, ApiParameterWriter* writer);
  ~FsaWriteHandleGrabber();
  FsaWriteHandleGrabber(const FsaWriteHandleGrabber&) = delete;
  FsaWriteHandleGrabber& operator=(const FsaWriteHandleGrabber&) = delete;
  void* handle = nullptr;
  void* auxiliary = nullptr;
};

class FsaStorageDeviceSpaceGrabber {
 public:
  explicit FsaStorageDeviceSpaceGrabber(uint32_t count);
  uint32_t count;
  FSA_STORAGE_DEVICE_SPACE* spaces;

 private:
  std::vector<FSA_STORAGE_DEVICE_SPACE> storage;
};

class FsaContainerArrayGrabber {
 public:
  explicit FsaContainerArrayGrabber(const std::vector<const FsaContainerHolder*>& drives);
  uint32_t count;
  tag_FSA_CONTAINER* containers = nullptr;

 private:
  std::vector<tag_FSA_CONTAINER> storage;
};

class FsaStorageDeviceArrayGrabber {
 public:
  explicit FsaStorageDeviceArrayGrabber(uint32_t count);
  // Throws a ReturnCode of -2 after writing every bad chunk.
  FsaStorageDeviceArrayGrabber(AdapterC* controller, const std::vector<ChunkSpec>& chunks, ApiParameterWriter& writer);
  uint32_t count = 0;
  FSA_STORAGE_DEVICE* devices = nullptr;

 private:
  std::vector<FSA_STORAGE_DEVICE> storage;
};

class FsaContainerInfoGrabber {
 public:
  FsaContainerInfoGrabber();
  FSA_CONTAINER_INFO_EXTND* info;

 private:
  std::vector<uint8_t> storage;
};

struct FsaMorphRelationship {
  uint32_t words[5] = {0, 0, 0, 0, 0};
};

// The FSA adapter name of a controller node of the FSA build, or "".
std::string fsaAdapterNameOf(const AdapterC* controller);
// Its read-only FSA handle, or null.
void* fsaHandleOf(const AdapterC* controller);

HardDriveC* getHardDriveFromFsa(AdapterC* controller, const FSA_STORAGE_DEVICE* device);
HardDriveC* addDeadHardDrive(AdapterC* controller, Addr& addr);

// The C layer's device ID of an FSA address: LUN x 65536 + target.
inline unsigned long fsaDeviceID(const FSA_STORAGE_DEVICE& d) {
  return (static_cast<unsigned long>(d.scsi.lun) << 16) | d.scsi.target;
}
