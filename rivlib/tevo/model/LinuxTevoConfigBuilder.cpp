#include "model/LinuxTevoConfigBuilder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "AnswerGate.h"
#include "commands/LinuxCommand.h"
#include "commands/WkrDeviceData.h"
#include "hwio/hwio.h"
#include "model/TevoAdapter.h"
#include "model/TevoLib.h"

std::vector<TEVO_NODE*> LinuxTevoConfigBuilder::TevoNodes;

namespace {
// The node records go with the library: a host that unloads the plug-in
// loses nothing. Defined after the list, so it ends before the list does.
struct TevoNodeListEnd {
  ~TevoNodeListEnd() {
    for (TEVO_NODE* n : LinuxTevoConfigBuilder::TevoNodes) delete n;
    LinuxTevoConfigBuilder::TevoNodes.clear();
  }
} tevoNodeListEnd;
}  // namespace

// Placeholder names of the family's drivers.
const char* const LinuxTevoConfigBuilder::kDriverNames[20] = {"TVRA", "tvra", "TVRB", "tvrb", "TVRC", "tvrc", "TVRD",
                                                              "tvrd", "TVRE", "tvre", "TVRF", "tvrf", "TVRG", "tvrg",
                                                              "TVRH", "tvrh", "TVRI", "tvri", "TVRJ", "tvrj"};

int LinuxTevoConfigBuilder::findControllers(bool build) {
  // A walk that could not read /proc finds controllers missing that are
  // there: the records stay as the last whole walk left them.
  std::vector<TEVO_NODE*> kept;
  if (build) kept.swap(TevoNodes);
  TevoReadWatch watch;
  int count = 0;
  for (const char* name : kDriverNames) count += findControllersOfType(name, build, count);
  if (build) {
    if (watch.failed()) kept.swap(TevoNodes);
    for (TEVO_NODE* n : kept) delete n;
  }
  return count;
}

namespace {

// Reads the host file through the seam; lines longer than 254 characters are
// split as a fixed-size line reader would.
bool tevoReadHostMarks(const std::string& path, int& major, bool& unreadable) {
  std::string text;
  unreadable = false;
  if (!hwio::read_text_file(path, text)) {
    unreadable = errno != ENOENT;
    return false;
  }
  bool marked = false, known = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t len = (nl == std::string::npos ? text.size() : nl + 1) - pos;
    if (len > 254) len = 254;
    std::string line = text.substr(pos, len);
    pos += len;
    if (line.find("Quillar") != std::string::npos) marked = true;
    if (line.find("Major:") != std::string::npos) {
      int value = -1;
      if (sscanf(line.c_str(), "Major:%d", &value) == 1 && value >= 0) {
        major = value;
        known = true;
      }
    }
  }
  return marked && known;
}

}  // namespace

int LinuxTevoConfigBuilder::findControllersOfType(const char* driver, bool build, int firstAdapterId) {
  std::string dirPath = std::string("/proc/scsi/") + driver;
  DIR* dir = hwio::opendir(dirPath.c_str());
  if (!dir) {
    // No folder is no driver of that name; any other failure hides one.
    if (errno != ENOENT && errno != ENOTDIR) TevoReadWatch::note(Ret(-3));
    return 0;
  }
  int found = 0, nextId = firstAdapterId;
  for (;;) {
    errno = 0;
    struct dirent* e = hwio::readdir(dir);
    if (!e) {
      if (errno != 0) TevoReadWatch::note(Ret(-3));
      break;
    }
    int host = -1;
    if (sscanf(e->d_name, "%d", &host) != 1 || host < 0) continue;
    char hostPath[300];
    snprintf(hostPath, sizeof hostPath, "/proc/scsi/%s/%d", driver, host);
    int major = -1;
    bool unreadable = false;
    if (!tevoReadHostMarks(hostPath, major, unreadable)) {
      // A host gone since the folder was read is gone; one that could not
      // be read may still be ours.
      if (unreadable) TevoReadWatch::note(Ret(-3));
      continue;
    }
    int index = found++;
    if (build) {
      TEVO_NODE* n = new TEVO_NODE();
      snprintf(n->driverName, sizeof n->driverName, "%s", driver);
      snprintf(n->nodePath, sizeof n->nodePath, "/dev/%s-%d", driver, index);
      n->major = uint16_t(major);
      n->minor = uint16_t(index);
      n->host = uint16_t(host);
      n->adapterID = uint16_t(nextId++);
      TevoNodes.push_back(n);
    }
  }
  hwio::closedir(dir);
  return found;
}

