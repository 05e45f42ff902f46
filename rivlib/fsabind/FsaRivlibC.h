// The FSA build's library root: the C layer's root with the FSA
// configuration build and controller count as its own methods.
#pragma once

#include "RivlibC.h"

class FsaRivlibC : public RivlibC {
 public:
  FsaRivlibC();
  ~FsaRivlibC() override;
  RIV_TYPE_NAME("FsaRivlib", RivlibC)
};

// The process's root; null until a creating entry runs and after fsaFinish.
extern FsaRivlibC* gpRivlib __attribute__((visibility("default")));
