// The adapter's upkeep between scans, its spares, and the process-wide
// registries that outlive every tree.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ObjectTree.h"
#include "Records.h"
#include "commands/WkrDeviceData.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoEnclosure.h"
#include "model/TevoSES2Enclosure.h"
#include "model/TevoSESEnclosure.h"
#include "model/TevoLogicalDrive.h"

// Does an adapter's periodic work and keeps two registries whose entries pair the adapter's PCI
// position with a path's text. A housekeeping pass refreshes the enclosure lights, rescans on slot
// events, tries to start a spare, then drops logical drive ids whose path is gone. The ids are
// handed out by registerLogicalDrive, so what the pass prunes becomes free for reuse there. These
// statics are shared by every adapter object in the process, so they survive the rebuilding of a
// tree.
std::map<int, int32_t> TevoAdapter::lastRecoveryTime;
std::vector<TEVO_PERSISTENT_LOGICAL_DRIVE_ID_ENTRY> TevoAdapter::persistentLogicalDriveIDs;
std::vector<TEVO_PERSISTENT_PHYSICAL_DEVICE_ENTRY> TevoAdapter::inquiryVPDFailures;

namespace {
// Registering, looking up and pruning must format paths through this one helper, because entries
// are matched by comparing the text.
std::string tevoPathText(const _LDTree& path) {
  char text[128];
  return LDPathUtils::sPrintPath(path, text, int(sizeof text));
}

// The cast is unchecked, so className must name T or a class derived from it. The pointers still
// belong to the tree under root.
template <typename T>
std::vector<T*> tevoObjectsUnder(RaidObject* root, const char* className) {
  FilterCollection all(root);
  all.apply(className, false);
  std::vector<T*> out;
  for (int i = 0; i < all.size(); ++i) out.push_back(static_cast<T*>(all.elementAt(i)));
  return out;
}
}  // namespace

std::string TevoAdapter::getAdapterKey() const {
  char key[64];
  // The numbers are printed in hex: bus 26, slot 0, function 1 gives Adapter_1a_0_1.
  snprintf(key, sizeof key, "Adapter_%x_%x_%x", unsigned(pciBus), unsigned(pciSlot), unsigned(pciFunction));
  return key;
}

void TevoAdapter::doHousekeepingActions() {
  auto now = int32_t(hwio::now_ms() / 1000);
  // A controller not seen before gets the value 0 here, and the reference lets the new time be
  // stored without a second look-up.
  int32_t& last = lastRecoveryTime[controllerID];
  // With last at 100, a call at 114 returns and one at 115 goes on. The unsigned cast turns a
  // clock set back, say to 90, into a huge difference, so the work runs instead of waiting for the
  // clock to catch up.
  if (uint32_t(now - last) <= 14) return;
  last = now;
  TevoSafteManager::updateSafteLights(this, nullptr);
  TevoSESManager::updateSafteLights(this, nullptr);
  TevoSES2Manager::updateSafteLights(this, nullptr);
  // The second check is skipped when the first already found an event, as one rescan serves both.
  if (TevoSafteManager::detectSlotEvents(this) || TevoSESManager::detectSlotEvents(this)) scanForDrives(true);
  Progress progress;
  // An unreadable progress or a nonzero status ends the pass here, so neither the spares nor the
  // registered ids are touched.
  if (getProgress(progress).getReturn() != 0 || int(progress.getStatus()) != 0) return;
  if (getFeature(FeatureEnum(20)) == 0) activateSpares();

  // An adapter without logical drives leaves this list empty, and then its entries are all removed
  // below.
  std::vector<std::string> ours;
  for (auto* ld : tevoObjectsUnder<TevoBasicLogicalDrive>(this, "TevoBasicLogicalDrive"))
    ours.push_back(tevoPathText(ld->getPath()));
  // Only this adapter's entries are examined: another adapter's ids stay
  // whatever this one holds.
  std::string key = getAdapterKey();
  auto& reg = persistentLogicalDriveIDs;
  reg.erase(std::remove_if(reg.begin(), reg.end(),
                           [&](const TEVO_PERSISTENT_LOGICAL_DRIVE_ID_ENTRY& e) {
                             return e.adapterKey == key && std::find(ours.begin(), ours.end(), e.path) == ours.end();
                           }),
            reg.end());
}

// Addresses drives in state 4, the state createGlobalSpare sets. The answers are not folded into
// the result, so 0 says only that the walk is over.
Ret TevoAdapter::testAllSpares() {
  Ret result(0);
  result.setUnsignedReturn(0);
  for (auto* d : tevoObjectsUnder<TevoHardDrive>(this, "TevoHardDrive")) {
    if (int(d->getState()) != 4) continue;
    WkrTestUnitReady ready(controllerID, d->getPhysicalPath());
    ready.getPage();
  }
  return result;
}

