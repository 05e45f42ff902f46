/*
 * Keeps objects in a parent/child tree and answers two kinds of question about it: which node
 * answers to an address, and which nodes of a subtree pass a class name or filter. An address
 * lookup first asks an index held by the node the search starts from, and walks the tree when the
 * index declines. One epoch counter, shared by all trees and advanced by treeChanged, tells an
 * index whether its table still fits. FilterCollection takes a breadth-first snapshot of a
 * subtree, which apply narrows by nulling entries and repacking. Its sorting compares ids obtained
 * through a replaceable table of reader functions.
 */
#include "ObjectTree.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "Enclosure.h"
#include "LogicalDrive.h"
#include "RivDebug.h"
#include "Ses2Device.h"

RaidObject::RaidObject() { rivdebug::constructing("RaidObject"); }
// Children are shared by copies and freed only by deleteAllChildren, which the
// owner of a tree calls before deleting its root.
RaidObject::RaidObject(const RaidObject& other) : children(other.children), parent(other.parent) {}
// Takes over the child list but keeps this node's own parent. The children listed before are
// dropped, not freed, and the new ones keep the parent pointer they had.
RaidObject& RaidObject::operator=(const RaidObject& other) {
  children = other.children;
  treeChanged();
  return *this;
}

// The base rule answers to no address, so a node is found by address only if its class overrides
// this.
bool RaidObject::operator==(const Addr&) const { return false; }
// Compares pointers, not contents: two childless nodes under the same parent are equal.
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

// These are the same five ids that AddrIndex::keyOf files; a change to one set needs the same
// change in the other.
bool RaidObject::sameIds(const Addr& key, const Addr& a) {
  return a.adapterID == key.adapterID && a.arrayID == key.arrayID && a.logicalDriveID == key.logicalDriveID &&
         a.channelID == key.channelID && a.deviceID == key.deviceID;
}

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
  // The child is linked back only once the list holds it, and the epoch moves last, when the tree
  // has its new shape.
  child->parent = this;
  treeChanged();
}

// A position at or past the end appends: with three children, 1 makes the child the second, while
// 3 or 9 puts it last.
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
  treeChanged();
}

// The search starts at the parent, so a node is not its own ancestor; a null node gives false.
bool RaidObject::hasAncestor(RaidObject* node) const {
  for (RaidObject* p = parent; p; p = p->parent)
    if (p == node) return true;
  return false;
}

bool RaidObject::isAncestorOf(RaidObject* node) const {
  return node && node->hasAncestor(const_cast<RaidObject*>(this));
}

// A node without a parent is its own root.
RaidObject* RaidObject::getRoot() {
  RaidObject* node = this;
  while (node->parent) node = node->parent;
  return node;
}

void RaidObject::deleteAllChildren() {
  // Leaving early for a leaf keeps the epoch still, so indexes are not made stale for nothing.
  if (children.empty()) return;
  for (RaidObject* child : children) {
    // The destructor does not free children, so each child must empty its own subtree before it is
    // deleted.
    child->deleteAllChildren();
    delete child;
  }
  children.clear();
  treeChanged();
}

// The lookups answer as the plain searches below, which walk the whole tree.
// An index per searched node files the nodes by their address key with their
// rank in the search's order, so that a lookup tests the first node of the
// key and the few nodes whose rule the index cannot file. It stays valid
// while the tree is unchanged: any change makes the next lookups walk until
// one finds the tree as the previous left it, which rebuilds the index; a
// tree changed between every two lookups costs what the walk costs.
class AddrIndex {
 public:
  // The values index the slots array, so they must stay 0 and 1, and another order needs another
  // slot.
  enum Order { preOrder, drivesBreadthFirst };

  // Sets `found` and answers true, or answers false when the caller walks.
  static bool find(const RaidObject& holder, const Addr& address, Order order, RaidObject*& found);