namespace {
// The adapter the last tree shows for a node, when it is the same controller.
const TevoAdapter* tevoShownAdapter(System* previous, const TEVO_NODE& n) {
  if (!previous) return nullptr;
  for (RaidObject* child : previous->getChildren()) {
    if (!child->isInstanceOf("TevoAdapter")) continue;
    auto* a = static_cast<const TevoAdapter*>(child);
    if (a->getAdapterID() == n.adapterID && a->getIOCNumber() == n.host && a->getDriverName() == n.driverName) return a;
  }
  return nullptr;
}
}  // namespace

namespace {

// A controller too slow to be read within a scan's wait is read aside, on a
// thread of its own, for as long as its requests take; the scan that finds
// the read done shows what it read. Meanwhile the controller keeps the tree
// last shown, or is not shown yet.
struct TevoLateRead {
  TEVO_NODE node;
  pthread_t thread{};
  std::atomic<bool> done{false};
  TevoAdapter* adapter = nullptr;  // null: the read failed
  Ret failure;
};

// Under the library's mutex. A plain static: its threads are joined by
// endLateReads, and nothing of it is left on the heap at the unload.
std::vector<TevoLateRead*>& tevoLateReads() {
  static std::vector<TevoLateRead*> reads;
  return reads;
}
std::atomic<bool> tevoLateReadsStop{false};

bool tevoSameNode(const TEVO_NODE& a, const TEVO_NODE& b) {
  return a.adapterID == b.adapterID && a.host == b.host && std::strcmp(a.driverName, b.driverName) == 0;
}

void* tevoReadAside(void* arg) {
  auto* r = static_cast<TevoLateRead*>(arg);
  std::recursive_mutex& library = tevoLibraryMutex();
  std::lock_guard<std::recursive_mutex> hold(library);
  {
    rivgate::Aside aside(library, tevoLateReadsStop, r->node.nodePath);
    // Operations go on while the read waits for its answers: a read that
    // an operation overlapped may hold part of the controller as it was
    // before and part as it is after (a deleted drive's disks in neither),
    // and is made again.
    TevoAdapter* a = nullptr;
    for (;;) {
      const unsigned changes = tevoChanges();
      TevoReadWatch watch(true);
      // Without the tree last shown: an operation may change it meanwhile.
      a = TevoAdapter::build(r->node.adapterID, r->node.driverName, nullptr);
      if (watch.failed()) {
        if (a) {
          a->deleteAllChildren();
          delete a;
        }
        a = nullptr;
        r->failure = watch.first();
        break;
      }
      if (tevoChanges() == changes || tevoLateReadsStop) break;
      if (a) {
        a->deleteAllChildren();
        delete a;
      }
      a = nullptr;
    }
    r->adapter = a;
  }
  r->done = true;
  return nullptr;
}

void tevoEndLateRead(TevoLateRead* r) {
  pthread_join(r->thread, nullptr);
  if (r->adapter) {
    r->adapter->deleteAllChildren();
    delete r->adapter;
  }
  delete r;
}

}  // namespace

void LinuxTevoConfigBuilder::endLateReads() {
  std::vector<TevoLateRead*> reads;
  {
    std::lock_guard<std::recursive_mutex> hold(tevoLibraryMutex());
    reads.swap(tevoLateReads());
    tevoLateReadsStop = true;
  }
  // A read waiting for its controller's answer is woken by its line's close;
  // the request itself is left with the driver.
  rivgate::Reset();
  for (TevoLateRead* r : reads) tevoEndLateRead(r);
  tevoLateReadsStop = false;
}

