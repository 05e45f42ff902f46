/*
 * Moves events from the controller into the adapter's event file, reacts to some of them, and
 * serves the stored events as XML, raw records or library events. Each reader first calls
 * updateEvents, which numbers and stores new events and then passes the same reply to
 * handleEvents, and next runs the housekeeping actions. The sequence number given at storing time
 * is what a caller's starting point is compared with. Translation works from an event's qualifier
 * and ASC, and finds the object concerned by comparing device paths in the adapter's tree.
 */
#include "model/TevoEvents.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"
#include "commands/WkrArrayCommands.h"
#include "commands/WkrConfigPages.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/ShMem.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoLogicalDrive.h"

namespace {

// The record's data sits at offset 6: the event is copied out, never read in place.
TEVO_EVENT tevoStoredEvent(const GenericRecord& r) {
  TEVO_EVENT e;
  memcpy(&e, r.data, sizeof e);
  return e;
}

GenericRecord tevoWrapEvent(const TEVO_EVENT& e) {
  GenericRecord r;
  // Clears the whole record, so that bytes the event does not fill hold no leftover stack contents
  // when the record is stored.
  memset(&r, 0, sizeof r);
  r.size = sizeof e;
  r.kind = 0;
  memcpy(r.data, &e, sizeof e);
  return r;
}

// P: the event's object as seen from the host. A path that would not fit
// beside the adapter's names no object (false).
bool tevoEventObjectPath(TevoAdapter* adapter, const _EventLog& log, _LDTree& out) {
  _LDTree rel = log.path();
  _LDTree own = adapter->getPath();
  // The count comes from the event, so it is checked before the path is used. The path is relative
  // to the adapter and means nothing to the host until the adapter's own path is put in front.
  if (rel.count > 48 || !LDPathUtils::fits(own, rel)) return false;
  out = LDPathUtils::concat(own, rel);
  return true;
}

// The class name must fit T, because the cast is not checked. The objects stay owned by the tree.
template <typename T>
std::vector<T*> tevoEventObjects(TevoAdapter* adapter, const char* className) {
  std::vector<T*> out;
  FilterCollection all(adapter);
  all.apply(className, false);
  for (int i = 0; i < all.size(); ++i) out.push_back(static_cast<T*>(all.elementAt(i)));
  return out;
}

}  // namespace

// Numbering continues from the file: if the last valid record has sequence 41, the first new event
// gets 42, and a file without valid records starts at 0. If the fetch fails, nothing is stored or
// acted upon.
Ret TevoAdapter::updateEvents() {
  uint32_t next = 0;
  int n = eventFile->getRecordCount();
  GenericRecord r;
  for (int i = 0; i < n; ++i) {
    eventFile->getRecord(&r, i);
    const TEVO_EVENT e = tevoStoredEvent(r);
    // The last valid record in file order decides, not the highest number, so records must stay in
    // the order they were added.
    if (WkrGetEvents::isEventValid(e.log)) next = e.sequence + 1;
  }
  WkrGetEvents command(controllerID, path);
  if (!command.isCommandOK()) return command.getRet();
  for (int i = 0; i < command.getEventCount(); ++i) {
    // Skipped before a number is taken, so invalid entries leave no gaps in the sequence.
    if (!command.isEventValid(uint16_t(i))) continue;
    TEVO_EVENT e;
    command.getEvent(uint16_t(i), e);
    // Must come before the wrapping, which copies the event with its sequence number.
    e.sequence = next++;
    GenericRecord wrapped = tevoWrapEvent(e);
    eventFile->addRecord(&wrapped);
  }
  // Reactions come after storing, so events are on file before any action is started because of
  // them.
  handleEvents(command);
  return command.getRet();
}

// Failure gives an empty EventLog element, so the text stays well formed either way. The starting
// number itself is included.
Ret TevoAdapter::getEvents(unsigned long from, std::string& text) {
  Ret r = updateEvents();
  doHousekeepingActions();
  if (r.getReturn() != 0) {
    text += "<EventLog/>";
    return r;
  }
  text += "<EventLog>";
  int n = eventFile->getRecordCount();
  GenericRecord rec;
  for (int i = 0; i < n; ++i) {
    eventFile->getRecord(&rec, i);
    const TEVO_EVENT e = tevoStoredEvent(rec);
    if (e.sequence >= uint32_t(from) && WkrGetEvents::isEventValid(e.log)) WkrGetEvents::toXML(&e, text);
  }
  text += "</EventLog>";
  return r;
}

// Hands out stored records unchanged and, unlike the XML form, does not test their validity. When
// the update fails, nothing is appended.
Ret TevoAdapter::getEvents(unsigned long from, std::vector<GenericRecord>& records) {
  Ret r = updateEvents();
  doHousekeepingActions();
  if (r.getReturn() != 0) return r;
  int n = eventFile->getRecordCount();
  GenericRecord rec;
  for (int i = 0; i < n; ++i) {
    eventFile->getRecord(&rec, i);
    if (tevoStoredEvent(rec).sequence >= uint32_t(from)) records.push_back(rec);
  }
  return r;
}

