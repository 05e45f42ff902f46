/*
 * Builds the channel objects of a controller from its adapter page and records the device
 * definitions found on the way. Each build() takes bus speed or port data from the adapter page,
 * joins the adapter and unit paths, and reads the physical-device pages there. The parallel-SCSI
 * and SATA builders return one channel 0 whatever the device page answers, while the two SAS
 * builders return one channel per port that shows a device. TevoHardDrive::build and the other
 * device builders look these definitions up in the adapter and give null without them, so channels
 * have to be built before devices.
 */
#include "model/TevoChannels.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "RivDebug.h"
#include "commands/WkrConfigPages.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"

namespace {
void tevoChannelTrace(int bit, const char* what, const char* cls) {
  if (universalDebugFlag & unsigned(bit)) fprintf(stderr, "%s%s\n", what, cls);
}

bool tevoNameIs(const char* name, const char* cls) { return name && strcmp(name, cls) == 0; }

// Path of the adapter unit below the controller; an overlong sum is no path.
bool tevoUnitPath(TevoAdapter* adapter, WkrAdapterConfigPage* page, _LDTree& out) {
  _LDTree a = adapter->getPath(), b = page->getAT_Path();
  if (!LDPathUtils::fits(a, b)) return false;
  out = LDPathUtils::concat(a, b);
  return true;
}

void tevoRecordScsiDefs(TevoAdapter* adapter, const WkrAdapterPhysDevicePage& p) {
  WkrDeviceDef def;
  for (int i = 0; i < p.getPhysDevCount(); ++i)
    if (p.getSCSIDevice(uint16_t(i), def)) adapter->addDeviceDef(def);
}

// The SAS page walk both SAS builders share: records every definition and
// calls make(port) for each port 0-7 that has a device, in page order.
template <typename Make>
bool tevoWalkSasPages(TevoAdapter* adapter, WkrAdapterConfigPage* page, Make make) {
  _LDTree d;
  if (!tevoUnitPath(adapter, page, d)) return false;
  std::unique_ptr<WkrAdapterPhysDevicePage> p(new WkrAdapterPhysDevicePage(adapter->getAdapterID(), d, 0));
  if (!p->isCommandOK()) return false;
  int remaining = p->getPhysDevCount();
  // Rounds up to pages of 32 entries: 40 devices give (40 + 31) / 32 = 2 pages, with 32 entries on
  // the first and 8 on the second.
  int pages = (remaining + 31) / 32;
  for (int k = 0; k < pages; ++k) {
    if (k > 0) {
      p.reset(new WkrAdapterPhysDevicePage(adapter->getAdapterID(), d, uint8_t(k)));
      // A later page that fails ends the walk but keeps what was recorded so far, and the result
      // is still true. Only a path that does not fit or a failed page 0 gives false.
      if (!p->isCommandOK()) break;
    }
    // The test of i comes first so that leaving a full page does not take one more off the
    // remaining count. Entries that yield no SAS device still count against it.
    for (int i = 0; i < 32 && remaining-- > 0; ++i) {
      WkrDeviceDef def;
      if (!p->getSASDevice(uint16_t(i), def)) continue;
      adapter->addDeviceDef(def);
      make(def.getSD_Channel());
    }
  }
  return true;
}

// With first = 300 code 1 gives 301, with first = 400 it gives 401; codes above 1 give 0x7FFFFFFF.
EnumSpeed tevoSasSpeed(unsigned long busSpeed, int first) {
  if (busSpeed == 0) return EnumSpeed(first);
  if (busSpeed == 1) return EnumSpeed(first + 1);
  return EnumSpeed(0x7FFFFFFF);
}
}  // namespace

TevoSCSIChannel::TevoSCSIChannel(Adapter* a, int id, int initiator, EnumSpeed s) : SCSIChannel(a, id, initiator, s) {
  tevoChannelTrace(0x10, "Constructing ", "TevoSCSIChannel");
}
TevoSCSIChannel::~TevoSCSIChannel() { tevoChannelTrace(0x20, "Destructing ", "TevoSCSIChannel"); }
bool TevoSCSIChannel::isInstanceOf(const char* name) const {
  return tevoNameIs(name, "TevoSCSIChannel") || SCSIChannel::isInstanceOf(name);
}

TevoSCSIChannel* TevoSCSIChannel::build(TevoAdapter* adapter, WkrAdapterConfigPage* page) {
  // 6 and 7 are the values TevoHardDrive::getEnumeratedSpeed gives for parallel-SCSI speeds of 160
  // and 320.
  EnumSpeed speed = EnumSpeed(6);
  if (page->getAT_IOBusSpeed() == 5) {
    speed = EnumSpeed(7);
    adapter->setFeature(FeatureEnum(10), 1);
  }
  adapter->setFeature(FeatureEnum(9), 1);
  tevoChannelTrace(0x01, "new ", "TevoSCSIChannel");
  auto* channel = new TevoSCSIChannel(adapter, 0, 7, speed);
  _LDTree d;
  if (tevoUnitPath(adapter, page, d)) {
    WkrAdapterPhysDevicePage p(adapter->getAdapterID(), d, 0);
    if (p.isCommandOK()) tevoRecordScsiDefs(adapter, p);
  }
  return channel;
}

