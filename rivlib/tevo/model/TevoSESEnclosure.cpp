/*
 * Builds SES enclosure devices from an inquiry and their diagnostic pages, and sets slot lights
 * from drive states. Control pages are shaped from the kept status page, and a slot is matched to
 * a drive by the second byte of its status element. An identify starts a timer that makes
 * updateSafteLights pass over the drive; once it has expired, lightsFree switches the identify
 * off, which runs updateSafteLights again for that drive. Slot changes show as a difference from
 * the hash kept by the previous pass. The tevoses helpers take the maps as arguments, so each
 * manager uses them on its own state.
 */
#include "model/TevoSESEnclosure.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Channel.h"
#include "RivDebug.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrDeviceDef.h"
#include "commands/WkrSESCommand.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoSESControl.h"

std::map<std::string, unsigned long> TevoSESManager::identifyTimers;
std::map<std::string, unsigned long> TevoSESManager::slotHash;

TevoSESEnclosureDevice::TevoSESEnclosureDevice() = default;

TevoSESEnclosureDevice::TevoSESEnclosureDevice(const TevoSESEnclosureDevice& o) : SESEnclosureDevice(o), path(o.path) {}

TevoSESEnclosureDevice::TevoSESEnclosureDevice(Adapter* a, Channel* c, int id, const char* v, const char* m,
                                               const char* s, const char* f, EnumPhysicalDeviceState st,
                                               const char* fru, _LDTree p)
    : SESEnclosureDevice(a, c, id, v, m, s, f, st, fru), path(p) {
  rivdebug::constructing("TevoSESEnclosureDevice");
}

TevoSESEnclosureDevice::~TevoSESEnclosureDevice() { rivdebug::destructing("TevoSESEnclosureDevice"); }

bool TevoSESEnclosureDevice::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoSESEnclosureDevice") == 0) || SESEnclosureDevice::isInstanceOf(name);
}

TevoSESEnclosureDevice* TevoSESEnclosureDevice::build(WkrDeviceDef* def, TevoAdapter* adapter, Channel* channel,
                                                      _LDTree path) {
  if (!def || !adapter) return nullptr;
  int target = def->getSD_Device();
  // The path is a by-value copy, so adding the target leaves the caller's path alone. The size
  // test keeps a full path from being written past its end; it is then used unchanged.
  if (path.count < sizeof path.path) path.path[path.count++] = uint8_t(target);
  int id = adapter->getAdapterID();
  WkrInquiry inquiry(id, path, 54, def->getSD_LUN());
  if (!inquiry.isCommandOK()) return nullptr;
  if (!(inquiry.getDataByte(6) & 0x40)) return nullptr;  // no enclosure services
  char vendor[9] = {}, model[15] = {}, firmware[5] = {};
  memcpy(vendor, inquiry.getVendorId(), 8);
  memcpy(model, inquiry.getProductId(), 14);
  memcpy(firmware, inquiry.getFirmware(), 4);
  if (universalDebugFlag & 0x01) fputs("new TevoSESEnclosureDevice\n", stderr);
  auto* e = new TevoSESEnclosureDevice(adapter, channel, int(uint16_t(target)), vendor, model, "none", firmware,
                                       EnumPhysicalDeviceState(3), "", path);
  WkrSESCommand ses(id, path, 2048);
  Buffer page;
  ses.getSupportedDiagnosticPages(page);
  e->setSupportedDiagnosticPages(page);
  // Without both pages the device is still returned, but initSafteData has not run on it here.
  if (e->supportsDiagnosticPage(1) && e->supportsDiagnosticPage(2)) {
    Buffer config, status;
    ses.getConfigurationPage(config);
    ses.getEnclosureStatusPage(status);
    e->setConfigurationPage(config);
    e->setStatusPage(status);
    e->initSafteData();
  }
  return e;
}

