#include "ObjectTree.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "LogicalDrive.h"
#include "RivDebug.h"

RaidObject::RaidObject() { rivdebug::constructing("RaidObject"); }
// Children are shared by copies and freed only by deleteAllChildren, which the
// owner of a tree calls before deleting its root.
RaidObject::RaidObject(const RaidObject& other) : children(other.children), parent(other.parent) {}
RaidObject& RaidObject::operator=(const RaidObject& other) {
  children = other.children;
  return *this;
}
RaidObject::~RaidObject() { rivdebug::destructing("RaidObject"); }

bool RaidObject::operator==(const Addr&) const { return false; }
bool RaidObject::operator==(const RaidObject& other) const {
  return parent == other.parent && children == other.children;
}
bool RaidObject::operator!=(const RaidObject& other) const { return !(*this == other); }
void RaidObject::sortChildren() {}
bool RaidObject::isInstanceOf(const char* name) const { return name && std::strcmp(name, "RaidObject") == 0; }
void RaidObject::readFrom(Reader*) {}
void RaidObject::writeTo(Writer*) const {}
const char* RaidObject::typeName() const { return "RaidObject"; }
const char* RaidObject::serializedName() const { return typeName(); }

// The parent owns what it is handed: a child it has no room for is freed, so
// that "addChild(new ...)" leaks nothing when memory runs out.
void RaidObject::addChild(RaidObject* child) {
  try {
    children.push_back(child);
  } catch (...) {
    child->deleteAllChildren();
    delete child;
    throw;
  }
  child->parent = this;
}

void RaidObject::addChild(RaidObject* child, unsigned short position) {
  try {
    if (position < children.size())
      children.insert(children.begin() + position, child);
    else
      children.push_back(child);
  } catch (...) {
    child->deleteAllChildren();
    delete child;
    throw;
  }
  child->parent = this;
}

bool RaidObject::hasAncestor(RaidObject* node) const {
  for (RaidObject* p = parent; p; p = p->parent)
    if (p == node) return true;
  return false;
}

bool RaidObject::isAncestorOf(RaidObject* node) const {
  return node && node->hasAncestor(const_cast<RaidObject*>(this));
}

RaidObject* RaidObject::getRoot() {
  RaidObject* node = this;
  while (node->parent) node = node->parent;
  return node;
}

void RaidObject::deleteAllChildren() {
  if (children.empty()) return;
  for (RaidObject* child : children) {
    child->deleteAllChildren();
    delete child;
  }
  children.clear();
}

RaidObject* RaidObject::getObject(Addr& address) {
  if (address.getType() != 2 || address.getChunkID() != RIV_NOT_SET) return getObjectHelper(address);
  FilterCollection drives(getRoot());
  drives.apply("LogicalDrive", false);
  for (int i = 0; i < drives.size(); ++i) {
    RaidObject* drive = drives.elementAt(i);
    // The drive's own rule decides (adapter id and logical-drive id).
    if (*drive == address) return drive;
  }
  return nullptr;
}

RaidObject* RaidObject::getObject(unsigned long adapter, unsigned long array, unsigned long logicalDrive,
                                  unsigned long channel, unsigned long device) {
  Addr address(static_cast<uint32_t>(adapter), static_cast<uint32_t>(array), static_cast<uint32_t>(logicalDrive),
               static_cast<uint32_t>(channel), static_cast<uint32_t>(device));
  return getObject(address);
}

RaidObject* RaidObject::getObjectHelper(Addr& address) {
  if (*this == address) return this;
  for (RaidObject* child : children)
    if (RaidObject* found = child->getObjectHelper(address)) return found;
  return nullptr;
}

std::vector<RaidObject*>* RaidObject::getSASPhys() const {
  auto* list = new std::vector<RaidObject*>;
  for (RaidObject* child : children)
    if (child->isInstanceOf("SASPhy")) list->push_back(child);
  return list;
}

System::System() { rivdebug::constructing("System"); }
System::System(const System&) : RaidObject() {
  children.clear();
  parent = nullptr;
}
System::~System() { rivdebug::destructing("System"); }
bool System::isInstanceOf(const char* name) const {
  return (name && std::strcmp(name, "System") == 0) || RaidObject::isInstanceOf(name);
}

FilterCollection::FilterCollection(RaidObject* r) : root(r) {
  rivdebug::constructing("FilterCollection");
  resetFilters();
}
FilterCollection::~FilterCollection() { rivdebug::destructing("FilterCollection"); }

void FilterCollection::resetFilters() {
  items.clear();
  if (!root) return;
  std::deque<RaidObject*> queue{root};
  while (!queue.empty()) {
    RaidObject* node = queue.front();
    queue.pop_front();
    items.push_back(node);
    for (RaidObject* child : node->getChildren()) queue.push_back(child);
  }
}

FilterCollection* FilterCollection::apply(RaidFilter* filter) {
  if (filter) {
    for (RaidObject*& item : items)
      if (item && !filter->keep(item)) item = nullptr;
    delete filter;
  }
  repackResultSet();
  return this;
}

