// The node of the library's object tree: place in the tree, identity as an
// Addr, an optional owned attachment, the registry of named command objects
// and the indented configuration XML of its subtree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "RivValues.h"
#include "XmlWriterC.h"

class ApiMethod;
class StorObjectC;

class StorObjectFunction {
 public:
  virtual ~StorObjectFunction() = default;
  virtual bool doPreChildren(StorObjectC*) { return true; }
  virtual bool doPostChildren(StorObjectC*) { return true; }
};

class StorObjectWriteTree : public StorObjectFunction {
 public:
  StorObjectWriteTree(XmlWriterC& writer, unsigned long step, unsigned long indent)
      : walk{&writer, &writer.getStream(), indent, step} {}
  bool doPreChildren(StorObjectC* node) override { return walk.pre(node); }
  bool doPostChildren(StorObjectC* node) override {
    walk.post(node);
    return true;
  }

 private:
  // The walk's state and steps in a class without virtual members: a checked
  // build tests the dynamic type at every member access of a polymorphic
  // one, and a tree is walked node by node, tens of thousands of them.
  struct Walk {
    XmlWriterC* writer;
    VStream* stream;
    unsigned long indent;
    unsigned long step;
    const StorObjectC* lastArray = nullptr;
    const std::type_info* arrayAnswerFor = nullptr;
    bool arrayAnswer = false;
    // The indent and name that opened the last node, kept for the next: a
    // run of siblings of one class opens alike, and each step of writing it
    // anew (a length scan, the indent, the name) is a checked call.
    const char* openedName = nullptr;
    unsigned long openedIndent = 0;
    size_t openedLength = 0;  // 0: too long to keep
    char opened[48] = {};
    bool pre(StorObjectC* node);
    void post(StorObjectC* node);
    void keepOpening(const char* name, unsigned long indent);
  } walk;
};

class StorObjectFilter {
 public:
  virtual ~StorObjectFilter() = default;
  virtual bool isMatch(const StorObjectC* node) = 0;
};

// How often each node is listed among a node's children, by address: one
// flat table rather than an allocation per child, as an enclosure lists tens
// of thousands of elements.
class StorChildIndex {
 public:
  size_t count(const StorObjectC* child) const;
  void add(const StorObjectC* child);
  // One listing fewer; the entry goes with the last.
  void remove(const StorObjectC* child);
  void clear();
  void reserve(size_t children);
  size_t covered = 0;  // the node's first children that the table holds

 private:
  struct Slot {
    const StorObjectC* key;
    size_t count;
  };
  size_t home(const StorObjectC* child) const;
  void rehash(size_t capacity);
  std::vector<Slot> slots;  // a power of two long, at most half used
  size_t used = 0;
};

// What a node holds, in a base without virtual members: a checked build
// tests the dynamic type at each access to a member of a polymorphic class,
// and these are touched at every step of making, writing and freeing a
// tree, by the ten thousand for an enclosure's elements.
class StorObjectLinks {
 protected:
  // Changed only through StorObjectC's members, which keep childIndex beside it.
  std::vector<StorObjectC*> children;
  StorObjectC* parent = nullptr;
  SerializableC* attachment = nullptr;

 private:
  friend class StorObjectC;
  using Methods = std::vector<std::pair<const char*, ApiMethod*>>;
  // The commands added besides the three every node has (one of which a
  // command of the same name may replace), in ascending strcmp order of the
  // names: most nodes have none.
  std::unique_ptr<Methods> methods;
  // The three every node has, made when first asked for: an enclosure has
  // tens of thousands of elements whose commands nobody asks for. Readers
  // may share the tree, so the first asking thread publishes them.
  struct StandardMethods;
  mutable std::atomic<StandardMethods*> standard{nullptr};
  // For a long list only, brought up to date when asked: an enclosure adds
  // its elements one by one, tens of thousands of them, and a scan of the
  // list for each was quadratic.
  std::unique_ptr<StorChildIndex> childIndex;
};

class StorObjectC : public SerializableC, protected StorObjectLinks {
 public:
  StorObjectC();
  ~StorObjectC() override;
  StorObjectC(const StorObjectC&) = delete;
  StorObjectC& operator=(const StorObjectC&) = delete;

  bool isInstanceOf(const char* className) const override;
  const char* typeName() const override { return "StorObject"; }
  void writeTo(WriterC* writer) const override;
  virtual StorObjectC* contributeToAddr(Addr&) { return nullptr; }
  virtual bool writeXmlTree(XmlWriterC* writer, unsigned long step, unsigned long indent);

  // Tree membership.
  void addChild(StorObjectC* child, bool setParent);
  void addChild(StorObjectC* child, unsigned long index, bool setParent);
  void removeChild(StorObjectC* child);
  void removeChildren(const char* typeName);
  void removeChildren(StorObjectFilter& filter);
  void deleteChild(StorObjectC* child);
  void deleteChildren();
  void deleteChildren(const char* typeName);
  void deleteChildren(StorObjectFilter& filter);

  // Queries.
  void getChildren(std::vector<StorObjectC*>& out, bool recursive, bool unique);
  void getChildren(std::vector<StorObjectC*>& out, const char* typeName, bool recursive, bool unique);
  void getChildren(std::vector<StorObjectC*>& out, StorObjectFilter& filter, bool recursive, bool unique);
  StorObjectC* getChild(const Addr& addr, bool recursive);
  StorObjectC* getRoot();
  bool hasAncestor(const StorObjectC* other) const;
  bool isAncestorOf(const StorObjectC* other) const;
  void initAddr(Addr& addr);
  bool operator==(const Addr& addr);
  const std::vector<StorObjectC*>& childList() const { return children; }
  bool hasChildren() const { return !children.empty(); }
  StorObjectC* getParent() const { return parent; }

  // Attachment (owned).
  void attach(SerializableC* attachment);
  SerializableC* getAttachment() const { return attachment; }

  // Command objects.
  void addApiMethod(ApiMethod* method);
  ApiMethod* getApiMethod(const char* name) const;
  void writeApiMethods(XmlWriterC* writer) const;

  bool doFunction(StorObjectFunction& fn);

 protected:
  // Room for that many more children, added one by one afterwards.
  void reserveChildren(size_t more);
  // Appends a node made just now, which no list can hold yet, unchecked.
  void appendNewChild(StorObjectC* child);
 private:
  bool listed(const StorObjectC* child);
  void forgetChild(size_t position);
  void recountChildren();
  template <class Match>
  void collect(std::vector<StorObjectC*>& out, Match match, bool recursive, bool unique);
  const Methods& listedMethods() const;
  StandardMethods& standardMethods() const;
  bool isStandard(const ApiMethod* method) const;
  // The commands in name order, the standard ones where nothing replaced them.
  std::vector<ApiMethod*> allMethods() const;
};
