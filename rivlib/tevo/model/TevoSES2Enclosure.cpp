/*
 * Reads an SES-2 enclosure's diagnostic pages when the device is built, then works from those kept
 * pages to switch identification and the alarm, and passes firmware pieces on to the enclosure.
 * Identification and alarm calls go to the manager's static methods, which share one path: a
 * zeroed control page is laid out from the kept status page and type headers, a callback marks the
 * wanted elements, and the page is sent. Identifying a drive also starts or drops a timer, which
 * okToSetSafteLights consults. The download calls need valid SES data and support for page 0x0E.
 */
#include "model/TevoSES2Enclosure.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Channel.h"
#include "RivDebug.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrDeviceDef.h"
#include "commands/WkrSESCommand.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoSESControl.h"
#include "model/TevoSESEnclosure.h"

// These maps are separate from TevoSESManager's, although both managers build their keys the same
// way, so an identify noted by one is not seen by the other.
std::map<std::string, unsigned long> TevoSES2Manager::identifyTimers;
std::map<std::string, unsigned long> TevoSES2Manager::slotHash;

TevoSES2EnclosureDevice::TevoSES2EnclosureDevice() { rivdebug::constructing("TevoSES2EnclosureDevice"); }

TevoSES2EnclosureDevice::TevoSES2EnclosureDevice(const TevoSES2EnclosureDevice& o)
    : SES2EnclosureDevice(o), path(o.path) {}

TevoSES2EnclosureDevice::TevoSES2EnclosureDevice(Adapter* a, Channel* c, int id, const char* v, const char* m,
                                                 const char* s, const char* f, EnumPhysicalDeviceState st,
                                                 const char* fru, _LDTree p)
    : SES2EnclosureDevice(a, c, id, v, m, s, f, st, fru), path(p) {
  rivdebug::constructing("TevoSES2EnclosureDevice");
}

TevoSES2EnclosureDevice::~TevoSES2EnclosureDevice() { rivdebug::destructing("TevoSES2EnclosureDevice"); }

// The name compared here is the one tevoSes2EnclosuresUnder filters by before it casts, so the two
// strings must stay equal. A null name skips strcmp and goes on to the base class.
bool TevoSES2EnclosureDevice::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoSES2EnclosureDevice") == 0) || SES2EnclosureDevice::isInstanceOf(name);
}

TevoSES2EnclosureDevice* TevoSES2EnclosureDevice::build(TevoAdapter* adapter, Channel* channel, int deviceID, int lun,
                                                        _LDTree path) {
  if (!adapter || !channel) return nullptr;
  WkrDeviceDef def;
  if (!adapter->getDeviceDef(channel->getChannelID(), deviceID, lun, def)) return nullptr;
  int id = adapter->getAdapterID();
  WkrInquiry inquiry(id, path, 36, lun);
  if (!inquiry.isCommandOK()) return nullptr;
  // Each array is one byte longer than the copy made into it and starts zeroed, which keeps the
  // text terminated even when the device fills the whole field.
  char vendor[9] = {}, model[16] = {}, firmware[5] = {};
  memcpy(vendor, inquiry.getVendorId(), 8);
  memcpy(model, inquiry.getProductId(), 15);
  memcpy(firmware, inquiry.getFirmware(), 4);
  if (universalDebugFlag & 0x01) fputs("new TevoSES2EnclosureDevice\n", stderr);
  auto* e = new TevoSES2EnclosureDevice(adapter, channel, deviceID, vendor, model, "", firmware,
                                        EnumPhysicalDeviceState(3), "", path);
  WkrSES2Command ses(id, path, 2048);
  Buffer page;
  ses.getSupportedDiagnosticPages(page);
  e->setSupportedDiagnosticPages(page);
  // Pages 7 and 0x0A are requested only when configuration and status (pages 1 and 2) are both on
  // offer. initSESData still runs when they are not.
  if (e->supportsDiagnosticPage(1) && e->supportsDiagnosticPage(2)) {
    ses.getConfigurationPage(page);
    e->setConfigurationPage(page);
    ses.getEnclosureStatusPage(page);
    e->setStatusPage(page);
    if (e->supportsDiagnosticPage(7)) {
      ses.getElementDescriptorPage(page);
      e->setElementDescriptorPage(page);
    }
    if (e->supportsDiagnosticPage(0x0A)) {
      ses.getDeviceElementStatusPage(page);
      e->setDeviceElementStatusPage(page);
    }
  }
  e->initSESData();
  return e;
}

Ret TevoSES2EnclosureDevice::identifyDevice(bool on) { return TevoSES2Manager::identify(this, on); }

Ret TevoSES2EnclosureDevice::setAlarmState(EnumAlarmState state) { return TevoSES2Manager::setAlarmState(this, state); }