namespace tevoses {
std::string slotKey(Adapter* a, const _LDTree& path) {
  char text[128];
  char head[32];
  snprintf(head, sizeof head, "Adapter%d,", a ? a->getAdapterID() : -1);
  return std::string(head) + LDPathUtils::sPrintPath(path, text, int(sizeof text));
}

unsigned long nowSeconds() { return static_cast<unsigned long>(hwio::now_ms() / 1000); }

uint32_t deviceHash(const SESEnclosureDevice* e) {
  uint32_t hash = 0;
  // Only the low four bits of byte 0 count, so other flags in the element cause no slot event. The
  // multiplier makes order matter: codes 1, 5 give 1 * 101 + 5 = 106, while 5, 1 give 506.
  for (const auto& d : e->getDeviceStatus()) hash = hash * 101u + (d.bytes[0] & 0x0Fu);
  return hash;
}

bool lightsFree(std::map<std::string, unsigned long>& timers, const std::string& key, void (*off)(TevoHardDrive*),
                TevoHardDrive* drive) {
  auto it = timers.find(key);
  if (it == timers.end()) return true;
  // An identify started at second 1000 still holds the lights at 1900 and gives way at 1901.
  if (nowSeconds() - it->second <= 900) return false;
  // The entry must go before off runs: off calls identify, which comes back here through
  // updateSafteLights. If the enclosure refused the page, identify would not erase the timer, and
  // an entry still present would be found expired again without end.
  timers.erase(it);
  off(drive);
  return true;
}

void noteIdentify(std::map<std::string, unsigned long>& timers, const std::string& key, bool on) {
  if (on)
    timers[key] = nowSeconds();
  else
    timers.erase(key);
}

bool slotsChanged(std::map<std::string, unsigned long>& hashes, const std::string& key, unsigned long hash) {
  auto it = hashes.find(key);
  // An enclosure seen for the first time has no earlier hash and does not count as changed; its
  // hash is only stored for the next pass.
  const bool changed = it != hashes.end() && it->second != hash;
  hashes[key] = hash;
  return changed;
}
}  // namespace tevoses

namespace {
std::vector<TevoSESEnclosureDevice*> tevoSesEnclosuresUnder(RaidObject* root) {
  std::vector<TevoSESEnclosureDevice*> out;
  if (!root) return out;
  FilterCollection all(root);
  all.apply("TevoSESEnclosureDevice", false);
  for (int i = 0; i < all.size(); ++i) {
    auto* e = static_cast<TevoSESEnclosureDevice*>(all.elementAt(i));
    // Callers read the status page and headers without further checks, so enclosures without valid
    // SES data are dropped here.
    if (e->isSESDataValid()) out.push_back(e);
  }
  return out;
}
}  // namespace

std::string TevoSESManager::getKey(TevoHardDrive* d) {
  return d ? tevoses::slotKey(d->getAdapter(), d->getPhysicalPath()) : "";
}

std::string TevoSESManager::getKey(TevoSESEnclosureDevice* e) {
  return e ? tevoses::slotKey(e->getAdapter(), e->getPath()) : "";
}

bool TevoSESManager::okToSetSafteLights(TevoHardDrive* d) {
  return tevoses::lightsFree(
      identifyTimers, getKey(d), [](TevoHardDrive* drive) { identify(drive, false); }, d);
}

Ret TevoSESManager::identify(TevoHardDrive* d, bool on) {
  auto* adapter = d ? static_cast<TevoAdapter*>(d->getAdapter()) : nullptr;
  if (!adapter) return Ret(-2);
  // The search covers the drive's own channel only. A drive without a channel yields an empty list
  // and so -2.
  std::vector<TevoSESEnclosureDevice*> enclosures = tevoSesEnclosuresUnder(d->getChannel());
  if (enclosures.empty()) return Ret(-2);
  bool reached = false;
  for (TevoSESEnclosureDevice* e : enclosures) {
    Buffer status = e->getStatusPage();
    auto headers = e->getTypeDescriptorHeaders();
    std::vector<uint8_t> page = tevoses::controlPage(2, status, headers);
    tevoses::forEachElement(headers, [&](int type, size_t at) {
      // Byte 1 of a device's status element holds its address, which is compared with the drive's
      // ID. Elements that do not match stay zero and therefore unselected.
      if (type != 1 || status.getByte(uint32_t(at + 1)) != uint32_t(d->getDeviceID()) || at + 4 > page.size()) return;
      page[at] = 0x80;
      page[at + 2] = on ? 0x02 : 0x00;
    });
    Buffer out = tevoses::toBuffer(page);
    WkrSESCommand c(adapter->getAdapterID(), e->getPath(), 2048);
    // One enclosure accepting the page is enough for success; the loop still goes on to the
    // others.
    if (c.sendEnclosureControlPage(out)) reached = true;
  }
  if (reached) tevoses::noteIdentify(identifyTimers, getKey(d), on);
  // Ending an identify lets the lights follow the drive's state again at once, even if no
  // enclosure accepted the page.
  if (!on) updateSafteLights(adapter, d);
  return Ret(reached ? 0 : -9);
}

