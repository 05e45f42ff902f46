// The disk-set node of the FSA binding: an array made from a disk-set record,
// owned by the controller or its cluster partner or by no one.
#pragma once

#include <string>

#include "RivTree.h"
#include "fsa/fsaapi.h"

class FsaAdapterC;

class FsaArrayC : public ArrayC {
 public:
  FsaArrayC(const FSA_DISK_SET_INFO* record, FsaAdapterC* controller, unsigned long arrayID);
  ~FsaArrayC() override;
  RIV_TYPE_NAME("FsaArray", ArrayC)
  void writeTo(WriterC* writer) const override;

  const FSA_DISK_SET_INFO& diskSet() const { return record; }
  int32_t clusterState = 0;
  std::string ownerName = "Unowned";

 private:
  FSA_DISK_SET_INFO record;
};
