// Address lookups through the index answer as the plain searches over random
// trees: every class with an address rule, rules the index cannot file,
// duplicate addresses, deletes, re-adds, subtrees attached to another tree
// and ids changed in place, also ids of the objects a rule reads through.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "FsaAdapter.h"
#include "FsaModel.h"
#include "LogicalDrive.h"
#include "ObjectTree.h"

namespace {

// The set methods of these X types write the fields directly and call nothing of the tree, so a
// later lookup has to answer by the new ids without having been told of the change.
struct XAdapter : Adapter {
  explicit XAdapter(int id) { set(id); }
  void set(int id) { controllerID = id; }
};
struct XFsaAdapter : FsaAdapter {
  explicit XFsaAdapter(int id) { controllerID = id; }
};
struct XArray : Array {
  XArray(Adapter* a, int id) : Array(a, id, 0, 0, 0) {}
  void set(Adapter* a, int id) {
    adapter = a;
    arrayID = id;
  }
};
struct XDrive : LogicalDrive {
  XDrive(Adapter* a, Array* r, int id) : LogicalDrive(a, r, id, EnumLogicalDeviceState(0), EnumRaidLevel(0)) {}
  void set(Adapter* a, Array* r, int id) {
    adapter = a;
    array = r;
    logicalDriveID = id;
  }
};
struct XChannel : Channel {
  XChannel(Adapter* a, int id) : Channel(a, id) {}
  void set(Adapter* a, int id) {
    adapter = a;
    channelID = id;
  }
};
struct XDevice : PhysicalDevice {
  XDevice(Adapter* a, Channel* c, int id) { set(a, c, id); }
  void set(Adapter* a, Channel* c, int id) {
    adapter = a;
    channel = c;
    deviceID = id;
  }
};
// Rules of other shapes: a drive found by adapter and logical-drive id alone,
// a channel of any adapter.
struct LooseDrive : RaidObject {
  LooseDrive(uint32_t a, uint32_t l) : adapterId(a), driveId(l) {}
  // Array, channel and device ids are not looked at: a node with adapter 1 and drive 2 answers to
  // an address with array 0 as well as to one without an array.
  bool operator==(const Addr& x) const override {
    return x.getAdapterID() == adapterId && x.getLogicalDriveID() == driveId;
  }
  // By name the node is a logical drive, so the search for drive addresses accepts it, although a
  // dynamic_cast to LogicalDrive fails and keyOf gives no key for it.
  bool isInstanceOf(const char* n) const override {
    return std::strcmp(n, "LogicalDrive") == 0 || RaidObject::isInstanceOf(n);
  }
  uint32_t adapterId, driveId;
};
struct LooseChannel : RaidObject {
  explicit LooseChannel(uint32_t c) : channelId(c) {}
  bool operator==(const Addr& x) const override {
    return x.getChannelID() == channelId && x.getDeviceID() == RIV_NOT_SET && x.getAdapterID() != RIV_NOT_SET;
  }
  uint32_t channelId;
};
// Answers to drive addresses without being a logical drive.
struct DriveShadow : RaidObject {
  explicit DriveShadow(uint32_t a) : adapterId(a) {}
  // Any drive id of its adapter matches. A plain walk may therefore stop here, while the drive
  // search in plainLookup passes over the node because of its class name.
  bool operator==(const Addr& x) const override {
    return x.getAdapterID() == adapterId && x.getLogicalDriveID() != RIV_NOT_SET;
  }
  uint32_t adapterId;
};

// Goes depth first with the node before its children, so among duplicates the first in child order
// wins, however deep it lies.
RaidObject* walk(RaidObject* node, const Addr& a) {
  if (*node == a) return node;
  for (RaidObject* c : node->getChildren())
    if (RaidObject* f = walk(c, a)) return f;
  return nullptr;
}

RaidObject* plainLookup(RaidObject* from, const Addr& a) {
  // A type 2 address without a chunk id is searched breadth first from the root, wherever the
  // caller starts, and only among nodes named LogicalDrive. With duplicates the shallowest wins: a
  // match two levels down beats one three levels down in an earlier branch. Other addresses stay
  // within the subtree of the start node.
  if (a.getType() == 2 && a.getChunkID() == RIV_NOT_SET) {
    std::deque<RaidObject*> queue{from->getRoot()};
    while (!queue.empty()) {
      RaidObject* n = queue.front();
      queue.pop_front();
      if (n->isInstanceOf("LogicalDrive") && *n == a) return n;
      for (RaidObject* c : n->getChildren()) queue.push_back(c);
    }
    return nullptr;
  }
  return walk(from, a);
}

// Gives the address a node files itself under. LooseDrive, LooseChannel and DriveShadow derive
// straight from RaidObject, so they fail all the casts and get false.
bool keyOf(RaidObject* n, Addr& key) {
  if (auto* d = dynamic_cast<PhysicalDevice*>(n)) return d->addressKey(key);
  if (auto* l = dynamic_cast<LogicalDrive*>(n)) return l->addressKey(key);
  if (auto* c = dynamic_cast<Channel*>(n)) return c->addressKey(key);
  if (auto* a = dynamic_cast<Adapter*>(n)) return a->addressKey(key);
  if (auto* r = dynamic_cast<Array*>(n)) return r->addressKey(key);
  if (auto* s = dynamic_cast<FsaDiskset*>(n)) return s->addressKey(key);
  return false;
}

void collect(RaidObject* node, std::vector<RaidObject*>& out) {
  out.push_back(node);
  for (RaidObject* c : node->getChildren()) collect(c, out);
}

// Builds a tree from a seed and changes it at random. Ids come from ranges of three or four, which
// makes duplicate addresses common. Several calls draw more than one number among their arguments,
// whose order is left to the compiler, so a seed gives the same tree only within one build.
class RandomTree {
 public:
  explicit RandomTree(unsigned seed) : rng(seed) {
    // The objects that rules read through live outside the tree, so that a
    // deleted subtree leaves no rule reading freed storage.
    for (int i = 0; i < 3; ++i) adapters.push_back(std::make_unique<XAdapter>(i));
    for (int i = 0; i < 3; ++i) arrays.push_back(std::make_unique<XArray>(adapters[i % 3].get(), i));
    for (int i = 0; i < 3; ++i) channels.push_back(std::make_unique<XChannel>(adapters[i % 3].get(), i));
    fsaAdapter = std::make_unique<XFsaAdapter>(1);
    // These 40 nodes all hang directly under the root; depth comes from later calls of mutate.
    for (int i = 0; i < 40; ++i) addRandom(&root);
  }
  // The body runs before the members are destroyed, so the nodes go while the adapters, arrays and
  // channels they point to still exist.
  ~RandomTree() {
    root.deleteAllChildren();
    for (auto& a : adapters) a->deleteAllChildren();
  }