namespace {
void tevoSes2Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  p[at] = uint8_t(v >> 24);
  p[at + 1] = uint8_t(v >> 16);
  p[at + 2] = uint8_t(v >> 8);
  p[at + 3] = uint8_t(v);
}
}  // namespace

// Builds a 24-byte header followed by the data, zero-padded to a multiple of four. Five bytes of
// data give a 32-byte page with 28 in its length field, since that field leaves out the first four
// bytes. Missing SES data, an oversized piece or an unreadable configuration page gives -2, an
// unsupported page -1.
Ret TevoSES2EnclosureDevice::sendDownloadMicrocodeControlPage(unsigned char subenclosure, unsigned char mode,
                                                              unsigned char bufferID, unsigned long offset,
                                                              unsigned long imageLength, Buffer& data) {
  if (!isSESDataValid()) return Ret(-2);
  if (!supportsDiagnosticPage(0x0E)) return Ret(-1);
  // The page must fit the request: a longer piece is refused, not cut.
  if (data.getSize() > kMaxDownloadPiece) return Ret(-2);
  WkrSES2Command c(adapter ? adapter->getAdapterID() : -1, path, 2048);
  Buffer config;
  c.getConfigurationPage(config);
  // Byte 0 is the page code, so a value other than 1 means there is no configuration page to take
  // the generation code from.
  if (config.getByte(0) != 1) return Ret(-2);
  size_t length = data.getSize();
  size_t total = 24 + ((length + 3) & ~size_t(3));
  std::vector<uint8_t> page(total, 0);
  page[0] = 0x0E;
  page[1] = subenclosure;
  page[2] = uint8_t((total - 4) >> 8);
  page[3] = uint8_t((total - 4) & 0xFF);
  // The generation code comes from the page just read rather than the one kept at build time,
  // because an enclosure refuses a control page whose code no longer matches its configuration.
  for (uint32_t i = 4; i < 8; ++i) page[i] = config.getByte(i);
  page[8] = mode;
  page[11] = bufferID;
  tevoSes2Put32(page, 12, uint32_t(offset));
  tevoSes2Put32(page, 16, uint32_t(imageLength));
  // This is the length before padding: 5 in the example above, not 8, so the padding is not taken
  // for image data.
  tevoSes2Put32(page, 20, uint32_t(length));
  if (length > 0) memcpy(page.data() + 24, data.getAddr(), length);
  Buffer out = tevoses::toBuffer(page);
  c.sendDownloadMicrocodeControlPage(out);
  return c.getRet();
}

Ret TevoSES2EnclosureDevice::getDownloadMicrocodeStatusPage(Buffer& page) {
  if (!isSESDataValid()) return Ret(-2);
  if (!supportsDiagnosticPage(0x0E)) return Ret(-1);
  WkrSES2Command c(adapter ? adapter->getAdapterID() : -1, path, 2048);
  c.getDownloadMicrocodeStatusPage(page);
  // Success is judged by the page code of the reply, not by the command's own result.
  return Ret(page.getByte(0) == 0x0E ? 0 : -2);
}

namespace {
std::vector<TevoSES2EnclosureDevice*> tevoSes2EnclosuresUnder(RaidObject* root) {
  std::vector<TevoSES2EnclosureDevice*> out;
  if (!root) return out;
  FilterCollection all(root);
  all.apply("TevoSES2EnclosureDevice", false);
  for (int i = 0; i < all.size(); ++i) out.push_back(static_cast<TevoSES2EnclosureDevice*>(all.elementAt(i)));
  return out;
}

// Sends an enclosure control page in which edit has marked the elements.
template <typename Edit>
bool tevoSes2SendControl(TevoSES2EnclosureDevice* e, Edit edit) {
  // The caller must have checked that the enclosure has an adapter. Elements that edit leaves
  // alone keep a zero select bit, which tells the enclosure to ignore them. With one header of two
  // elements the page is 20 bytes long and edit sees offsets 12 and 16; offset 8 holds the overall
  // element.
  Buffer status = e->getStatusPage();
  auto headers = e->getTypeDescriptorHeaders();
  std::vector<uint8_t> page = tevoses::controlPage(2, status, headers);
  tevoses::forEachElement(headers, [&](int type, size_t at) {
    if (at + 4 <= page.size()) edit(type, &page[at]);
  });
  Buffer out = tevoses::toBuffer(page);
  WkrSES2Command c(e->getAdapter()->getAdapterID(), e->getPath(), 2048);
  return c.sendEnclosureControlPage(out);
}
}  // namespace

std::string TevoSES2Manager::getKey(TevoHardDrive* d) { return TevoSESManager::getKey(d); }

