// Arbitrary controller replies to the TEVO firmware requests the model reads:
// the configuration and function pages, the physical-device page, INQUIRY
// and its vital product data, readiness, disk information and true ids, the
// array metadata, the event log, the SAS port mode pages, the SAF-TE and SES
// reads and a new logical device's path. One adapter is found from a fixed
// host file. The input's first byte picks the group of requests; every
// request takes the next reply record of the input:
//   selector (status 0, 12, 2, 128, 5 or a failed ioctl), length (2 bytes,
//   little endian), data.
// The data fills the request's data area (a shorter record leaves the rest
// zero, a longer one is cut) and, with status 2 or 128, the sense bytes too.
// Past the input every request fails. Every accessor is read over every
// index; nothing may be read or written outside the request's buffer.
#include <errno.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "commands/WkrArrayCommands.h"
#include "commands/WkrConfigPages.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrGetEvents.h"
#include "commands/WkrMetaData.h"
#include "commands/WkrProtocolSpecificPort.h"
#include "commands/WkrSESCommand.h"
#include "commands/WkrSafteCommand.h"
#include "memfs.h"
#include "model/LinuxTevoConfigBuilder.h"

namespace {

const uint8_t* g_cData;
size_t g_cSize, g_cAt;
volatile unsigned g_cSink;

int TevoCommandIoctl(const std::string&, unsigned long request, void* arg) {
  if (request != tevo::kOmbrelIoctl) {
    errno = ENOTTY;
    return -1;
  }
  if (g_cAt + 3 > g_cSize) {
    g_cAt = g_cSize;
    errno = EIO;
    return -1;
  }
  static const uint16_t kStatus[] = {0, 12, 2, 128, 5};
  const uint8_t selector = g_cData[g_cAt] % 6;
  size_t n = size_t(g_cData[g_cAt + 1]) | size_t(g_cData[g_cAt + 2]) << 8;
  g_cAt += 3;
  n = std::min(n, g_cSize - g_cAt);
  const uint8_t* reply = g_cData + g_cAt;
  g_cAt += n;
  if (selector == 5) {
    errno = EIO;
    return -1;
  }
  auto* block = static_cast<uint8_t*>(arg);
  uint8_t* area;
  std::memcpy(&area, block + tevo::kReqDataAddr, sizeof area);
  const size_t length = tevo::le32(block + tevo::kReqDataLength);
  if (area && length) std::memcpy(area, reply, std::min(n, length));
  tevo::put16(block + tevo::kReqStatus, kStatus[selector]);
  if (kStatus[selector] == 2 || kStatus[selector] == 128)
    std::memcpy(block + tevo::kReqSense, reply, std::min(n, tevo::kReqSenseBytes));
  return 0;
}

void Sink(unsigned v) { g_cSink = g_cSink + v; }

void ReadPages(int id, const _LDTree& root) {
  {
    WkrControllerConfig config(id, root, 0);
    for (unsigned i = 0; i <= tevo::kUnitsInArea; ++i) {
      std::unique_ptr<WkrConfigPage> page(config.getConfigPage(i));
      if (!page) continue;
      WkrDeviceConfigPage device(page->getUTPage());
      WkrAdapterConfigPage adapter(page->getUTPage());
      WkrControllerConfigPage controller(page->getUTPage());
      Sink(page->getUT_Qualifier() + device.getDT_Path().count + unsigned(device.getDT_ReportedLUN()) +
           adapter.getAT_CrntDevices() + unsigned(controller.getCT_SerialNumber()));
    }
  }
  {
    WkrControllerFuncPage functions(id, root);
    Sink(unsigned(functions.getCF_Capabilities()) + functions.getCF_MarkBootArraySupport() +
         functions.getCF_CacheSize());
  }
  {
    WkrDeviceFuncPage device(id, root);
    for (int i = -1; i <= tevo::kPageArea / 2; ++i) Sink(device.getDF_PhysState(i));
    Sink(device.getDF_ArrayState() + unsigned(device.getDF_CrntPoint()));
  }
  {
    WkrAdapterPhysDevicePage devices(id, root, 0);
    WkrDeviceDef def;
    for (unsigned i = 0; i <= devices.getPhysDevCount() && i < 0x10000; ++i) {
      if (devices.getSCSIDevice(uint16_t(i), def)) Sink(unsigned(def.getSD_Capacity()) + def.getSD_State());
      if (devices.getSASDevice(uint16_t(i), def))
        Sink(unsigned(def.getSD_WorldWideID1()) + def.getSD_PortNumber() + def.getSD_Channel());
    }
  }
}

void ReadDevice(int id, const _LDTree& root) {
  // The lengths the model asks for, and the fields it reads of each.
  for (int length : {36, 54, 164}) {
    WkrInquiry inquiry(id, root, length, 0);
    if (!inquiry.isCommandOK()) continue;
    Sink(unsigned(inquiry.getANSIVersion()) + inquiry.getVendorId()[7] + inquiry.getProductId()[13] +
         inquiry.getFirmware()[3] + inquiry.getDataByte(length - 1) + inquiry.getDataByte(length));
    if (length >= 54) Sink(inquiry.getVendorId()[36 + 5]);
    if (length == 164) Sink(inquiry.getSerialNumber()[7] + inquiry.getFruPartNumber()[11]);
  }
  {
    WkrInquiryVPD vpd(id, root, 0);
    Sink(unsigned(vpd.getUnitSerialNumber().size()) + unsigned(vpd.supportedPages().size()));
    unsigned long low = 0, high = 0;
    if (vpd.getSASAddress(low, high)) Sink(unsigned(low ^ high));
  }
  {
    WkrTestUnitReady ready(id, root);
    ready.getPage();
    Sink(ready.isUnitReady());
  }
  Sink(WkrGetDiskInfo(id, root).getDiskInfo().bytes[31]);
  {
    WkrGetTrueID trueId(id, root, root);
    if (trueId.isCommandOK()) Sink(trueId.getTrueID());
  }
  {
    WkrDefineLogicalDevice define(id, root, tevo::metaDataSize(5));
    std::vector<unsigned char> record(size_t(tevo::metaDataSize(5)), 0);
    define.send(record.data());
    if (define.isCommandOK()) Sink(define.getNewPath().count);
  }
}

void ReadMetaData(int id, const _LDTree& root) {
  for (int members : {5, 16}) {
    const int size = tevo::metaDataSize(members);
    WkrMetaData md(size, uint8_t(members));
    WkrReadMetaData read(id, root, size);
    read.readFromArray(md);
    read.readFromDevice(md);
    Sink(md.getSD_NumMembers() + md.getLR_Dirty() + unsigned(md.getSD_TotalBlocks()));
    for (int i = -1; i <= tevo::kMetaViewSlots; ++i)
      if (WkrStoredMember* m = md.getStoredMember(i)) Sink(m->getSM_State() + m->getSM_PhysType());
  }
}

void ReadEvents(int id, const _LDTree& root) {
  WkrGetEvents events(id, root);
  std::string text;
  for (int i = 0; i <= WkrGetEvents::kMaxEvents; ++i) {
    TEVO_EVENT e;
    events.getEvent(uint16_t(i), e);
    if (events.isEventValid(uint16_t(i)) && e.valid) WkrGetEvents::toXML(&e, text);
  }
  if (events.getEventCount() < 0 || events.getEventCount() > WkrGetEvents::kMaxEvents) std::abort();
  Sink(unsigned(text.size()));
}

void ReadPort(int id, const _LDTree& root) {
  WkrProtocolSpecificPort port(id, root, "5000C50000000000");
  for (int i = 0; i <= WkrProtocolSpecificPort::kMaxPhys; ++i)
    if (auto phy = port.getPhy(uint8_t(i))) Sink(unsigned(phy->sasAddress.size()));
  Sink(unsigned(port.getCurrentSpeed()) + unsigned(port.getITNexusLossTime()));
  if (port.getITNexusLossTimeChangeable()) port.setITNexusLossTime(100);
}

void ReadEnclosure(int id, const _LDTree& root) {
  {
    WkrSafteCommand safte(id, root, 512, true, "SUPER   GEM");
    safte.readSlotStatus();
    for (int d = -1; d < 20; ++d) safte.identify(true, d);
    Sink(safte.getSlotHash() + safte.getSafteConfig()->getDeviceSlotCount());
  }
  {
    WkrSES2Command ses(id, root, 2048);
    Buffer page;
    ses.getSupportedDiagnosticPages(page);
    ses.getConfigurationPage(page);
    ses.getEnclosureStatusPage(page);
    ses.getElementDescriptorPage(page);
    ses.getDeviceElementStatusPage(page);
    ses.getDownloadMicrocodeStatusPage(page);
    Sink(page.getSize() ? page.getByte(page.getSize() - 1) : 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session session;
  memfs::State& fs = memfs::state();
  fs.ioctl = &TevoCommandIoctl;
  fs.dirs["/proc/scsi/tvra"] = {"0"};
  fs.files["/proc/scsi/tvra/0"] = "Zendrix Quillar SAS controller\nMajor:251\nFirmware 1.2\n";
  if (size == 0) return 0;
  g_cData = data + 1;
  g_cSize = size - 1;
  g_cAt = 0;
  if (LinuxTevoConfigBuilder::findControllers(true) != 1) std::abort();
  TEVO_NODE node;
  if (!LinuxTevoConfigBuilder::getNodeForAdapterID(0, node)) std::abort();
  _LDTree root{};
  root.count = 1;
  static void (*const kGroups[])(int, const _LDTree&) = {ReadPages,  ReadDevice, ReadMetaData,
                                                         ReadEvents, ReadPort,   ReadEnclosure};
  kGroups[data[0] % (sizeof kGroups / sizeof kGroups[0])](0, root);
  // The node list belongs to this input.
  fs.dirs.clear();
  LinuxTevoConfigBuilder::findControllers(true);
  return 0;
}
