/*
 * Builds, searches, walks and writes a tree of nodes, each with a parent link, an ordered child
 * list, an owned attachment and owned commands. writeXmlTree() runs doFunction() with a writer
 * whose pre and post steps share the indent and a cached tag opening. What few nodes need is made
 * on first use: the standard commands, the command list and the index over a long child list. That
 * index counts the first covered children, so a change within that stretch must adjust it or drop
 * it.
 */
#include "StorObjectC.h"

#include <algorithm>
#include <typeinfo>

#include "ApiMethod.h"
#include "RivDebug.h"

bool StorObjectWriteTree::Walk::pre(StorObjectC* node) {
  VStream& s = *stream;
  // Whether a class is an array is the class's own: asked once for a run of
  // nodes of one class, as an enclosure's thousands of elements are.
  const std::type_info* type = &typeid(*node);
  if (type != arrayAnswerFor) {
    arrayAnswerFor = type;
    arrayAnswer = node->isInstanceOf("Array");
  }
  const bool array = arrayAnswer;
  // An array's children are passed over: its post call comes next.
  lastArray = array ? node : nullptr;
  // Names are the classes' constant texts: the same pointer, the same name.
  const char* name = node->serializedName();
  const unsigned long before = indent;
  if (name != openedName || before != openedIndent) keepOpening(name, before);
  if (char* at = openedLength != 0 && s.fieldwidth == 0 ? s.RoomFor(openedLength) : nullptr) {
    std::memcpy(at, opened, openedLength);
    s.Advance(openedLength);
  } else {
    s.PutByte(' ', before);
    s.PutByte('<');
    s.Put(name);
  }
  node->writeTo(writer);
  const bool empty = array || !node->hasChildren();
  // The literal has four bytes with its NUL. With children the copy starts at index 1 and takes
  // '>', the newline and the NUL, but Advance(2) leaves the NUL out of the output.
  if (char* at = s.RoomFor(3)) {
    std::memcpy(at, &"/>\n"[!empty], 3);
    s.Advance(empty ? 3 : 2);
  } else {
    s.PutBytes(empty ? "/>\n" : ">\n", empty ? 3 : 2);
  }
  indent = before + step;
  return !array;
}

// Keeps indent, '<' and name as one run: "Array" at indent 2 takes 2 + 1 + 5 = 8 bytes. If they do
// not fit, openedLength stays 0 and pre() writes them piece by piece.
void StorObjectWriteTree::Walk::keepOpening(const char* name, unsigned long before) {
  openedName = name;
  openedIndent = before;
  openedLength = 0;
  const size_t length = name != nullptr ? std::strlen(name) : 0;
  if (before + 1 + length > sizeof opened) return;
  std::memset(opened, ' ', before);
  opened[before] = '<';
  if (length != 0) std::memcpy(opened + before + 1, name, length);
  openedLength = before + 1 + length;
}

// Undoes pre()'s indent step. hasChildren() is asked again here, so a list that became empty or
// filled since pre() would leave the tags unmatched.
void StorObjectWriteTree::Walk::post(StorObjectC* node) {
  indent -= step;
  const bool array = node == lastArray;
  lastArray = nullptr;
  if (!array && node->hasChildren()) {
    VStream& s = *stream;
    s.PutByte(' ', indent);
    s.PutBytes("</", 2);
    s.Put(node->serializedName());
    s.PutBytes(">\n", 2);
  }
}

namespace {
// A standard command made for its node without listing it there: the node
// finds its standard ones without a list.
template <class Method>
class Unlisted : public Method {
 public:
  explicit Unlisted(StorObjectC* node) : Method(nullptr) { this->object = node; }
};

// The order must match StandardMethods::byIndex(): a name's position here is the index passed
// there.
const char* const standardNames[3] = {"enumMethods", "getObject", "getObjectTree"};
}  // namespace

struct StorObjectLinks::StandardMethods {
  explicit StandardMethods(StorObjectC* node) : enumMethods(node), getObject(node), getObjectTree(node) {}
  Unlisted<ApiEnumMethods> enumMethods;
  Unlisted<ApiGetObject> getObject;
  Unlisted<ApiGetObjectTree> getObjectTree;
  ApiMethod* byIndex(int i) {
    return i == 0 ? static_cast<ApiMethod*>(&enumMethods) : i == 1 ? static_cast<ApiMethod*>(&getObject) : &getObjectTree;
  }
};

