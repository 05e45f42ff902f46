// The node of the library's object tree: place in the tree, identity as an
// Addr, an optional owned attachment, the registry of named command objects
// and the indented configuration XML of its subtree.
#pragma once

#include <cstring>
#include <unordered_map>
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
      : writer(&writer), indent(indent), step(step) {}
  bool doPreChildren(StorObjectC* node) override;
  bool doPostChildren(StorObjectC* node) override;

 private:
  XmlWriterC* writer;
  unsigned long indent;
  unsigned long step;
};

class StorObjectFilter {
 public:
  virtual ~StorObjectFilter() = default;
  virtual bool isMatch(const StorObjectC* node) = 0;
};

class StorObjectC : public SerializableC {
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
  // Changed only through the members below, which keep childCount beside it.
  std::vector<StorObjectC*> children;
  StorObjectC* parent = nullptr;
  SerializableC* attachment = nullptr;

 private:
  void forgetChild(StorObjectC* child);
  void recountChildren();
  template <class Match>
  void collect(std::vector<StorObjectC*>& out, Match match, bool recursive, bool unique);
  using Methods = std::vector<std::pair<const char*, ApiMethod*>>;
  // In ascending strcmp order of the names; one block for the few each node has.
  Methods methods;
  // The three commands every node has, in one allocation rather than three.
  struct StandardMethods;
  StandardMethods* standard = nullptr;
  bool isStandard(const ApiMethod* method) const;
  // How often each child is listed: an enclosure adds its elements one by one,
  // tens of thousands of them, and a scan of the list for each was quadratic.
  std::unordered_map<const StorObjectC*, size_t> childCount;
};