// With a drive given, only elements whose slot address equals its ID are marked. With null, each
// slot's drive is looked up on the enclosure's channel. The results of sending are not looked at,
// so the return value is 0 in either case.
Ret TevoSESManager::updateSafteLights(TevoAdapter* adapter, TevoHardDrive* drive) {
  if (!adapter) return Ret(0);
  for (TevoSESEnclosureDevice* e : tevoSesEnclosuresUnder(adapter)) {
    Buffer status = e->getStatusPage();
    auto headers = e->getTypeDescriptorHeaders();
    std::vector<uint8_t> enclosurePage = tevoses::controlPage(2, status, headers);
    std::vector<uint8_t> arrayPage = tevoses::controlPage(6, status, headers);
    Channel* channel = e->getChannel();
    tevoses::forEachElement(headers, [&](int type, size_t at) {
      if (type != 1 || at + 4 > enclosurePage.size()) return;
      int slot = status.getByte(uint32_t(at + 1));
      uint8_t* enc = &enclosurePage[at];
      // Both pages were sized from the same headers, so the offset checked against the enclosure
      // page is valid in the array page too.
      uint8_t* arr = &arrayPage[at];
      TevoHardDrive* candidate = drive;
      if (!drive) {
        Addr where(uint32_t(adapter->getAdapterID()), RIV_NOT_SET, RIV_NOT_SET,
                   uint32_t(channel ? channel->getChannelID() : 0), uint32_t(slot));
        RaidObject* o = channel ? channel->getObject(where) : nullptr;
        if (!o || !o->isInstanceOf("TevoHardDrive")) {
          enc[0] = arr[0] = 0x80;  // nothing asked of an empty slot
          return;
        }
        candidate = static_cast<TevoHardDrive*>(o);
      }
      // The ID is compared first because okToSetSafteLights can act: for an expired identify it
      // sends pages of its own before this one goes out.
      if (candidate->getDeviceID() != slot || !okToSetSafteLights(candidate)) return;
      int state = int(candidate->getState());
      bool pfa = candidate->getPfaError();
      if (state == 2) {
        enc[0] |= 0x80;
        enc[3] |= 0x20;
      }
      // The marks below are combined with OR, so they can add up. State 5 without a predicted
      // failure gives array bytes 0x80, 0x82; state 4 with one gives 0xC0, 0x20, where 0x40 is the
      // predicted failure bit.
      if (!pfa && state != 2) {
        arr[0] |= 0x80;
        arr[1] |= 0x80;
      }
      if (state == 5) {
        arr[0] |= 0x80;
        arr[1] |= 0x02;
      }
      if (state == 4) {
        arr[0] |= 0x80;
        arr[1] |= 0x20;
      }
      if (pfa) arr[0] |= 0xC0;
    });
    Buffer arrayOut = tevoses::toBuffer(arrayPage), enclosureOut = tevoses::toBuffer(enclosurePage);
    WkrSESCommand c(adapter->getAdapterID(), e->getPath(), 2048);
    c.sendArrayControlPage(arrayOut);
    c.sendEnclosureControlPage(enclosureOut);
  }
  return Ret(0);
}

bool TevoSESManager::detectSlotEvents(TevoAdapter* adapter) {
  bool changed = false;
  if (!adapter) return changed;
  for (TevoSESEnclosureDevice* e : tevoSesEnclosuresUnder(adapter))
    if (tevoses::slotsChanged(slotHash, getKey(e), tevoses::deviceHash(e))) changed = true;
  return changed;
}