// Made on first request without a lock. Several threads may build a set; the exchange lets one in,
// and a loser deletes its own and returns the winner's, which the failed exchange put in s.
StorObjectC::StandardMethods& StorObjectC::standardMethods() const {
  StandardMethods* s = standard.load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  auto* made = new StandardMethods(const_cast<StorObjectC*>(this));
  if (standard.compare_exchange_strong(s, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
  delete made;
  return *s;
}

// Standard commands are members of one block, so they must not be deleted singly or enter the
// owned list.
bool StorObjectC::isStandard(const ApiMethod* m) const {
  const StandardMethods* s = standard.load(std::memory_order_acquire);
  return s != nullptr && (m == &s->enumMethods || m == &s->getObject || m == &s->getObjectTree);
}

StorObjectC::StorObjectC() { rivdebug::constructing("StorObjectC"); }

// The commands go before the standard block, because isStandard() needs it to tell which ones not
// to delete. Neither the children nor the parent's list is touched here.
StorObjectC::~StorObjectC() {
  rivdebug::destructing("StorObjectC");
  // Most nodes have none of these: only what a node has costs it a step,
  // and its list and index go with its members.
  if (methods != nullptr) {
    for (auto& entry : *methods)
      if (!isStandard(entry.second)) delete entry.second;
    methods.reset();
  }
  // Nobody else holds a node being destroyed: no locked exchange for the many without commands.
  delete standard.load(std::memory_order_relaxed);
  delete attachment;
  attachment = nullptr;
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

bool StorObjectC::listed(const StorObjectC* child) {
  // A short list is scanned: most nodes have a few children and no index.
  if (children.size() <= 16) return std::find(children.begin(), children.end(), child) != children.end();
  if (childIndex == nullptr) childIndex.reset(new StorChildIndex);
  StorChildIndex& index = *childIndex;
  // Appended children are counted only now. A new index over 17 children adds all 17; after one
  // more append, the next call adds one.
  if (index.covered < children.size()) {
    index.reserve(children.size());
    for (; index.covered < children.size(); ++index.covered) index.add(children[index.covered]);
  }
  return index.count(child) != 0;
}

void StorObjectC::addChild(StorObjectC* child, bool setParent) {
  if (child == nullptr || listed(child)) return;
  children.push_back(child);
  if (setParent) child->parent = this;
}

// Skips the null and duplicate checks, so the child must be non-null and not listed yet. The index
// catches up in listed().
void StorObjectC::appendNewChild(StorObjectC* child) {
  children.push_back(child);
  child->parent = this;
}

// A position beyond the end appends. A child is refused only if it already stands before that
// position: with a, b, c listed, putting a at 1 does nothing, while putting c at 1 gives a, c, b,
// c.
void StorObjectC::addChild(StorObjectC* child, unsigned long index, bool setParent) {
  if (child == nullptr) return;
  const size_t upTo = std::min<size_t>(index, children.size());
  // Only a child listed already can be among the first upTo.
  if (listed(child) && std::find(children.begin(), children.begin() + upTo, child) != children.begin() + upTo) return;
  children.insert(children.begin() + upTo, child);
  // The insert pushed the last counted child past covered. Without this step listed() would count
  // that child again and the new one never.
  if (childIndex != nullptr && upTo < childIndex->covered) {
    childIndex->add(child);
    ++childIndex->covered;
  }
  if (setParent) child->parent = this;
}

void StorObjectC::reserveChildren(size_t more) { children.reserve(children.size() + more); }

// Call this before the erase, as it reads the child at its old position. Children from covered on
// were not counted yet.
void StorObjectC::forgetChild(size_t position) {
  if (childIndex == nullptr || position >= childIndex->covered) return;
  childIndex->remove(children[position]);
  --childIndex->covered;
}

void StorObjectC::recountChildren() { childIndex.reset(); }

// Takes out the first occurrence only; the child is not deleted and its parent link stays as it
// was.
void StorObjectC::removeChild(StorObjectC* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  forgetChild(size_t(it - children.begin()));
  children.erase(it);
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

// A child not in this list is not deleted. Unlisting comes first, so the child's destructor runs
// with the entry already gone.
void StorObjectC::deleteChild(StorObjectC* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  forgetChild(size_t(it - children.begin()));
  children.erase(it);
  delete child;
}

void StorObjectC::deleteChildren() {
  std::vector<StorObjectC*> doomed;
  // The list is emptied first, so code run by a child's destructor finds no freed nodes in it.
  doomed.swap(children);
  recountChildren();
  // Along the block, not through the list's iterator calls: an enclosure
  // deletes its elements by the ten thousand.
  for (StorObjectC *const *at = doomed.data(), *const *end = at + doomed.size(); at != end; ++at) delete *at;
}

void StorObjectC::deleteChildren(const char* type) {
  std::vector<StorObjectC*> doomed;
  std::vector<StorObjectC*> kept;
  // Every child is judged before the first is deleted, and the kept ones stay in order.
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
    // With unique set, entries that out held before the call count as duplicates too.
    if (match(c) && !(unique && std::find(out.begin(), out.end(), c) != out.end())) out.push_back(c);
    // Children that did not match are searched as well. Deeper levels are always unique: a
    // caller's false lets only this node's own children repeat.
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

// All direct children are compared before any subtree is searched.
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

// Takes ownership and deletes the previous attachment; null just removes it. Without the early
// return, passing the current one would delete it and keep the pointer.
void StorObjectC::attach(SerializableC* a) {
  if (a == attachment) return;
  delete attachment;
  attachment = a;
}

namespace {
// The first command whose name does not sort before the given one.
template <class Methods>
auto methodAtOrAfter(Methods& methods, const char* name) {
  // A binary search, so the list must stay sorted by strcmp; addApiMethod() inserts at this
  // position to keep it so.
  return std::lower_bound(methods.begin(), methods.end(), name,
                          [](const auto& entry, const char* n) { return std::strcmp(entry.first, n) < 0; });
}
}  // namespace

const StorObjectC::Methods& StorObjectC::listedMethods() const {
  static const Methods none;
  return methods != nullptr ? *methods : none;
}

void StorObjectC::addApiMethod(ApiMethod* method) {
  if (method == nullptr || method->getName() == nullptr || isStandard(method)) return;
  if (methods == nullptr) methods.reset(new Methods);
  auto it = methodAtOrAfter(*methods, method->getName());
  if (it == methods->end() || std::strcmp(it->first, method->getName()) != 0) {
    methods->emplace(it, method->getName(), method);
    return;
  }
  // Adding the same command again stops here, or the delete below would free what stays listed. A
  // replacement also renews the key, which came from the old command's getName().
  if (it->second == method) return;
  // The node owns its commands: the one replaced would otherwise be lost.
  delete it->second;
  *it = {method->getName(), method};
}

// Listed commands come first, so one named getObject hides the standard one. The standard block is
// made only once a standard name is really needed.
ApiMethod* StorObjectC::getApiMethod(const char* name) const {
  if (name == nullptr) return nullptr;
  const Methods& listed = listedMethods();
  auto it = methodAtOrAfter(listed, name);
  if (it != listed.end() && std::strcmp(it->first, name) == 0) return it->second;
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(standardNames[i], name) == 0) return standardMethods().byIndex(i);
  return nullptr;
}

std::vector<ApiMethod*> StorObjectC::allMethods() const {
  std::vector<ApiMethod*> all;
  const Methods& listed = listedMethods();
  all.reserve(listed.size() + 3);
  for (const auto& entry : listed) all.push_back(entry.second);
  for (int i = 0; i < 3; ++i) {
    auto it = methodAtOrAfter(listed, standardNames[i]);
    if (it == listed.end() || std::strcmp(it->first, standardNames[i]) != 0)
      all.push_back(standardMethods().byIndex(i));
  }
  // The standard commands were appended at the end. With abc and getObject listed, the result is
  // abc, enumMethods, the listed getObject, getObjectTree.
  std::sort(all.begin(), all.end(),
            [](const ApiMethod* a, const ApiMethod* b) { return std::strcmp(a->getName(), b->getName()) < 0; });
  return all;
}

void StorObjectC::writeApiMethods(XmlWriterC* w) const {
  for (ApiMethod* m : allMethods()) {
    m->writeXml(w);
    w->getStream().PutByte('\n');
  }
}

// A false from doPreChildren() skips the children but not doPostChildren(). A false from a child
// ends the whole walk: the post calls of this node and its ancestors are not made.
bool StorObjectC::doFunction(StorObjectFunction& fn) {
  if (fn.doPreChildren(this)) {
    // The list through a plain reference: its size is read again at each
    // step, as a function may change it, without a checked access to this
    // node each time.
    const std::vector<StorObjectC*>& list = children;
    for (size_t i = 0; i < list.size(); ++i)
      if (!list[i]->doFunction(fn)) return false;
  }
  return fn.doPostChildren(this);
}