 private:
  struct Key {
    // Five 32-bit ids leave no padding, which is what lets memcmp stand for a field-by-field
    // comparison.
    uint32_t id[5];
    bool operator==(const Key& o) const { return std::memcmp(id, o.id, sizeof id) == 0; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 0x9E3779B97F4A7C15ull;
      // Multiplying between ids makes their order count, and the shift below folds high bits into
      // the low ones. The hash must cover the same ids as the equality above.
      for (uint32_t v : k.id) h = (h ^ v) * 0x100000001B3ull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  struct Entry {
    uint32_t rank;
    RaidObject* node;
  };
  // Not changed once built: a lookup reads it after releasing the mutex, while its shared pointer
  // keeps it alive even if the slot drops it.
  struct Table {
    uint64_t epoch = 0;
    std::unordered_map<Key, Entry, KeyHash> first;  // the lowest rank per key
    std::vector<Entry> others;                      // rule "other", by rank
  };
  // One per search order. The lookups count belongs to seenEpoch and starts again at 1 when the
  // epoch has moved.
  struct Slot {
    std::shared_ptr<const Table> table;
    uint64_t seenEpoch = 0;
    unsigned lookups = 0;
  };

  static Key keyOf(const Addr& a) { return Key{{a.adapterID, a.arrayID, a.logicalDriveID, a.channelID, a.deviceID}}; }
  static std::shared_ptr<const Table> build(const RaidObject& holder, Order order, uint64_t epoch);
  static AddrIndex& of(const RaidObject& holder);

  // Guards the two slots, not the tree itself.
  std::mutex mutex;
  Slot slots[2];
};

namespace {
// Shared by all trees, so a change in one makes the indexes of the others stale too. It starts at
// 1 so that the 0 in a fresh slot does not look current.
std::atomic<uint64_t> treeEpoch{1};

// With none the index leaves the node out, with exact it files the node under its key, and with
// other it must ask the node itself.
enum class Rule { none, exact, other };

// The rules of the model's classes, which no class below them can change (they
// are final): an exact rule answers to one address, chunk id aside.
Rule ruleOf(const RaidObject* node, Addr& key) {
  if (auto* d = dynamic_cast<const PhysicalDevice*>(node)) return d->addressKey(key) ? Rule::exact : Rule::none;
  if (dynamic_cast<const Chunk*>(node) || dynamic_cast<const SASPhy*>(node) || dynamic_cast<const SESElement*>(node))
    return Rule::none;
  if (auto* l = dynamic_cast<const LogicalDrive*>(node)) return l->addressKey(key) ? Rule::exact : Rule::none;
  if (auto* c = dynamic_cast<const Channel*>(node)) return c->addressKey(key) ? Rule::exact : Rule::none;
  if (auto* a = dynamic_cast<const Adapter*>(node)) return a->addressKey(key) ? Rule::exact : Rule::none;
  if (auto* r = dynamic_cast<const Array*>(node)) return r->addressKey(key) ? Rule::exact : Rule::none;
  if (dynamic_cast<const System*>(node) || dynamic_cast<const AdapterFeatures*>(node) ||
      dynamic_cast<const SafteConfig*>(node) || dynamic_cast<const SafteStatus*>(node))
    return Rule::none;
  // A class not recognised above is tested node by node, which is slower but does not miss it.
  return Rule::other;
}
// Lookups in one unchanged tree before the index is built: the first walks.
constexpr unsigned kLookupsBeforeIndex = 2;
}  // namespace

// The atomic increment loses no change when threads call this together. Relaxed order means it
// publishes no other data between them.
void RaidObject::treeChanged() { treeEpoch.fetch_add(1, std::memory_order_relaxed); }

// A node deleted while a list still holds it would break the walk as much as
// the index, so only deleteAllChildren says that the tree changed.
RaidObject::~RaidObject() {
  rivdebug::destructing("RaidObject");
  delete addrIndex.load(std::memory_order_acquire);
}

AddrIndex& AddrIndex::of(const RaidObject& holder) {
  AddrIndex* index = holder.addrIndex.load(std::memory_order_acquire);
  if (index) return *index;
  auto fresh = std::make_unique<AddrIndex>();
  // If two threads get here together, one exchange wins. The loser's fresh index is freed by its
  // unique_ptr, and the failed exchange has set index to the winner's.
  if (holder.addrIndex.compare_exchange_strong(index, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
  return *index;
}

std::shared_ptr<const AddrIndex::Table> AddrIndex::build(const RaidObject& holder, Order order, uint64_t epoch) {
  auto table = std::make_shared<Table>();
  table->epoch = epoch;
  uint32_t rank = 0;
  auto file = [&](RaidObject* node) {
    // The rank is taken before the class test, so ranks may have gaps; only their order matters.
    const uint32_t at = rank++;
    if (order == drivesBreadthFirst && !node->isInstanceOf("LogicalDrive")) return;
    Addr key;
    switch (ruleOf(node, key)) {
      // emplace keeps the entry already there, so of two nodes with the same key the one visited
      // first stays, as in the walk.
      case Rule::exact: table->first.emplace(keyOf(key), Entry{at, node}); break;
      // Ranks only rise during the build, so this list comes out sorted, which find relies on to
      // stop early.
      case Rule::other: table->others.push_back(Entry{at, node}); break;
      case Rule::none: break;
    }
  };
  RaidObject* start = const_cast<RaidObject*>(&holder);
  if (order == preOrder) {
    std::vector<RaidObject*> stack{start};
    while (!stack.empty()) {
      RaidObject* node = stack.back();
      stack.pop_back();
      file(node);
      // Pushing in reverse makes the first child pop next. A root with children A and B, where A
      // holds A1, is filed as root, A, A1, B, the order of walkPreOrder.
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
    }
  } else {
    // Must visit in the same order as FilterCollection::resetFilters, or index and plain search
    // could pick different drives for one address.
    std::deque<RaidObject*> queue{start};
    while (!queue.empty()) {
      RaidObject* node = queue.front();
      queue.pop_front();
      file(node);
      for (RaidObject* child : node->children) queue.push_back(child);
    }
  }
  return table;
}

bool AddrIndex::find(const RaidObject& holder, const Addr& address, Order order, RaidObject*& found) {
  const uint64_t now = treeEpoch.load(std::memory_order_relaxed);
  std::shared_ptr<const Table> table;
  try {
    AddrIndex& index = of(holder);
    std::lock_guard<std::mutex> hold(index.mutex);
    Slot& slot = index.slots[order];
    // At epoch 7 the first lookup notes the epoch and returns false to walk, the second raises
    // lookups to 2 and builds, and the third lands here. A move to epoch 8 starts this over.
    if (slot.table && slot.table->epoch == now) {
      table = slot.table;
    } else if (slot.seenEpoch == now && ++slot.lookups >= kLookupsBeforeIndex) {
      table = slot.table = build(holder, order, now);
    } else {
      slot.table.reset();
      slot.seenEpoch = now;
      slot.lookups = 1;
      return false;
    }
  } catch (const std::bad_alloc&) {
    // A lookup never fails for want of memory: the walk needs none.
    return false;
  }
  RaidObject* best = nullptr;
  // With no exact hit this lets all the other-rule nodes be tested.
  uint32_t bestRank = UINT32_MAX;
  auto hit = table->first.find(keyOf(address));
  if (hit != table->first.end()) {
    // An exact node that no longer answers to its key means a change that
    // did not say so: the walk still answers right.
    if (!(*hit->second.node == address)) return false;
    best = hit->second.node;
    bestRank = hit->second.rank;
  }
  for (const Entry& e : table->others) {
    // Only a node earlier in the search order can beat the exact hit. With a hit at rank 12 and
    // others at 4, 9 and 20, those at 4 and 9 are tested and 20 ends the loop.
    if (e.rank >= bestRank) break;
    if (*e.node == address) {
      best = e.node;
      break;
    }
  }
  // A null here together with true is a final answer: nothing in the tree matches, and the caller
  // need not walk.
  found = best;
  return true;
}

namespace {
// Tests a node before its children and takes siblings in list order, so the first match in that
// order wins.
RaidObject* walkPreOrder(RaidObject* node, const Addr& address) {
  if (*node == address) return node;
  for (int i = 0; i < node->getChildCount(); ++i)
    if (RaidObject* found = walkPreOrder(node->getChild(i), address)) return found;
  return nullptr;
}
}  // namespace

RaidObject* RaidObject::getObject(Addr& address) {
  // Type 2 without a chunk id is searched among the logical drives of the whole tree, whichever
  // node was asked. Other addresses are searched only from this node down.
  if (address.getType() != 2 || address.getChunkID() != RIV_NOT_SET) return getObjectHelper(address);
  RaidObject* root = getRoot();
  RaidObject* found = nullptr;
  if (AddrIndex::find(*root, address, AddrIndex::drivesBreadthFirst, found)) {
    // The debug trace still shows the result list that the search stands for.
    rivdebug::constructing("FilterCollection");
    rivdebug::destructing("FilterCollection");
    return found;
  }
  FilterCollection drives(root);
  // Left unsorted on purpose of order: the first match must be the first in breadth-first order,
  // as the index answers.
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
  // Each id is cut to its low 32 bits, so an all-ones value stays all ones whatever the width of
  // unsigned long.
  Addr address(static_cast<uint32_t>(adapter), static_cast<uint32_t>(array), static_cast<uint32_t>(logicalDrive),
               static_cast<uint32_t>(channel), static_cast<uint32_t>(device));
  return getObject(address);
}

RaidObject* RaidObject::getObjectHelper(Addr& address) {
  RaidObject* found = nullptr;
  // The index belongs to this node, so lookups started from different nodes count and build
  // separately.
  if (AddrIndex::find(*this, address, AddrIndex::preOrder, found)) return found;
  return walkPreOrder(this, address);
}

std::vector<RaidObject*>* RaidObject::getSASPhys() const {
  // With no phys the list is empty, not null. The nodes in it still belong to the tree.
  auto* list = new std::vector<RaidObject*>;
  for (RaidObject* child : children)
    if (child->isInstanceOf("SASPhy")) list->push_back(child);
  return list;
}

System::System() { rivdebug::constructing("System"); }
// A copied root starts empty and detached, so two roots do not share one set of children.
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
  // Called from the constructor, this runs FilterCollection's own version even when a derived
  // class overrides it.
  resetFilters();
}
FilterCollection::~FilterCollection() { rivdebug::destructing("FilterCollection"); }

// Undoes earlier filters by listing the subtree afresh, the root first and then level by level.
// Nodes added later are missing until the next reset; a null root gives an empty list.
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

// Takes ownership of the filter and deletes it after one use, so it must come from new and not be
// used again. A null filter keeps the results as they are.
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
// Matched by the exact name passed to apply, so subclasses need rows of their own. A name not
// listed keeps its breadth-first order even when sorting is asked for. The comparison must suit
// the class, since the default readers cast without checking.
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
  // Entries are nulled first and squeezed out in one pass, which avoids shifting the list at each
  // removal.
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
  // std::sort is not stable, so items with equal ids may end up in any order. The comparison must
  // be strict, giving false for equal items.
  if (less) std::sort(items.begin(), items.end(), less);
}

// Keeps the order of what remains. Swapping the two vectors lets later passes reuse their storage.
int FilterCollection::repackResultSet() {
  scratch.clear();
  for (RaidObject* item : items)
    if (item) scratch.push_back(item);
  items.swap(scratch);
  scratch.clear();
  return size();
}

// An index outside the list gives null.
RaidObject* FilterCollection::elementAt(int index) const {
  return index < 0 || index >= size() ? nullptr : items[index];
}

namespace {
// The casts in these readers are unchecked: the object must be of the named class, which filtering
// by class name before sorting provides.
int32_t sortAdapterID(const RaidObject* o) { return static_cast<const Adapter*>(o)->getAdapterID(); }
int32_t sortArrayID(const RaidObject* o) { return static_cast<const Array*>(o)->getArrayID(); }
int32_t sortLogicalDriveID(const RaidObject* o) { return static_cast<const LogicalDrive*>(o)->getLogicalDriveID(); }
int32_t sortChannelID(const RaidObject* o) { return static_cast<const Channel*>(o)->getChannelID(); }
int32_t sortChunkChannelID(const RaidObject* o) { return static_cast<const Chunk*>(o)->getChannelID(); }
int32_t sortChunkDeviceID(const RaidObject* o) { return static_cast<const Chunk*>(o)->getDeviceID(); }
int32_t sortDeviceChannelID(const RaidObject* o) {
  const Channel* channel = static_cast<const PhysicalDevice*>(o)->getChannel();
  // A device without a channel sorts as if it were on channel 0.
  return channel ? channel->getChannelID() : 0;
}
int32_t sortDeviceID(const RaidObject* o) { return static_cast<const PhysicalDevice*>(o)->getDeviceID(); }
}  // namespace

namespace rivsort {
Readers& readers() {
  // Filled on first use, so it is ready whenever a sort or a registration comes first. The
  // returned reference lets callers replace single readers.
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
  // The reader is fetched once so that both sides are read by the same function.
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
  // The device id only breaks ties within a channel: channel 0 device 5 comes before channel 1
  // device 2, which comes before channel 1 device 3.
  if (ca != cb) return ca < cb;
  return readSortId(r.chunkDeviceID, sortChunkDeviceID, a) < readSortId(r.chunkDeviceID, sortChunkDeviceID, b);
}
// Orders by channel and then device id, as for chunks, but takes the channel id through the
// device's channel object.
bool lessByDevicePosition(const RaidObject* a, const RaidObject* b) {
  auto& r = rivsort::readers();
  int32_t ca = readSortId(r.deviceChannelID, sortDeviceChannelID, a);
  int32_t cb = readSortId(r.deviceChannelID, sortDeviceChannelID, b);
  if (ca != cb) return ca < cb;
  return readSortId(r.deviceID, sortDeviceID, a) < readSortId(r.deviceID, sortDeviceID, b);
}