// Unlike the other two forms, this one still delivers what is on file when the update fails, so
// the caller can get events together with an error.
Ret TevoAdapter::getEvents(unsigned long from, StorEventCollection& events) {
  Ret r = updateEvents();
  doHousekeepingActions();
  int n = eventFile->getRecordCount();
  GenericRecord rec;
  for (int i = 0; i < n; ++i) {
    eventFile->getRecord(&rec, i);
    const TEVO_EVENT e = tevoStoredEvent(rec);
    if (e.sequence < uint32_t(from)) continue;
    StorEvent out;
    TevoToStorEvent::tevoToStorEvents(this, &e, out);
    events.InsertBack(out);
  }
  return r;
}

// Acts on a short list of sense key and ASC pairs and ignores the rest. In SCSI terms key 1 is a
// recovered error and key 6 a unit attention.
void TevoAdapter::handleEvents(WkrGetEvents& reply) {
  for (uint16_t i = 0; i < reply.getEventCount(); ++i) {
    TEVO_EVENT e;
    reply.getEvent(i, e);
    uint8_t key = e.log.senseKey(), asc = e.log.asc();
    bool known =
        (key == 1 && asc == 26) ||
        (key == 6 && (asc == 32 || asc == 81 || asc == 82 || asc == 83 || asc == 85 || asc == 87 || asc == 88));
    _LDTree p;
    // An action never goes to a path that names no object of this adapter.
    if (!known || !tevoEventObjectPath(this, e.log, p)) continue;
    int id = controllerID;
    // The only accepted pair with key 1 is 1/26, so no further ASC test is needed. It releases a
    // path such as case 81 blocks.
    if (key == 1) {
      WkrBlockUnblockIO(id, p).unblock();
      continue;
    }
    switch (asc) {
      case 32: WkrServiceVerifyDevice(id, p, true, false).send(); break;
      case 81:
        // I/O is blocked before the initialisation is started, so that host requests do not run
        // into it. Nothing in this case unblocks the path; that waits for a 1/26 event.
        WkrBlockUnblockIO(id, p).block();
        WkrInitializeArray(id, p, 1).send();
        break;
      case 82: WkrServiceVerifyDevice(id, p, false, true).send(); break;
      case 88: WkrServiceVerifyDevice(id, p, false, false).send(); break;
      case 85: WkrServiceVerifyDevice(id, p, true, true).send(); break;
      case 87: WkrServiceVerifyDevice(id, p, true, false).send(); break;
      // Looks through the four member places of the device for the first one in physical state 1
      // and recreates that one only.
      case 83: {
        WkrDeviceFuncPage page(id, p);
        if (!page.isCommandOK()) break;
        for (int m = 0; m < 4; ++m) {
          if (page.getDF_PhysState(m) != 1) continue;
          _LDTree member{};
          // A one-level path appended to the array's path: for member 2 the result is the array's
          // path followed by level 2.
          member.count = 1;
          member.path[0] = uint8_t(m);
          if (LDPathUtils::fits(p, member)) WkrRecreateDevice(id, LDPathUtils::concat(p, member)).send();
          // Leaves the member loop even when the longer path did not fit, so at most one command
          // is sent per event.
          break;
        }
        break;
      }
      default: break;
    }
  }
}

TevoToStorEvent::~TevoToStorEvent() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing TevoToStorEvent\n");
}