TevoSATAChannel::TevoSATAChannel(Adapter* a, int id, EnumSpeed s, int ports) : SATAChannel(a, id, s, ports) {
  tevoChannelTrace(0x10, "Constructing ", "TevoSATAChannel");
}
TevoSATAChannel::~TevoSATAChannel() { tevoChannelTrace(0x20, "Destructing ", "TevoSATAChannel"); }
bool TevoSATAChannel::isInstanceOf(const char* name) const {
  return tevoNameIs(name, "TevoSATAChannel") || SATAChannel::isInstanceOf(name);
}

TevoSATAChannel* TevoSATAChannel::build(TevoAdapter* adapter, WkrAdapterConfigPage* page) {
  tevoChannelTrace(0x01, "new ", "TevoSATAChannel");
  auto* channel = new TevoSATAChannel(adapter, 0, EnumSpeed(300), page->getAT_NumPorts());
  _LDTree d;
  if (tevoUnitPath(adapter, page, d)) {
    WkrAdapterPhysDevicePage p(adapter->getAdapterID(), d, 0);
    if (p.isCommandOK()) {
      // One less than the target count, so 8 targets give a limit of 7. It is set only once the
      // device page has been read.
      adapter->setLimit(Limit(5), int(page->getAT_MaxTargets()) - 1);
      tevoRecordScsiDefs(adapter, p);
    }
  }
  return channel;
}

TevoSataOnSASChannel::TevoSataOnSASChannel(Adapter* a, int id, EnumSpeed s, int ports) : SATAChannel(a, id, s, ports) {
  tevoChannelTrace(0x10, "Constructing ", "TevoSataOnSASChannel");
}
bool TevoSataOnSASChannel::isInstanceOf(const char* name) const {
  return tevoNameIs(name, "TevoSataOnSASChannel") || SATAChannel::isInstanceOf(name);
}

std::vector<TevoSataOnSASChannel*> TevoSataOnSASChannel::build(TevoAdapter* adapter, WkrAdapterConfigPage* page) {
  EnumSpeed speed = tevoSasSpeed(page->getAT_IOBusSpeed(), 300);
  int ports = page->getAT_NumPorts();
  adapter->setLimit(Limit(5), 15);
  TevoSataOnSASChannel* slots[8] = {};
  std::vector<TevoSataOnSASChannel*> out;
  bool read = tevoWalkSasPages(adapter, page, [&](int c) {
    // The walk calls this once per decoded device, not once per port, so repeats and ports outside
    // 0-7 are dropped here: five disks on port 2 make one channel.
    if (c < 0 || c > 7 || slots[c]) return;
    tevoChannelTrace(0x01, "new ", "TevoSataOnSASChannel");
    slots[c] = new TevoSataOnSASChannel(adapter, c, speed, ports);
  });
  // The walk returns false only before its first call of the lambda, so no channel exists yet that
  // this empty result could lose.
  if (!read) return out;
  for (auto* s : slots)
    if (s) out.push_back(s);
  // The pages were read but named no usable port; the caller still gets one channel 0, with no
  // ports and speed 0x7FFFFFFF.
  if (out.empty()) out.push_back(new TevoSataOnSASChannel(adapter, 0, EnumSpeed(0x7FFFFFFF), 0));
  return out;
}

TevoSASChannel::TevoSASChannel(Adapter* a, int id, EnumSpeed s) : SASChannel(a, id, s) {
  tevoChannelTrace(0x10, "Constructing ", "TevoSASChannel");
}
TevoSASChannel::~TevoSASChannel() { tevoChannelTrace(0x20, "Destructing ", "TevoSASChannel"); }
bool TevoSASChannel::isInstanceOf(const char* name) const {
  return tevoNameIs(name, "TevoSASChannel") || SASChannel::isInstanceOf(name);
}

// Works like TevoSataOnSASChannel::build, but with speed values from 400 and without a port count.
// Going through slots returns the channels in port order, whatever order the pages list the
// devices in.
std::vector<TevoSASChannel*> TevoSASChannel::build(TevoAdapter* adapter, WkrAdapterConfigPage* page) {
  EnumSpeed speed = tevoSasSpeed(page->getAT_IOBusSpeed(), 400);
  adapter->setLimit(Limit(5), 15);
  TevoSASChannel* slots[8] = {};
  std::vector<TevoSASChannel*> out;
  bool read = tevoWalkSasPages(adapter, page, [&](int c) {
    if (c < 0 || c > 7 || slots[c]) return;
    tevoChannelTrace(0x01, "new ", "TevoSASChannel");
    slots[c] = new TevoSASChannel(adapter, c, speed);
  });
  if (!read) return out;
  for (auto* s : slots)
    if (s) out.push_back(s);
  if (out.empty()) out.push_back(new TevoSASChannel(adapter, 0, EnumSpeed(0x7FFFFFFF)));
  return out;
}
