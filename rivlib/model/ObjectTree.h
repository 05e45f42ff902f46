// The object tree: node base, root, result lists over a subtree and the
// growable array the event and attribute lists are built on.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "RivValues.h"
#include "VStream.h"

class Writer;
class Reader;
class AddrIndex;

class RaidObject {
 public:
  RaidObject();
  RaidObject(const RaidObject& other);
  RaidObject& operator=(const RaidObject& other);
  virtual ~RaidObject();

  // The address index knows the rules of the model's classes, which declare
  // theirs final; a rule of any other class it tests node by node.
  virtual bool operator==(const Addr&) const;
  virtual bool operator!=(const RaidObject& other) const;
  virtual void sortChildren();
  virtual bool isInstanceOf(const char* name) const;
  virtual void readFrom(Reader*);
  virtual void writeTo(Writer*) const;
  virtual const char* typeName() const;
  virtual const char* serializedName() const;

  bool operator==(const RaidObject& other) const;

  void addChild(RaidObject* child);
  void addChild(RaidObject* child, unsigned short position);
  std::vector<RaidObject*> getChildren() const { return children; }
  RaidObject* getChild(int index) const { return children[index]; }
  int getChildCount() const { return static_cast<int>(children.size()); }
  RaidObject* getParent() const { return parent; }
  void setParent(RaidObject* p) { parent = p; }
  bool hasAncestor(RaidObject* node) const;
  bool isAncestorOf(RaidObject* node) const;
  RaidObject* getRoot();
  void deleteAllChildren();
  RaidObject* getObject(Addr& address);
  RaidObject* getObject(unsigned long adapter, unsigned long array, unsigned long logicalDrive, unsigned long channel,
                        unsigned long device);
  RaidObject* getObjectHelper(Addr& address);
  // Direct children that are SAS phys; the caller owns the list.
  std::vector<RaidObject*>* getSASPhys() const;

  // Every change that can alter what an address lookup answers (a child
  // added or deleted, an id an address rule reads) calls this, so that the
  // lookup indexes drop what they built before it.
  static void treeChanged();

 protected:
  // The address's ids equal the key's, chunk id aside.
  static bool sameIds(const Addr& key, const Addr& address);

  std::vector<RaidObject*> children;
  RaidObject* parent = nullptr;

 private:
  friend class AddrIndex;
  // Built by the first lookups from this node that find the tree unchanged.
  mutable std::atomic<AddrIndex*> addrIndex{nullptr};
};

// An id or object pointer that an address rule reads: setting it to another
// value tells the lookup indexes that the tree changed.
template <typename T>
class AddrPart {
 public:
  AddrPart() = default;
  explicit AddrPart(T v) : value(v) {}
  AddrPart(const AddrPart&) = default;
  AddrPart& operator=(const AddrPart& other) { return *this = other.value; }
  AddrPart& operator=(T v) {
    if (!(value == v)) {
      value = v;
      RaidObject::treeChanged();
    }
    return *this;
  }
  operator T() const { return value; }  // NOLINT: read as the plain field
  T get() const { return value; }
  T operator->() const { return value; }

 private:
  T value{};
};

class System : public RaidObject {
 public:
  System();
  System(const System&);
  System& operator=(const System&) { return *this; }
  ~System() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "System"; }
  const char* serializedName() const override { return "System"; }
  bool operator==(const Addr& a) const final { return RaidObject::operator==(a); }
  using RaidObject::operator==;
  virtual int getControllerCount() { return 0; }
};

class RaidFilter {
 public:
  virtual bool keep(RaidObject* object) = 0;
  virtual ~RaidFilter() = default;
};

class FilterCollection {
 public:
  explicit FilterCollection(RaidObject* root);
  virtual ~FilterCollection();
  virtual FilterCollection* apply(RaidFilter* filter);
  virtual FilterCollection* apply(const char* className, bool sorted);
  virtual void sort(bool (*less)(const RaidObject*, const RaidObject*));
  virtual void resetFilters();
  int repackResultSet();
  int size() const { return static_cast<int>(items.size()); }
  RaidObject* elementAt(int index) const;

 private:
  RaidObject* root;
  std::vector<RaidObject*> items;
  std::vector<RaidObject*> scratch;
};

