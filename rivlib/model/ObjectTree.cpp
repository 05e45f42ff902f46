#include "ObjectTree.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "Adapter.h"
#include "Channel.h"
#include "RivDebug.h"

RaidObject::RaidObject() { rivdebug::constructing("RaidObject"); }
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

void RaidObject::addChild(RaidObject* child) {
  children.push_back(child);
  child->parent = this;
}

void RaidObject::addChild(RaidObject* child, unsigned short position) {
  if (position < children.size())
    children.insert(children.begin() + position, child);
  else
    children.push_back(child);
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

namespace rivsort {
Readers& readers() {
  static Readers r;
  return r;
}
}  // namespace rivsort

namespace {
int32_t readSortId(rivsort::IdOf reader, const RaidObject* object) { return reader ? reader(object) : 0; }
}  // namespace

bool lessByAdapterID(const RaidObject* a, const RaidObject* b) {
  return static_cast<int32_t>(static_cast<const Adapter*>(a)->getAdapterID()) <
         static_cast<int32_t>(static_cast<const Adapter*>(b)->getAdapterID());
}
bool lessByArrayID(const RaidObject* a, const RaidObject* b) {
  auto id = rivsort::readers().arrayID;
  return readSortId(id, a) < readSortId(id, b);
}
bool lessByLogicalDriveID(const RaidObject* a, const RaidObject* b) {
  auto id = rivsort::readers().logicalDriveID;
  return readSortId(id, a) < readSortId(id, b);
}
bool lessByChannelID(const RaidObject* a, const RaidObject* b) {
  auto id = rivsort::readers().channelID;
  if (!id) return static_cast<const Channel*>(a)->getChannelID() < static_cast<const Channel*>(b)->getChannelID();
  return readSortId(id, a) < readSortId(id, b);
}
bool lessByChunkPosition(const RaidObject* a, const RaidObject* b) {
  auto& r = rivsort::readers();
  int32_t ca = readSortId(r.chunkChannelID, a), cb = readSortId(r.chunkChannelID, b);
  if (ca != cb) return ca < cb;
  return readSortId(r.chunkDeviceID, a) < readSortId(r.chunkDeviceID, b);
}
bool lessByDevicePosition(const RaidObject* a, const RaidObject* b) {
  auto& r = rivsort::readers();
  int32_t ca = readSortId(r.deviceChannelID, a), cb = readSortId(r.deviceChannelID, b);
  if (ca != cb) return ca < cb;
  return readSortId(r.deviceID, a) < readSortId(r.deviceID, b);
}
