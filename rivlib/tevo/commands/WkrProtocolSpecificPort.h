// The SAS protocol-specific port mode page (0x19) of one drive: the I_T
// nexus loss time (subpage 0) and the phy descriptors (subpage 1).
#pragma once

#include <memory>
#include <vector>

#include "commands/CSMICommands.h"
#include "commands/LinuxCommand.h"

struct ZDRX_SAS_SSP_PORT_CONTROL_PAGE0 {
  unsigned char bytes[20];
};

class WkrProtocolSpecificPort : public LinuxOmbrelCommand {
 public:
  // Descriptors asked for at most, so that the reply fits the data area.
  static constexpr int kMaxPhys = 42;
  WkrProtocolSpecificPort(int adapterId, const _LDTree& path, const char* deviceAddress);
  ~WkrProtocolSpecificPort() override;
  void getCurrentPage0();
  void getChangeablePage0();
  void setCurrentPage0(const ZDRX_SAS_SSP_PORT_CONTROL_PAGE0* page);
  void getCurrentPage1(uint8_t n);
  int getITNexusLossTime() const { return page0Valid ? lossTime : 0; }
  bool getITNexusLossTimeChangeable() const { return changeable; }
  bool setITNexusLossTime(uint16_t t);
  int getPhyCount() const;
  std::unique_ptr<SASPhy> getPhy(uint8_t i) const;
  int getCurrentSpeed() const;

 private:
  bool readPage(uint8_t pageControl, uint8_t subpage, int length);
  bool changeable = false;
  uint16_t lossTime = 0;
  bool page0Valid = false;
  char deviceAddress[17];
  std::vector<unsigned char> phyPage;
  bool phyPageValid = false;
};
