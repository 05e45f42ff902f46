/*
 * Builds enclosure objects from INQUIRY data and, where the device announces SAF-TE, reads its
 * slot layout once and keeps it. The manager then uses that layout to turn drive states into slot
 * lights, writing three bytes per slot. Two static maps hold what must outlast a single call: when
 * a drive's identify light was switched on, and the last slot hash seen per enclosure. While a
 * drive has an identify timer, ordinary light updates leave its slot alone; after 900 seconds the
 * next update switches identify off and shows the state again.
 */
#include "model/TevoEnclosure.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Channel.h"
#include "RivDebug.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrDeviceDef.h"
#include "commands/WkrSafteCommand.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"

// Drive key to the second at which identify was switched on. The presence of an entry is what
// marks a drive as being identified.
std::map<std::string, unsigned long> TevoSafteManager::identifyTimers;
// Enclosure key to the last slot hash read. Text keys rather than object pointers let an entry
// still match when the device objects have been built anew.
std::map<std::string, unsigned long> TevoSafteManager::slotHash;

TevoEnclosure::TevoEnclosure(TevoAdapter* a, Channel* c, int id, const char* v, const char* m, const char* s,
                             const char* f, EnumPhysicalDeviceState st, const char* fru, _LDTree p)
    : Enclosure(a, c, id, v, m, s, f, st, fru), path(p) {
  if (universalDebugFlag & 0x10) fputs("Constructing TevoEnclosure\n", stderr);
}

TevoEnclosure::~TevoEnclosure() {
  if (universalDebugFlag & 0x20) fputs("Destructing TevoEnclosure\n", stderr);
}

bool TevoEnclosure::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoEnclosure") == 0) || Enclosure::isInstanceOf(name);
}

std::string TevoEnclosure::identity() const {
  // At most 27 characters: only the first 11 are ever compared.
  std::string text = std::string(vendor) + model + firmwareLevel;
  // The strings build passes in come to at most 8 + 14 + 4 = 26 characters, so they fit uncut.
  if (text.size() > 27) text.resize(27);
  return text;
}

// Returns null when the adapter has no definition for the device or INQUIRY fails. Missing SAF-TE
// data is no failure: the enclosure is still returned, only without slot data.
TevoEnclosure* TevoEnclosure::build(TevoAdapter* adapter, Channel* channel, int target, int lun, _LDTree path) {
  if (!adapter || !channel) return nullptr;
  WkrDeviceDef def;
  if (!adapter->getDeviceDef(channel->getChannelID(), target, lun, def)) return nullptr;
  // The 54 bytes must reach the SAF-TE mark. The vendor field starts at byte 8 of standard INQUIRY
  // data, so the mark at vendor + 36 fills bytes 44 to 49.
  WkrInquiry inquiry(adapter->getAdapterID(), path, 54, lun);
  if (!inquiry.isCommandOK()) return nullptr;
  // INQUIRY fields have a fixed width and no terminator. Each buffer is zeroed and one byte longer
  // than what is copied, which ends the string.
  char vendor[9] = {}, model[15] = {}, firmware[5] = {};
  memcpy(vendor, inquiry.getVendorId(), 8);
  memcpy(model, inquiry.getProductId(), 14);
  memcpy(firmware, inquiry.getFirmware(), 4);
  if (universalDebugFlag & 0x01) fputs("new TevoEnclosure\n", stderr);
  auto* e = new TevoEnclosure(adapter, channel, target, vendor, model, "none", firmware, EnumPhysicalDeviceState(3), "",
                              path);
  if (memcmp(inquiry.getVendorId() + 36, "SAF-TE", 6) == 0) {
    WkrSafteCommand safte(adapter->getAdapterID(), path, 2048, true, e->identity().c_str());
    if (safte.isCommandOK() && safte.getSafteConfig() && safte.getSafteStatus()) {
      // The tree and the enclosure's own members get separate copies, so neither shares a pointer
      // with the other or depends on the command object, which goes out of scope with this block.
      e->addChild(new SafteConfig(*safte.getSafteConfig()));
      e->addChild(new SafteStatus(*safte.getSafteStatus()));
      e->safteConfig = new SafteConfig(*safte.getSafteConfig());
      e->safteStatus = new SafteStatus(*safte.getSafteStatus());
      e->safteDataValid = true;
    }
  }
  return e;
}

