#include "StorObjectC.h"

#include <algorithm>

#include "ApiMethod.h"
#include "RivDebug.h"

bool StorObjectWriteTree::doPreChildren(StorObjectC* node) {
  VStream& s = writer->getStream();
  const bool array = node->isInstanceOf("Array");
  s.PutByte(' ', indent);
  s.PutByte('<');
  s.Put(node->serializedName());
  node->writeTo(writer);
  if (!node->hasChildren() || array)
    s.PutBytes("/>\n", 3);
  else
    s.PutBytes(">\n", 2);
  indent += step;
  return !array;
}

bool StorObjectWriteTree::doPostChildren(StorObjectC* node) {
  indent -= step;
  if (node->hasChildren() && !node->isInstanceOf("Array")) {
    VStream& s = writer->getStream();
    s.PutByte(' ', indent);
    s.PutBytes("</", 2);
    s.Put(node->serializedName());
    s.PutBytes(">\n", 2);
  }
  return true;
}

struct StorObjectC::StandardMethods {
  explicit StandardMethods(StorObjectC* node) : enumMethods(node), getObject(node), getObjectTree(node) {}
  ApiEnumMethods enumMethods;
  ApiGetObject getObject;
  ApiGetObjectTree getObjectTree;
};

bool StorObjectC::isStandard(const ApiMethod* m) const {
  return standard != nullptr && (m == &standard->enumMethods || m == &standard->getObject || m == &standard->getObjectTree);
}

StorObjectC::StorObjectC() {
  rivdebug::constructing("StorObjectC");
  methods.reserve(3);
  standard = new StandardMethods(this);
}

StorObjectC::~StorObjectC() {
  rivdebug::destructing("StorObjectC");
  for (auto& entry : methods)
    if (!isStandard(entry.second)) delete entry.second;
  methods.clear();
  delete standard;
  standard = nullptr;
  delete attachment;
  attachment = nullptr;
  children.clear();
  childCount.clear();
}

bool StorObjectC::isInstanceOf(const char* className) const {
  if (className != nullptr && std::strcmp(className, "StorObject") == 0) return true;
  return SerializableC::isInstanceOf(className);
}

void StorObjectC::writeTo(WriterC* w) const {
  w->write("typeName", typeName());
  if (attachment != nullptr) {
    w->write("attachmentType", attachment->typeName());
    attachment->writeTo(w);
  } else {
    w->write("attachmentType", "none");
  }
}

bool StorObjectC::writeXmlTree(XmlWriterC* writer, unsigned long step, unsigned long indent) {
  StorObjectWriteTree fn(*writer, step, indent);
  return doFunction(fn);
}

void StorObjectC::addChild(StorObjectC* child, bool setParent) {
  if (child == nullptr || childCount.count(child) != 0) return;
  children.push_back(child);
  ++childCount[child];
  if (setParent) child->parent = this;
}

void StorObjectC::addChild(StorObjectC* child, unsigned long index, bool setParent) {
  if (child == nullptr) return;
  const size_t upTo = std::min<size_t>(index, children.size());
  // Only a child listed already can be among the first upTo.
  if (childCount.count(child) != 0 &&
      std::find(children.begin(), children.begin() + upTo, child) != children.begin() + upTo)
    return;
  children.insert(children.begin() + upTo, child);
  ++childCount[child];
  if (setParent) child->parent = this;
}

void StorObjectC::reserveChildren(size_t more) {
  children.reserve(children.size() + more);
  childCount.reserve(childCount.size() + more);
}

void StorObjectC::forgetChild(StorObjectC* child) {
  auto it = childCount.find(child);
  if (it != childCount.end() && --it->second == 0) childCount.erase(it);
}

void StorObjectC::recountChildren() {
  childCount.clear();
  for (StorObjectC* c : children) ++childCount[c];
}

void StorObjectC::removeChild(StorObjectC* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  children.erase(it);
  forgetChild(child);
}

void StorObjectC::removeChildren(const char* type) {
  children.erase(
      std::remove_if(children.begin(), children.end(), [type](StorObjectC* c) { return c->isInstanceOf(type); }),
      children.end());
  recountChildren();
}

void StorObjectC::removeChildren(StorObjectFilter& filter) {
  children.erase(
      std::remove_if(children.begin(), children.end(), [&filter](StorObjectC* c) { return filter.isMatch(c); }),
      children.end());
  recountChildren();
}

void StorObjectC::deleteChild(StorObjectC* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  children.erase(it);
  forgetChild(child);
  delete child;
}

void StorObjectC::deleteChildren() {
  std::vector<StorObjectC*> doomed;
  doomed.swap(children);
  childCount.clear();
  for (StorObjectC* c : doomed) delete c;
}

