// Attachments of the FSA build: the FSA record a node was built from, kept
// on the node for later operations and written into its XML element.
#pragma once

#include <cstdint>

#include "RivTree.h"
#include "fsa/adapter.h"
#include "fsa/fsaapi.h"

class FsaChannelAttach : public SerializableC {
 public:
  FsaChannelAttach(ChannelC* channel, const _tagFSA_CHANNEL_ENUM_INFO* record);
  bool isInstanceOf(const char* n) const override;
  const char* typeName() const override { return "FsaChannelAttach"; }
  void writeTo(WriterC* writer) const override;
  void setFsaInfo(const _tagFSA_CHANNEL_ENUM_INFO* record);
  const _tagFSA_CHANNEL_ENUM_INFO& record() const { return info; }

 private:
  ChannelC* channel;
  _tagFSA_CHANNEL_ENUM_INFO info;
};