namespace {
std::string tevoSafteKey(Adapter* a, const _LDTree& path) {
  char text[128];
  // The longest head, "Adapter-2147483648,", takes 19 characters and a terminator, so 32 bytes
  // cannot cut it.
  char head[32];
  snprintf(head, sizeof head, "Adapter%d,", a ? a->getAdapterID() : -1);
  return std::string(head) + LDPathUtils::sPrintPath(path, text, int(sizeof text));
}

// The returned pointers still belong to the tree. The cast is unchecked and relies on the filter
// having selected by class name; a null root gives an empty list.
std::vector<TevoEnclosure*> tevoEnclosuresUnder(RaidObject* root) {
  std::vector<TevoEnclosure*> out;
  if (!root) return out;
  FilterCollection all(root);
  all.apply("TevoEnclosure", false);
  for (int i = 0; i < all.size(); ++i) out.push_back(static_cast<TevoEnclosure*>(all.elementAt(i)));
  return out;
}

unsigned long tevoSafteNow() { return static_cast<unsigned long>(hwio::now_ms() / 1000); }
}  // namespace

std::string TevoSafteManager::getKey(TevoHardDrive* d) {
  return d ? tevoSafteKey(d->getAdapter(), d->getPhysicalPath()) : "";
}

std::string TevoSafteManager::getKey(TevoEnclosure* e) { return e ? tevoSafteKey(e->getAdapter(), e->getPath()) : ""; }

// True when the drive's slot may show its state. With a timer started at second 1000, the answer
// is still false at 1900; at 1901 identify is switched off and the answer is true.
bool TevoSafteManager::okToSetSafteLights(TevoHardDrive* d) {
  std::string key = getKey(d);
  auto it = identifyTimers.find(key);
  if (it == identifyTimers.end()) return true;
  if (tevoSafteNow() - it->second <= 900) return false;
  // The entry must go before identify is called. Switching off updates the lights, which comes
  // back to this method for the same drive; with the expired entry still there and no enclosure
  // answering, the calls would never end.
  identifyTimers.erase(it);
  identify(d, false);
  return true;
}

// Returns -2 without a drive, an adapter or an enclosure on the drive's channel, and -9 when no
// enclosure accepted the command.
Ret TevoSafteManager::identify(TevoHardDrive* d, bool on) {
  auto* adapter = d ? static_cast<TevoAdapter*>(d->getAdapter()) : nullptr;
  if (!adapter) return Ret(-2);
  std::vector<TevoEnclosure*> enclosures = tevoEnclosuresUnder(d->getChannel());
  if (enclosures.empty()) return Ret(-2);
  // Takes the drive's state lights off first, so that they do not mix with the identify signal.
  if (on) clearSafteLights(adapter, d);
  bool reached = false;
  for (TevoEnclosure* e : enclosures) {
    WkrSafteCommand c(adapter->getAdapterID(), e->getPath(), 2048, true, e->identity().c_str());
    // The command goes to each enclosure on the channel with the drive's device ID, without
    // working out which one holds the drive. One acceptance is enough for success.
    c.identify(on, d->getDeviceID());
    if (c.isCommandOK()) reached = true;
  }
  // The timer follows what an enclosure accepted. A switch-off that reached none keeps its entry,
  // so the update below still passes over the drive until the 900 seconds are over.
  if (reached) {
    if (on)
      identifyTimers[getKey(d)] = tevoSafteNow();
    else
      identifyTimers.erase(getKey(d));
  }
  if (!on) updateSafteLights(adapter, d);
  return Ret(reached ? 0 : -9);
}