Ret LinuxTevoConfigBuilder::buildSystem(System* system, std::vector<TevoUnread>* unread, System* previous) {
  {
    TevoReadWatch discovery;
    findControllers(true);
    if (discovery.failed()) return discovery.first();
  }
  TevoAdapter::clearAdapterIDtoIOCMap();
  for (TEVO_NODE* n : TevoNodes) TevoAdapter::setAdapterIDtoIOCMap(n->adapterID, n->host);
  // A read aside of a controller no longer there, or of another one in its
  // place, is of no use; one that is done is shown now.
  std::vector<TevoLateRead*>& reads = tevoLateReads();
  for (auto it = reads.begin(); it != reads.end();) {
    bool there = false;
    for (TEVO_NODE* n : TevoNodes) there = there || tevoSameNode(*n, (*it)->node);
    if (there || !(*it)->done) {
      ++it;
      continue;
    }
    tevoEndLateRead(*it);
    it = reads.erase(it);
  }
  rivgate::WaitBudget budget(kScanWaitMs);
  for (TEVO_NODE* n : TevoNodes) {
    TevoLateRead* aside = nullptr;
    for (TevoLateRead* r : reads)
      if (tevoSameNode(r->node, *n)) aside = r;
    TevoAdapter* a = nullptr;
    Ret failure;
    bool failed = false;
    if (aside && !aside->done) {
      failed = true;
      failure = Ret(-4);
    } else if (aside) {
      a = aside->adapter;
      aside->adapter = nullptr;
      failed = a == nullptr;
      failure = aside->failure;
      tevoEndLateRead(aside);
      reads.erase(std::find(reads.begin(), reads.end(), aside));
    } else {
      // An adapter built past requests that got no answer would show what
      // could not be read as gone or empty; it costs only its own controller.
      TevoReadWatch watch;
      a = TevoAdapter::build(n->adapterID, n->driverName, tevoShownAdapter(previous, *n));
      if (watch.failed()) {
        if (a) {
          a->deleteAllChildren();
          delete a;
        }
        a = nullptr;
        failed = true;
        failure = watch.first();
        if (budget.Exhausted(n->nodePath) && !tevoLateReadsStop) {
          auto* r = new TevoLateRead;
          r->node = *n;
          if (hwio::thread_create(&r->thread, nullptr, &tevoReadAside, r) == 0)
            reads.push_back(r);
          else
            delete r;
        }
      }
    }
    if (failed) {
      if (unread) unread->push_back({*n, failure});
    } else if (a) {
      if (system)
        system->addChild(a);
      else {
        a->deleteAllChildren();
        delete a;
      }
    }
  }
  return Ret(0);
}

bool LinuxTevoConfigBuilder::getNodeForAdapterID(int adapterId, TEVO_NODE& node) {
  for (TEVO_NODE* n : TevoNodes)
    if (n->adapterID == adapterId) {
      node = *n;
      return true;
    }
  memset(&node, 0, sizeof node);
  return false;
}

std::vector<TEVO_NODE> LinuxTevoConfigBuilder::nodes() {
  std::vector<TEVO_NODE> out;
  for (TEVO_NODE* n : TevoNodes) out.push_back(*n);
  return out;
}

std::string LinuxTevoConfigBuilder::getLogicalDriveDescriptor(int adapterId, const _LDTree& path) {
  std::string text;
  WkrGetDiskInfo info(adapterId, path);
  if (info.isCommandOK()) {
    WkrDiskInfo rec = info.getDiskInfo();
    for (int i = 16; i < 32 && rec.bytes[i] != 0xFF; ++i) text += char(rec.bytes[i]);
  }
  if (!text.empty()) text = "/dev/" + text;
  return text;
}

void LinuxTevoConfigBuilder::threadSleep(unsigned milliseconds) {
  unsigned seconds = (milliseconds + 999) / 1000;
  hwio::sleep_ms(seconds * 1000);
}