  uint32_t id(uint32_t below) { return pick(8) == 0 ? RIV_NOT_SET : pick(below); }
  // The bound must be at least 1, since 0 - 1 wraps to the largest uint32_t.
  uint32_t pick(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng); }
  Adapter* anAdapter() { return adapters[pick(3)].get(); }
  Array* anArray() { return pick(3) == 0 ? nullptr : arrays[pick(3)].get(); }
  Channel* aChannel() { return channels[pick(3)].get(); }

  // Twelve kinds are equally likely, the default being the twelfth. One pointer in six is null
  // where a rule would read an id through it. The caller owns the node until it is added to a
  // parent.
  RaidObject* newNode() {
    switch (pick(12)) {
      case 0: return new XAdapter(static_cast<int>(pick(3)));
      case 1: return new XArray(pick(6) == 0 ? nullptr : anAdapter(), static_cast<int>(pick(3)));
      case 2: return new XDrive(pick(6) == 0 ? nullptr : anAdapter(), anArray(), static_cast<int>(pick(4)));
      case 3: return new XChannel(anAdapter(), static_cast<int>(pick(3)));
      case 4: return new XDevice(anAdapter(), pick(6) == 0 ? nullptr : aChannel(), static_cast<int>(pick(4)));
      case 5: return new FsaDiskset(fsaAdapter.get(), pick(3), EnumClusterState(0), "set", false);
      case 6: return new LooseDrive(pick(3), pick(4));
      case 7: return new LooseChannel(pick(3));
      case 8: return new Chunk(static_cast<int>(pick(3)), static_cast<int>(pick(4)), 0, 0, 0, 0);
      case 9: return new SASPhy();
      case 10: return new DriveShadow(pick(3));
      default: return new RaidObject();
    }
  }

  void addRandom(RaidObject* under) {
    RaidObject* child = newNode();
    // A third of the nodes go in at a drawn position. With 2 children that is 0 to 3, so the end
    // and one past it occur too.
    if (pick(3) == 0)
      under->addChild(child, static_cast<unsigned short>(pick(under->getChildCount() + 2)));
    else
      under->addChild(child);
  }

  std::vector<RaidObject*> nodes() {
    std::vector<RaidObject*> all;
    collect(&root, all);
    return all;
  }

  void changeIds(RaidObject* n) {
    if (auto* a = dynamic_cast<XAdapter*>(n)) a->set(static_cast<int>(pick(3)));
    if (auto* r = dynamic_cast<XArray*>(n)) r->set(anAdapter(), static_cast<int>(pick(3)));
    if (auto* d = dynamic_cast<XDrive*>(n)) d->set(anAdapter(), anArray(), static_cast<int>(pick(4)));
    if (auto* c = dynamic_cast<XChannel*>(n)) c->set(anAdapter(), static_cast<int>(pick(3)));
    if (auto* d = dynamic_cast<XDevice*>(n)) d->set(anAdapter(), aChannel(), static_cast<int>(pick(4)));
    if (auto* s = dynamic_cast<FsaDiskset*>(n)) *s = FsaDiskset(fsaAdapter.get(), pick(3), EnumClusterState(0), "s", 0);
    if (auto* l = dynamic_cast<LooseDrive*>(n)) l->driveId = pick(4);
  }