// Sends one slot message per enclosure with valid SAF-TE data. A null drive means all drives;
// otherwise the slots of other drives keep zero bytes. Clearing does not consult the identify
// timers.
Ret TevoSafteManager::writeLights(TevoAdapter* adapter, TevoHardDrive* drive, bool clear) {
  for (TevoEnclosure* e : tevoEnclosuresUnder(adapter)) {
    SafteConfig* config = e->getSafteConfig();
    SafteStatus* status = e->getSafteStatus();
    if (!e->isSafteDataValid() || !config || !status) continue;
    unsigned short slots = config->getDeviceSlotCount();
    // One operation byte and three bytes per slot: 6 slots give 19 bytes, with slot 0 in bytes 1
    // to 3 and slot 5 in bytes 16 to 18.
    int n = 3 * int(slots) + 1;
    std::vector<char> buffer(size_t(n), 0);
    buffer[0] = 0x10;
    Channel* channel = e->getChannel();
    for (int i = 0; i < int(slots); ++i) {
      int id = status->getDeviceIDFromSlotNumber(i);
      Addr at(uint32_t(adapter->getAdapterID()), RIV_NOT_SET, RIV_NOT_SET,
              uint32_t(channel ? channel->getChannelID() : 0), uint32_t(id));
      RaidObject* o = channel ? channel->getObject(at) : nullptr;
      // A slot that is empty or holds something other than a hard drive keeps its zero bytes.
      if (!o || !o->isInstanceOf("TevoHardDrive")) continue;
      auto* d = static_cast<TevoHardDrive*>(o);
      if (drive && drive != d) continue;
      uint8_t first = 0, second = 0;
      if (clear) {
        first = 0x01;
      } else {
        if (!okToSetSafteLights(d)) continue;
        int state = int(d->getState());
        bool pfa = d->getPfaError();
        // The flags add up. A drive in state 5 with a predicted failure gets 0x04 + 0x40 = 0x44, a
        // spare in state 4 without one gets 0x01 in both bytes, and state 0 without one gets 0x81.
        if (!pfa && state != 2) first |= 0x01;
        if (state == 2) first |= 0x02;
        if (state == 5) first |= 0x04;
        if (pfa) first |= 0x40;
        if (state == 0) first |= 0x80;
        if (state == 4) second = 0x01;
      }
      buffer[size_t(1 + 3 * i)] = char(first);
      buffer[size_t(2 + 3 * i)] = char(second);
    }
    WkrSafteCommand c(adapter->getAdapterID(), e->getPath(), n, false, e->identity().c_str());
    c.writeSlotStatus(buffer.data(), n);
  }
  return Ret(0);
}

Ret TevoSafteManager::updateSafteLights(TevoAdapter* adapter, TevoHardDrive* drive) {
  return adapter ? writeLights(adapter, drive, false) : Ret(0);
}

Ret TevoSafteManager::clearSafteLights(TevoAdapter* adapter, TevoHardDrive* drive) {
  return adapter ? writeLights(adapter, drive, true) : Ret(0);
}

// The first hash seen for an enclosure is only recorded and is no change. The loop goes on after a
// difference, so that one call brings the hashes of all readable enclosures up to date.
bool TevoSafteManager::detectSlotEvents(TevoAdapter* adapter) {
  bool changed = false;
  for (TevoEnclosure* e : tevoEnclosuresUnder(adapter)) {
    WkrSafteCommand c(adapter->getAdapterID(), e->getPath(), 2048, true, e->identity().c_str());
    // A failed read leaves the stored hash alone, so the next good read is compared with the last
    // good one.
    if (!c.isCommandOK() || c.readSlotStatus().getReturn() != 0) continue;
    std::string key = getKey(e);
    unsigned long hash = c.getSlotHash();
    auto it = slotHash.find(key);
    if (it != slotHash.end() && it->second != hash) changed = true;
    slotHash[key] = hash;
  }
  return changed;
}