std::string TevoSES2Manager::getKey(TevoSESEnclosureDevice* e) { return TevoSESManager::getKey(e); }

bool TevoSES2Manager::okToSetSafteLights(TevoHardDrive* d) {
  return tevoses::lightsFree(
      identifyTimers, getKey(d), [](TevoHardDrive* drive) { identify(drive, false); }, d);
}

Ret TevoSES2Manager::identify(TevoHardDrive* d, bool on) {
  Adapter* adapter = d ? d->getAdapter() : nullptr;
  if (!adapter) return Ret(-2);
  bool sataOnSas = d->getChannel() && d->getChannel()->isInstanceOf("TevoSataOnSASChannel");
  TevoSES2EnclosureDevice* used = nullptr;
  // 0x7FFFFFFF stands for "no such element". Finding either index is enough, and the search stops
  // at the first enclosure that has one.
  uint32_t device = 0x7FFFFFFF, array = 0x7FFFFFFF;
  for (TevoSES2EnclosureDevice* e : tevoSes2EnclosuresUnder(adapter)) {
    if (!e->isSESDataValid()) continue;
    if (sataOnSas) {
      // A SATA drive on a SAS channel is not looked up in the enclosure; its port number serves as
      // the index for both element types.
      device = array = uint32_t(d->getSataPortNumber());
    } else {
      device = e->getDeviceIndexForDrive(d);
      array = e->getArrayDeviceIndexForDrive(d);
    }
    if (device != 0x7FFFFFFF || array != 0x7FFFFFFF) {
      used = e;
      break;
    }
  }
  if (!used) return Ret(-2);
  // The counters run across all headers of a type in page order. With two device headers of two
  // elements each, index 3 is the second element of the second header.
  uint32_t devices = 0, arrays = 0;
  bool accepted = tevoSes2SendControl(used, [&](int type, uint8_t* el) {
    uint32_t wanted = 0x7FFFFFFF, seen = 0;
    if (type == 0x01) {
      seen = devices++;
      wanted = device;
    } else if (type == 0x17) {
      seen = arrays++;
      wanted = array;
    } else {
      return;
    }
    if (seen != wanted) return;
    el[0] = 0x80;
    // Switching off still sets the select bit in byte 0; without it the enclosure would ignore the
    // cleared request and the light would stay on.
    el[2] = on ? 0x02 : 0x00;
  });
  if (accepted) {
    // The timer follows what the enclosure accepted, so a refused page leaves it as it was.
    tevoses::noteIdentify(identifyTimers, getKey(d), on);
    if (!on) updateSafteLights(static_cast<TevoAdapter*>(adapter), d);
  }
  return Ret(accepted ? 0 : -9);
}

Ret TevoSES2Manager::identify(TevoSES2EnclosureDevice* e, bool on) {
  if (!e || !e->getAdapter()) return Ret(-2);
  bool accepted = tevoSes2SendControl(e, [&](int type, uint8_t* el) {
    if (type != 0x0E) return;
    el[0] = 0x80;
    el[1] = on ? 0x80 : 0x00;
  });
  return Ret(accepted ? 0 : -9);
}

Ret TevoSES2Manager::setAlarmState(TevoSES2EnclosureDevice* e, EnumAlarmState state) {
  if (!e || !e->getAdapter()) return Ret(-2);
  bool accepted = tevoSes2SendControl(e, [&](int type, uint8_t* el) {
    if (type != 0x06) return;
    // Select alone, with the other bits zero, is what the default case sends. State 2 adds the
    // disable bit: 0x80 | 0x20 = 0xA0.
    el[0] = 0x80;
    switch (int(state)) {
      case 2: el[0] = 0xA0; break;  // disabled
      case 3: el[3] = 0x40; break;  // muted
      case 4: el[3] = 0x02; break;  // the non-critical tone
      default: break;               // enabled, or the tone cleared
    }
  });
  return Ret(accepted ? 0 : -9);
}

Ret TevoSES2Manager::updateSafteLights(TevoAdapter*, TevoHardDrive*) { return Ret(0); }

bool TevoSES2Manager::detectSlotEvents(TevoAdapter* adapter) {
  bool changed = false;
  if (!adapter) return changed;
  FilterCollection all(adapter);
  all.apply("TevoSESEnclosureDevice", false);
  for (int i = 0; i < all.size(); ++i) {
    auto* e = static_cast<TevoSESEnclosureDevice*>(all.elementAt(i));
    // The hash call stands before the assignment, not behind a test of changed, so the stored hash
    // of every valid enclosure is refreshed even after a change was found.
    if (e->isSESDataValid() && tevoses::slotsChanged(slotHash, getKey(e), tevoses::deviceHash(e))) changed = true;
  }
  return changed;
}
