// The SES-2 enclosure node of the FSA build: reads the enclosure's
// diagnostic pages through the controller's enclosure manager, keeps them
// for the node's life (the base indexes into them), fills the item counters
// and supplies the Download Microcode page transfers of firmware downloads.
#pragma once

#include <cstdio>
#include <vector>

#include "Ses2Enclosure.h"

struct FSA_ENCLOSURE_MGT;
class FsaAdapterC;

class FsaSes2EnclosureC : public Ses2EnclosureC {
 public:
  FsaSes2EnclosureC(ChannelC* channel, DeviceInterfaceC* interface, unsigned long enclosureIndex, const char* vendor,
                    const char* model, const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
  ~FsaSes2EnclosureC() override;
  RIV_TYPE_NAME("FSASESEnclosureDevice", Ses2EnclosureC)

  bool GetSesPage(FSA_ENCLOSURE_MGT* request, unsigned char page, unsigned long allocation, unsigned char* buffer);
  Ret sendDownloadMicrocodeControlPage(unsigned char subenclosureId, unsigned char mode, unsigned char bufferId,
                                       unsigned long offset, unsigned long imageLength, Buffer& data) override;
  Ret getDownloadMicrocodeStatusPage(Buffer& page) override;
  static void PrintHexDump(FILE* file, const void* bytes, unsigned length);

  unsigned long getEnclosureIndex() const { return enclosureIndex; }
  // The stored Enclosure Status page in its whole buffer.
  const std::vector<unsigned char>& statusPage() const { return page2; }

 private:
  void readPages();
  void countItems();

  unsigned long enclosureIndex;
  FsaAdapterC* controller = nullptr;
  std::vector<unsigned char> page0, page1, page2, page7, page10;
};