// Fills the result in two stages. The qualifier sets a first version, then the ASC may overwrite
// parts of it: qualifier 2 gives code 32, but with ASC 14 the event ends with code 4096 and class
// 5. Fields an ASC case does not set keep their first-stage values.
void TevoToStorEvent::tevoToStorEvents(TevoAdapter* adapter, const TEVO_EVENT* event, StorEvent& out) {
  const _EventLog& log = event->log;
  out.subTypeCode = 0;
  // Taken from the clock at translation, not from the stored event.
  out.date = uint32_t(hwio::now_ms() / 1000);
  _LDTree p{};
  // A port event is never asked for a path. Without a path the look-ups below give an empty
  // address instead of searching.
  bool hasPath = !log.isPortEvent() && tevoEventObjectPath(adapter, log, p);
  uint8_t q = log.qualifier();
  if ((q == 2 || q == 3) && hasPath) {
    // With these qualifiers the path names a member, and dropping its last level gives the logical
    // drive: a path of 3 levels becomes one of 2.
    _LDTree l = p;
    // An empty path stays empty, since counting down from 0 would not give a usable count.
    if (l.count > 0) {
      --l.count;
      l.path[l.count] = 0;
    }
    out.eventAddress = getTevoBasicLogicalDriveObjectAddress(adapter, l);
    out.eventCode = 32;
    // Levels 1 and 9 give class 9, other levels 0. If no logical drive has this path, the class is
    // left as it was.
    if (TevoBasicLogicalDrive* ld = getTevoBasicLogicalDriveObject(adapter, l)) {
      int level = int(ld->getRaidLevel());
      out.classCode = (level == 1 || level == 9) ? 9 : 0;
    }
  } else if (q == 2 || q == 3) {
    out.eventCode = 32;
  }
  // Run only when a case calls them, so events without an object cost no walk through the tree.
  auto logicalAtP = [&]() { return hasPath ? getTevoBasicLogicalDriveObjectAddress(adapter, p) : Addr(); };
  auto hardAtP = [&]() { return hasPath ? getTevoHardDriveObjectAddress(adapter, p) : Addr(); };
  switch (log.asc()) {
    case 1:
    case 19:
    case 20:
    case 21:
      out.eventCode = 0x8000;
      out.classCode = 7;
      out.eventAddress = logicalAtP();
      break;
    case 2:
      // Reported only when no drive is in state 4. While a spare remains, the result of the
      // qualifier stage stands.
      if (getSpareCount(adapter) == 0) {
        out.eventCode = 32;
        out.classCode = 8;
        // Drops the logical drive address the first stage may have set.
        out.eventAddress = Addr();
      }
      break;
    case 3:
      out.eventCode = 4;
      out.eventAddress = hardAtP();
      break;
    case 5:
      out.eventCode = 0x10000000;
      out.classCode = 3;
      out.subTypeCode = 4;
      out.eventAddress = hardAtP();
      break;
    case 7:
    case 8:
      out.eventCode = 0x10000000;
      out.classCode = 16;
      break;
    case 14:
    case 18:
      out.eventCode = 4096;
      out.classCode = 5;
      out.eventAddress = logicalAtP();
      break;
    case 15:
    case 25:
    case 26:
    case 27:
      out.eventCode = 0x8000;
      out.classCode = 3;
      out.eventAddress = logicalAtP();
      break;
    case 16:
    case 137:
      out.eventCode = 4096;
      out.classCode = 4;
      out.eventAddress = logicalAtP();
      break;
    case 17:
      out.eventCode = 4096;
      out.classCode = 19;
      out.eventAddress = logicalAtP();
      break;
    case 38:
    case 39:
      // Both codes take the device ID from byte 7 of the log entry rather than from a path. 38
      // gives code 0x10000000 and class 16; 39 gives code 8 and keeps the class.
      out.eventCode = log.asc() == 38 ? 0x10000000 : 8;
      if (log.asc() == 38) out.classCode = 16;
      out.eventAddress.setAdapterID(uint32_t(adapter->getAdapterID()));
      out.eventAddress.setDeviceID(log.bytes[7]);
      break;
    case 40: out.eventCode = 2048; break;
    case 93:
      out.eventCode = 0x100000;
      out.classCode = 2;
      out.eventAddress = hardAtP();
      break;
    case 129:
      out.eventCode = 0x10000000;
      out.classCode = 2;
      out.subTypeCode = 6;
      out.eventAddress = hardAtP();
      break;
    default: break;
  }
}

// Compares logical paths, because that is the form event paths have. Without a match the address
// stays empty; with several the last one wins.
Addr TevoToStorEvent::getTevoHardDriveObjectAddress(TevoAdapter* adapter, _LDTree path) {
  Addr result;
  for (TevoHardDrive* d : tevoEventObjects<TevoHardDrive>(adapter, "TevoHardDrive"))
    if (LDPathUtils::equals(d->getLogicalPath(), path)) {
      result.setAdapterID(uint32_t(adapter->getAdapterID()));
      result.setDeviceID(uint32_t(d->getDeviceID()));
    }
  return result;
}

Addr TevoToStorEvent::getTevoBasicLogicalDriveObjectAddress(TevoAdapter* adapter, _LDTree path) {
  Addr result;
  for (TevoBasicLogicalDrive* d : tevoEventObjects<TevoBasicLogicalDrive>(adapter, "TevoBasicLogicalDrive"))
    if (LDPathUtils::equals(d->getPath(), path)) {
      result.setAdapterID(uint32_t(adapter->getAdapterID()));
      result.setLogicalDriveID(uint32_t(d->getLogicalDriveID()));
    }
  return result;
}

// Returns the first match, or null. The object belongs to the adapter's tree and must not be
// deleted by the caller.
TevoBasicLogicalDrive* TevoToStorEvent::getTevoBasicLogicalDriveObject(TevoAdapter* adapter, _LDTree path) {
  for (TevoBasicLogicalDrive* d : tevoEventObjects<TevoBasicLogicalDrive>(adapter, "TevoBasicLogicalDrive"))
    if (LDPathUtils::equals(d->getPath(), path)) return d;
  return nullptr;
}

int TevoToStorEvent::getSpareCount(TevoAdapter* adapter) {
  int n = 0;
  for (TevoHardDrive* d : tevoEventObjects<TevoHardDrive>(adapter, "TevoHardDrive"))
    if (int(d->getState()) == 4) ++n;
  return n;
}
