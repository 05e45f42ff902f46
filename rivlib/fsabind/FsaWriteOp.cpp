/*
 * Turns FSA statuses into return codes and finds a node's FSA attachment or controller, giving
 * null for other kinds.
 */
#include "FsaWriteOp.h"

#include "FsaAdapterC.h"
#include "FsaAttach.h"

// Status 0 is a failure too: it is written and gives -5.
int fsaApiResult(ApiParameterWriter& writer, const char* api, FSA_STATUS status) {
  if (status == 1) return 0;
  writer.writeApiError(api, static_cast<long>(status));
  return -5;
}

// The static_cast checks nothing, so the isInstanceOf test must come first.
FsaPhysicalDeviceAttach* fsaDeviceAttachOf(const StorObjectC* node) {
  if (node == nullptr) return nullptr;
  SerializableC* attach = node->getAttachment();
  if (attach == nullptr || !attach->isInstanceOf("FsaPhysicalDeviceAttach")) return nullptr;
  return static_cast<FsaPhysicalDeviceAttach*>(attach);
}

FsaAdapterC* fsaAdapterOf(const StorObjectC* object) {
  AdapterC* controller = fsaControllerOf(object);
  if (controller == nullptr || !controller->isInstanceOf("FsaController")) return nullptr;
  return static_cast<FsaAdapterC*>(controller);
}
