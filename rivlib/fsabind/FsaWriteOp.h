// The shape every state-changing FSA operation shares: check the target's
// kind, hold a read-write handle of its controller for the operation's scope
// (the adapter's lock file is held exactly that long), call the FSA API, and
// turn a failing status into an api element and -5.
#pragma once

#include <optional>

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
//
// The second form opens an operation with its target looked up: no target
// (null) writes `missing` as a bad parameter when it is given and opens
// nothing; status() is then -2, -6 without a handle and 0 when open.
class FsaWriteOp {
 public:
  FsaWriteOp(const StorObjectC* target, ApiParameterWriter& writer) : writer(writer) {
    grabber.emplace(target, &writer);
  }
  FsaWriteOp(const StorObjectC* target, const char* missing, ApiParameterWriter& writer) : writer(writer) {
    if (target != nullptr)
      grabber.emplace(target, &writer);
    else if (missing != nullptr)
      writer.writeBadParam(missing, 0);
  }
  bool ok() const { return grabber && grabber->handle != nullptr; }
  int status() const { return ok() ? 0 : grabber ? -6 : -2; }
  void* handle() const { return grabber ? grabber->handle : nullptr; }
  // fsaApiResult into the operation's writer.
  int result(const char* api, FSA_STATUS status) { return fsaApiResult(writer, api, status); }

 private:
  std::optional<FsaWriteHandleGrabber> grabber;
  ApiParameterWriter& writer;
};
