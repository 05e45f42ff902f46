// The shape every state-changing FSA operation shares: check the target's
// kind, hold a read-write handle of its controller for the operation's scope
// (the adapter's lock file is held exactly that long), call the FSA API, and
// turn a failing status into an api element and -5.
#pragma once

#include "ApiParameter.h"
#include "FsaBindHelpers.h"
#include "RivTree.h"
#include "fsa/fsaapi.h"

class FsaAdapterC;
class FsaPhysicalDeviceAttach;

// 0 for status 1; any other status is written as an api element and gives -5.
int fsaApiResult(ApiParameterWriter& writer, const char* api, FSA_STATUS status);

// The FSA device attachment of a node, or null when it has none of that kind.
FsaPhysicalDeviceAttach* fsaDeviceAttachOf(const StorObjectC* node);

// The FSA controller node above an object (the object itself when it is
// one), or null.
FsaAdapterC* fsaAdapterOf(const StorObjectC* object);

// A read-write handle for one operation. Without one (ok() false) the open
// failure is already in the writer and the operation returns -6.
class FsaWriteOp {
 public:
  FsaWriteOp(const StorObjectC* target, ApiParameterWriter& writer) : grabber(target, &writer), writer(writer) {}
  bool ok() const { return grabber.handle != nullptr; }
  void* handle() const { return grabber.handle; }
  // fsaApiResult into the operation's writer.
  int result(const char* api, FSA_STATUS status) { return fsaApiResult(writer, api, status); }

 private:
  FsaWriteHandleGrabber grabber;
  ApiParameterWriter& writer;
};