// Looks for logical drives in state 3 and returns at the first spare that activates, so one call
// starts at most one; later housekeeping passes take care of the others. Finding nothing to do
// also returns 0.
Ret TevoAdapter::activateSpares() {
  if (getLimit(Limit(11)) == 0 && getLimit(Limit(10)) == 0) {
    Ret r(-2);
    r.setAPIReturn(20);
    return r;
  }
  auto drives = tevoObjectsUnder<TevoHardDrive>(this, "TevoHardDrive");
  for (auto* ld : tevoObjectsUnder<TevoBasicLogicalDrive>(this, "TevoBasicLogicalDrive")) {
    if (int(ld->getState()) != 3) continue;
    uint32_t u = ld->getUniqueID();
    // Spares tied to this logical drive's unique id go first, so an unassigned one is not used up
    // while a dedicated one would do. A failed activation just moves on to the next candidate.
    for (auto* d : drives)
      if (int(d->getState()) == 4 && d->getArrayUniqueID() == u) {
        Ret r = d->activateHotSpare(ld);
        if (r.getReturn() == 0) return r;
      }
    // An array id of 0 or 0xFFFFFFFF is taken as belonging to no array.
    for (auto* d : drives)
      if (int(d->getState()) == 4 && (d->getArrayUniqueID() == 0 || d->getArrayUniqueID() == 0xFFFFFFFF)) {
        Ret r = d->activateHotSpare(ld);
        if (r.getReturn() == 0) return r;
      }
  }
  return Ret(0);
}

// Returns an index into the caller's vector, or -1 when nothing fits; null entries are skipped but
// still count as positions. With a minimum of 100 and matching sizes 90, 150, 120, 120 the answer
// is 2, since a tie keeps the earlier drive.
int TevoAdapter::getIndexOfClosestReadyDrive(std::vector<HardDrive*> drives, uint32_t minimumSize,
                                             uint32_t interfaceType) {
  int best = -1;
  uint32_t bestDifference = 0xFFFFFFFF;
  for (size_t i = 0; i < drives.size(); ++i) {
    HardDrive* d = drives[i];
    if (!d) continue;
    auto size = uint32_t(d->getSize());
    if (size < minimumSize || uint32_t(d->getInterfaceType()) != interfaceType) continue;
    if (size - minimumSize < bestDifference) {
      best = int(i);
      bestDifference = size - minimumSize;
    }
  }
  return best;
}

// A known path gets its old id back, otherwise the lowest unused one is taken: with 0, 1 and 3 in
// use the new id is 2. Ids are unique per adapter key only, so two adapters can both have an id 0.
int TevoAdapter::registerLogicalDrive(const _LDTree& path) {
  std::string key = getAdapterKey(), text = tevoPathText(path);
  std::vector<bool> used(1000, false);
  for (const auto& e : persistentLogicalDriveIDs) {
    if (e.adapterKey != key) continue;
    if (e.path == text) return e.id;
    // The range test keeps an entry with an outlying id from indexing past the 1000 flags.
    if (e.id >= 0 && e.id < 1000) used[size_t(e.id)] = true;
  }
  for (int i = 0; i < 1000; ++i)
    if (!used[size_t(i)]) {
      persistentLogicalDriveIDs.push_back({key, text, i});
      return i;
    }
  return 0;
}

int TevoAdapter::unregisterLogicalDrive(const _LDTree& path) {
  std::string key = getAdapterKey(), text = tevoPathText(path);
  auto& reg = persistentLogicalDriveIDs;
  for (auto it = reg.begin(); it != reg.end(); ++it)
    if (it->adapterKey == key && it->path == text) {
      // Erasing invalidates the iterator, so the loop must be left at once. Nothing is missed,
      // because registering never adds the same path twice.
      reg.erase(it);
      return 1;
    }
  return 0;
}

void TevoAdapter::registerInquiryVPDFailure(const _LDTree& path) {
  // Listing a path once is what lets unregisterInquiryVPDFailure stop at its first match.
  if (hadInquiryVPDFailure(path)) return;
  inquiryVPDFailures.push_back({getAdapterKey(), tevoPathText(path)});
}

bool TevoAdapter::hadInquiryVPDFailure(const _LDTree& path) const {
  std::string key = getAdapterKey(), text = tevoPathText(path);
  for (const auto& e : inquiryVPDFailures)
    if (e.adapterKey == key && e.path == text) return true;
  return false;
}

int TevoAdapter::unregisterInquiryVPDFailure(const _LDTree& path) {
  std::string key = getAdapterKey(), text = tevoPathText(path);
  for (auto it = inquiryVPDFailures.begin(); it != inquiryVPDFailures.end(); ++it)
    if (it->adapterKey == key && it->path == text) {
      inquiryVPDFailures.erase(it);
      return 1;
    }
  return 0;
}