void StorObjectC::deleteChildren(const char* type) {
  std::vector<StorObjectC*> doomed;
  std::vector<StorObjectC*> kept;
  for (StorObjectC* c : children) (c->isInstanceOf(type) ? doomed : kept).push_back(c);
  children.swap(kept);
  recountChildren();
  for (StorObjectC* c : doomed) delete c;
}

void StorObjectC::deleteChildren(StorObjectFilter& filter) {
  std::vector<StorObjectC*> doomed;
  std::vector<StorObjectC*> kept;
  for (StorObjectC* c : children) (filter.isMatch(c) ? doomed : kept).push_back(c);
  children.swap(kept);
  recountChildren();
  for (StorObjectC* c : doomed) delete c;
}

template <class Match>
void StorObjectC::collect(std::vector<StorObjectC*>& out, Match match, bool recursive, bool unique) {
  for (StorObjectC* c : children) {
    if (match(c) && !(unique && std::find(out.begin(), out.end(), c) != out.end())) out.push_back(c);
    if (recursive) c->collect(out, match, true, true);
  }
}

void StorObjectC::getChildren(std::vector<StorObjectC*>& out, bool recursive, bool unique) {
  collect(
      out, [](StorObjectC*) { return true; }, recursive, unique);
}

void StorObjectC::getChildren(std::vector<StorObjectC*>& out, const char* type, bool recursive, bool unique) {
  collect(
      out, [type](StorObjectC* c) { return c->isInstanceOf(type); }, recursive, unique);
}

void StorObjectC::getChildren(std::vector<StorObjectC*>& out, StorObjectFilter& filter, bool recursive, bool unique) {
  collect(
      out, [&filter](StorObjectC* c) { return filter.isMatch(c); }, recursive, unique);
}

StorObjectC* StorObjectC::getChild(const Addr& a, bool recursive) {
  for (StorObjectC* c : children)
    if (*c == a) return c;
  if (!recursive) return nullptr;
  for (StorObjectC* c : children)
    if (StorObjectC* found = c->getChild(a, true)) return found;
  return nullptr;
}

StorObjectC* StorObjectC::getRoot() {
  StorObjectC* n = this;
  while (n->parent != nullptr) n = n->parent;
  return n;
}

bool StorObjectC::hasAncestor(const StorObjectC* other) const {
  if (other == nullptr) return false;
  for (const StorObjectC* p = parent; p != nullptr; p = p->parent)
    if (p == other) return true;
  return false;
}

bool StorObjectC::isAncestorOf(const StorObjectC* other) const { return other != nullptr && other->hasAncestor(this); }

void StorObjectC::initAddr(Addr& a) {
  a.clear();
  for (StorObjectC* n = this; n != nullptr;) n = n->contributeToAddr(a);
}

bool StorObjectC::operator==(const Addr& a) {
  Addr mine;
  initAddr(mine);
  return mine == a;
}

void StorObjectC::attach(SerializableC* a) {
  if (a == attachment) return;
  delete attachment;
  attachment = a;
}

namespace {
// The first command whose name does not sort before the given one.
template <class Methods>
auto methodAtOrAfter(Methods& methods, const char* name) {
  return std::lower_bound(methods.begin(), methods.end(), name,
                          [](const auto& entry, const char* n) { return std::strcmp(entry.first, n) < 0; });
}
}  // namespace

void StorObjectC::addApiMethod(ApiMethod* method) {
  if (method == nullptr || method->getName() == nullptr) return;
  auto it = methodAtOrAfter(methods, method->getName());
  if (it == methods.end() || std::strcmp(it->first, method->getName()) != 0) {
    methods.emplace(it, method->getName(), method);
    return;
  }
  if (it->second == method) return;
  // The node owns its commands: the one replaced would otherwise be lost.
  if (!isStandard(it->second)) delete it->second;
  *it = {method->getName(), method};
}

ApiMethod* StorObjectC::getApiMethod(const char* name) const {
  if (name == nullptr) return nullptr;
  auto it = methodAtOrAfter(methods, name);
  return it != methods.end() && std::strcmp(it->first, name) == 0 ? it->second : nullptr;
}

void StorObjectC::writeApiMethods(XmlWriterC* w) const {
  for (const auto& entry : methods) {
    entry.second->writeXml(w);
    w->getStream().PutByte('\n');
  }
}

bool StorObjectC::doFunction(StorObjectFunction& fn) {
  if (fn.doPreChildren(this)) {
    for (size_t i = 0; i < children.size(); ++i)
      if (!children[i]->doFunction(fn)) return false;
  }
  return fn.doPostChildren(this);
}