namespace {
struct SortRule {
  const char* name;
  bool (*less)(const RaidObject*, const RaidObject*);
};
const SortRule kFilterSortRules[] = {
    {"Adapter", lessByAdapterID},
    {"PhysicalDevice", lessByDevicePosition},
    {"CDROMDrive", lessByDevicePosition},
    {"Enclosure", lessByDevicePosition},
    {"HardDrive", lessByDevicePosition},
    {"OtherDevice", lessByDevicePosition},
    {"TapeDrive", lessByDevicePosition},
    {"Array", lessByArrayID},
    {"BasicArray", lessByArrayID},
    {"SpannedArray", lessByArrayID},
    {"LogicalDrive", lessByLogicalDriveID},
    {"BasicLogicalDrive", lessByLogicalDriveID},
    {"HLogicalDrive", lessByLogicalDriveID},
    {"Chunk", lessByChunkPosition},
    {"Channel", lessByChannelID},
    {"EthernetInterface", lessByChannelID},
    {"iScsiInterface", lessByChannelID},
    {"FibreInterface", lessByChannelID},
    {"SATAChannel", lessByChannelID},
    {"SCSIChannel", lessByChannelID},
};
}  // namespace

FilterCollection* FilterCollection::apply(const char* className, bool sorted) {
  for (RaidObject*& item : items)
    if (item && !item->isInstanceOf(className)) item = nullptr;
  repackResultSet();
  if (sorted && className) {
    for (const SortRule& rule : kFilterSortRules)
      if (std::strcmp(rule.name, className) == 0) {
        sort(rule.less);
        break;
      }
  }
  return this;
}

void FilterCollection::sort(bool (*less)(const RaidObject*, const RaidObject*)) {
  if (less) std::sort(items.begin(), items.end(), less);
}

int FilterCollection::repackResultSet() {
  scratch.clear();
  for (RaidObject* item : items)
    if (item) scratch.push_back(item);
  items.swap(scratch);
  scratch.clear();
  return size();
}

RaidObject* FilterCollection::elementAt(int index) const {
  return index < 0 || index >= size() ? nullptr : items[index];
}

namespace {
int32_t sortAdapterID(const RaidObject* o) { return static_cast<const Adapter*>(o)->getAdapterID(); }
int32_t sortArrayID(const RaidObject* o) { return static_cast<const Array*>(o)->getArrayID(); }
int32_t sortLogicalDriveID(const RaidObject* o) { return static_cast<const LogicalDrive*>(o)->getLogicalDriveID(); }
int32_t sortChannelID(const RaidObject* o) { return static_cast<const Channel*>(o)->getChannelID(); }
int32_t sortChunkChannelID(const RaidObject* o) { return static_cast<const Chunk*>(o)->getChannelID(); }
int32_t sortChunkDeviceID(const RaidObject* o) { return static_cast<const Chunk*>(o)->getDeviceID(); }
int32_t sortDeviceChannelID(const RaidObject* o) {
  const Channel* channel = static_cast<const PhysicalDevice*>(o)->getChannel();
  return channel ? channel->getChannelID() : 0;
}
int32_t sortDeviceID(const RaidObject* o) { return static_cast<const PhysicalDevice*>(o)->getDeviceID(); }
}  // namespace

namespace rivsort {
Readers& readers() {
  static Readers r = [] {
    Readers defaults;
    defaults.adapterID = sortAdapterID;
    defaults.arrayID = sortArrayID;
    defaults.logicalDriveID = sortLogicalDriveID;
    defaults.channelID = sortChannelID;
    defaults.chunkChannelID = sortChunkChannelID;
    defaults.chunkDeviceID = sortChunkDeviceID;
    defaults.deviceChannelID = sortDeviceChannelID;
    defaults.deviceID = sortDeviceID;
    return defaults;
  }();
  return r;
}
}  // namespace rivsort

namespace {
// A reader set to null (a test's own classes gone) falls back to the model's.
int32_t readSortId(rivsort::IdOf reader, rivsort::IdOf fallback, const RaidObject* object) {
  return reader ? reader(object) : fallback(object);
}
}  // namespace

bool lessByAdapterID(const RaidObject* a, const RaidObject* b) {
  auto id = rivsort::readers().adapterID;
  return readSortId(id, sortAdapterID, a) < readSortId(id, sortAdapterID, b);
}
bool lessByArrayID(const RaidObject* a, const RaidObject* b) {
  auto id = rivsort::readers().arrayID;
  return readSortId(id, sortArrayID, a) < readSortId(id, sortArrayID, b);
}
bool lessByLogicalDriveID(const RaidObject* a, const RaidObject* b) {
  auto id = rivsort::readers().logicalDriveID;
  return readSortId(id, sortLogicalDriveID, a) < readSortId(id, sortLogicalDriveID, b);
}
bool lessByChannelID(const RaidObject* a, const RaidObject* b) {
  auto id = rivsort::readers().channelID;
  return readSortId(id, sortChannelID, a) < readSortId(id, sortChannelID, b);
}
bool lessByChunkPosition(const RaidObject* a, const RaidObject* b) {
  auto& r = rivsort::readers();
  int32_t ca = readSortId(r.chunkChannelID, sortChunkChannelID, a);
  int32_t cb = readSortId(r.chunkChannelID, sortChunkChannelID, b);
  if (ca != cb) return ca < cb;
  return readSortId(r.chunkDeviceID, sortChunkDeviceID, a) < readSortId(r.chunkDeviceID, sortChunkDeviceID, b);
}
bool lessByDevicePosition(const RaidObject* a, const RaidObject* b) {
  auto& r = rivsort::readers();
  int32_t ca = readSortId(r.deviceChannelID, sortDeviceChannelID, a);
  int32_t cb = readSortId(r.deviceChannelID, sortDeviceChannelID, b);
  if (ca != cb) return ca < cb;
  return readSortId(r.deviceID, sortDeviceID, a) < readSortId(r.deviceID, sortDeviceID, b);
}
