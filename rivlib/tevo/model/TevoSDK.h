// The library holder of the TEVO build of the plug-in front: it owns the
// one TevoLib the front talks to through the library interface.
#pragma once

#include "Rivlib.h"

class TevoLib;

namespace qlSDK {
class RivlibSDK {
 public:
  RivlibSDK();
  ~RivlibSDK();
  RivlibSDK(const RivlibSDK&) = delete;
  RivlibSDK& operator=(const RivlibSDK&) = delete;
  Rivlib* getLibHandle() const;

 private:
  TevoLib* lib;
};
}  // namespace qlSDK