  void mutate() {
    std::vector<RaidObject*> all = nodes();
    RaidObject* n = all[pick(static_cast<uint32_t>(all.size()))];
    switch (pick(6)) {
      case 0:
      case 1: addRandom(n); break;
      case 2:
        // Only nodes below n go, and n is not the root, so the root's own children, at least the
        // first 40, stay through all rounds.
        if (n != &root && all.size() > 20) n->deleteAllChildren();
        break;
      case 3: changeIds(n); break;
      case 4:
        // Ids read through another object.
        switch (pick(3)) {
          // Setting adapters[1] from 1 to 2, say, changes the address of every node whose rule
          // reads that id, though no node of the tree itself is touched.
          case 0: adapters[pick(3)]->set(static_cast<int>(pick(3))); break;
          case 1: arrays[pick(3)]->set(anAdapter(), static_cast<int>(pick(3))); break;
          default: channels[pick(3)]->set(anAdapter(), static_cast<int>(pick(3))); break;
        }
        break;
      default: {
        // A subtree looked up on its own first, then added to the tree.
        auto* side = new XAdapter(static_cast<int>(pick(3)));
        // The first three nodes go under side, so children 0 to 2 exist when the last three pick
        // one of them as parent.
        for (int i = 0; i < 6; ++i) addRandom(i < 3 ? side : side->getChild(static_cast<int>(pick(3))));
        for (int i = 0; i < 3; ++i) {
          Addr a = randomAddr(side);
          EXPECT_EQ(side->getObjectHelper(a), walk(side, a));
        }
        // The lookups above may have left an index for side as a tree of its own; from here on,
        // answers have to fit the joined tree.
        n->addChild(side);
      }
    }
  }

  Addr randomAddr(RaidObject* near) {
    Addr a;
    if (pick(2) == 0) {
      // The address of a node, so that lookups often find something.
      std::vector<RaidObject*> all;
      collect(near, all);
      Addr key;
      if (keyOf(all[pick(static_cast<uint32_t>(all.size()))], key)) a = key;
    }
    if (!a.isValid()) {
      switch (pick(6)) {
        case 0: a = Addr(id(3)); break;
        case 1: a = Addr(id(3), id(3), RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET); break;
        case 2: a = Addr(id(3), RIV_NOT_SET, id(4), RIV_NOT_SET, RIV_NOT_SET); break;
        case 3: a = Addr(id(3), id(3), id(4), RIV_NOT_SET, RIV_NOT_SET); break;
        case 4: a = Addr(id(3), RIV_NOT_SET, RIV_NOT_SET, id(3), RIV_NOT_SET); break;
        default: a = Addr(id(3), RIV_NOT_SET, RIV_NOT_SET, id(3), id(4)); break;
      }
    }
    // With a chunk id, a drive address leaves the search from the root and is answered by the
    // plain walk.
    if (pick(5) == 0) a.setChunkID(pick(3));
    return a;
  }

  std::mt19937 rng;
  System root;
  std::vector<std::unique_ptr<XAdapter>> adapters;
  std::vector<std::unique_ptr<XArray>> arrays;
  std::vector<std::unique_ptr<XChannel>> channels;
  std::unique_ptr<XFsaAdapter> fsaAdapter;
};

TEST(AddressIndex, AnswersAsThePlainSearchOverRandomTrees) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    RandomTree t(seed);
    // Each seed makes 90 * 12 = 1080 lookups, so more than 360 of them must find a node.
    size_t found = 0, lookups = 0;
    for (int round = 0; round < 90; ++round) {
      // Some rounds change nothing, so that an index lives over several.
      for (uint32_t m = t.pick(4); m > 0; --m) t.mutate();
      // Gathered again after the changes, since a mutation can free nodes of an earlier list.
      std::vector<RaidObject*> all = t.nodes();
      for (int q = 0; q < 12; ++q) {
        RaidObject* from = q % 3 == 0 ? &t.root : all[t.pick(static_cast<uint32_t>(all.size()))];
        Addr a = t.randomAddr(from);
        RaidObject* expected = plainLookup(from, a);
        ASSERT_EQ(from->getObject(a), expected) << "seed " << seed << " round " << round;
        // The helper keeps to the subtree for drive addresses as well, so its answer can differ
        // from that of getObject for the same address.
        ASSERT_EQ(from->getObjectHelper(a), walk(from, a)) << "seed " << seed << " round " << round;
        found += expected != nullptr;
        ++lookups;
      }
    }
    // The cases must be worth their time: most lookups find a node.
    EXPECT_GT(found, lookups / 3) << "seed " << seed;
  }
}

}  // namespace