bool lessByAdapterID(const RaidObject* a, const RaidObject* b);
bool lessByArrayID(const RaidObject* a, const RaidObject* b);
bool lessByLogicalDriveID(const RaidObject* a, const RaidObject* b);
bool lessByChannelID(const RaidObject* a, const RaidObject* b);
bool lessByChunkPosition(const RaidObject* a, const RaidObject* b);
bool lessByDevicePosition(const RaidObject* a, const RaidObject* b);

// Sorting needs the ids of classes that live above the tree; each class
// that can be sorted registers its id reader here (adapter, array, logical
// drive, channel, chunk channel/device, device channel/device).
namespace rivsort {
using IdOf = int32_t (*)(const RaidObject*);
struct Readers {
  IdOf adapterID = nullptr;
  IdOf arrayID = nullptr;
  IdOf logicalDriveID = nullptr;
  IdOf channelID = nullptr;
  IdOf chunkChannelID = nullptr;
  IdOf chunkDeviceID = nullptr;
  IdOf deviceChannelID = nullptr;
  IdOf deviceID = nullptr;
};
Readers& readers();
}  // namespace rivsort

// A growable array of values with a byte-counted allocation step. Elements
// are copied into the storage and destroyed with it, so an element that owns
// storage (an event's attribute list) is never freed twice.
template <typename T>
class ByRefArray_TC {
 public:
  ByRefArray_TC(unsigned long initial, unsigned long step) {
    SetGrowBy(step);
    AllocTo(initial);
  }
  ByRefArray_TC(const ByRefArray_TC& other) : growBy(other.growBy) {
    AllocTo(other.count * sizeof(T));
    for (uint32_t i = 0; i < other.count; ++i) Insert(-1, other.data[i]);
  }
  ByRefArray_TC& operator=(const ByRefArray_TC& other) {
    if (this != &other) {
      Clear();
      for (uint32_t i = 0; i < other.count; ++i) Insert(-1, other.data[i]);
    }
    return *this;
  }
  ~ByRefArray_TC() {
    Clear();
    std::free(data);
  }

  unsigned long SetGrowBy(unsigned long bytes) {
    unsigned long rounded = (bytes + sizeof(T) - 1) / sizeof(T) * sizeof(T);
    growBy = static_cast<uint32_t>(rounded == 0 ? sizeof(T) : rounded);
    return growBy;
  }

  unsigned long AllocTo(unsigned long bytes) {
    unsigned long need = bytes < count * sizeof(T) ? count * sizeof(T) : bytes;
    need = (need + growBy - 1) / growBy * growBy;
    if (need == allocated) return allocated;
    if (data && count == 0) {
      std::free(data);
      data = nullptr;
      allocated = 0;
    }
    if (need == 0) return allocated;
    T* block = static_cast<T*>(std::malloc(need));
    if (!block) throw DynamicBufferException(1);
    for (uint32_t i = 0; i < count; ++i) {
      new (block + i) T(std::move(data[i]));
      data[i].~T();
    }
    std::free(data);
    data = block;
    allocated = static_cast<uint32_t>(need);
    return allocated;
  }

  bool Insert(long position, const T& value) {
    if (allocated - count * sizeof(T) < sizeof(T)) AllocTo(allocated + sizeof(T));
    if (allocated - count * sizeof(T) < sizeof(T)) return false;
    T copy(value);
    if (position >= 0 && static_cast<unsigned long>(position) < count) {
      new (data + count) T(std::move(data[count - 1]));
      for (uint32_t i = count - 1; i > static_cast<uint32_t>(position); --i) data[i] = std::move(data[i - 1]);
      data[position] = std::move(copy);
    } else {
      new (data + count) T(std::move(copy));
    }
    ++count;
    return true;
  }
  bool InsertBack(const T& value) { return Insert(-1, value); }
  unsigned long NumEntries() const { return count; }
  T& operator[](unsigned long i) { return data[i]; }
  const T& operator[](unsigned long i) const { return data[i]; }
  // Drops the elements, keeps the storage.
  void Clear() {
    for (uint32_t i = 0; i < count; ++i) data[i].~T();
    count = 0;
  }
  unsigned long Allocated() const { return allocated; }
  unsigned long GrowBy() const { return growBy; }

 private:
  uint32_t allocated = 0;
  uint32_t growBy = sizeof(T);
  uint32_t count = 0;
  T* data = nullptr;
};
