/*
 * Looks up and converts the text attributes of parsed elements and turns task progress into XML.
 * Lookup by name goes through find, and the typed getters pass its result, null included, to small
 * converters that answer 0 or false for null. Progress::toXML builds one element in a heap buffer,
 * and ProgressCollection strings those elements together.
 */
#include "Records.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "SimpleXmlParser.h"
#include "Writer.h"

// Callers count in pairs while the array is sized in bytes, hence the multiplication by the pair
// size.
XmlAttributeList_C::XmlAttributeList_C(unsigned long initialPairs, unsigned long stepPairs)
    : pairs(initialPairs * sizeof(SimpleXmlAttribute_S), stepPairs * sizeof(SimpleXmlAttribute_S)) {}

// Stores just the two pointers, so the strings must outlive the list. A null value becomes "",
// which lets readers use strcmp and the converters without a check.
bool XmlAttributeList_C::Append(const char* name, const char* value) {
  if (!name) return false;
  return pairs.Insert(-1, SimpleXmlAttribute_S{name, value ? value : ""});
}

// Linear and case-sensitive; with duplicate names the first one appended wins. Null means absent,
// which an empty value is not.
const char* XmlAttributeList_C::find(const char* name) const {
  if (!name) return nullptr;
  for (unsigned long i = 0; i < pairs.NumEntries(); ++i)
    if (std::strcmp(pairs[i].name, name) == 0) return pairs[i].value;
  return nullptr;
}

namespace {
// Base 10, stopping at the first character that does not fit: "12abc" gives 12, and "" gives 0.
long attrToLong(const char* v) { return v ? std::strtol(v, nullptr, 10) : 0; }
unsigned long attrToULong(const char* v) { return v ? std::strtoul(v, nullptr, 10) : 0; }
int64_t attrToI64(const char* v) { return v ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : 0; }
uint64_t attrToU64(const char* v) {
  if (!v) return 0;
  double d = std::strtod(v, nullptr);
  // Written as a negated test so that NaN is turned into 0 along with negative numbers.
  if (!(d > 0)) return 0;
  // The constant rounds to 2^64 as a double; converting a value that large to uint64_t would be
  // undefined, so it is capped first.
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}
// The first character alone decides: "1", "true" and "T" are true, "0", "" and "yes" are false.
bool attrToBool(const char* v) { return v && (v[0] == '1' || v[0] == 'T' || v[0] == 't'); }
}  // namespace

bool XmlAttributeList_C::Exists(const char* name) const { return find(name) != nullptr; }
const char* XmlAttributeList_C::GetValue(const char* name) const {
  const char* v = find(name);
  return v ? v : "";
}
long XmlAttributeList_C::GetLong(const char* name) const { return attrToLong(find(name)); }
unsigned long XmlAttributeList_C::GetULong(const char* name) const { return attrToULong(find(name)); }
int64_t XmlAttributeList_C::GetI64(const char* name) const { return attrToI64(find(name)); }
uint64_t XmlAttributeList_C::GetU64(const char* name) const { return attrToU64(find(name)); }
bool XmlAttributeList_C::GetBool(const char* name) const { return attrToBool(find(name)); }

const char* XmlAttributeList_C::GetName(unsigned long i) const {
  return i < pairs.NumEntries() ? pairs[i].name : nullptr;
}
const char* XmlAttributeList_C::GetValue(unsigned long i) const { return i < pairs.NumEntries() ? pairs[i].value : ""; }
long XmlAttributeList_C::GetLong(unsigned long i) const {
  return i < pairs.NumEntries() ? attrToLong(pairs[i].value) : 0;
}
unsigned long XmlAttributeList_C::GetULong(unsigned long i) const {
  return i < pairs.NumEntries() ? attrToULong(pairs[i].value) : 0;
}
int64_t XmlAttributeList_C::GetI64(unsigned long i) const {
  return i < pairs.NumEntries() ? attrToI64(pairs[i].value) : 0;
}
uint64_t XmlAttributeList_C::GetU64(unsigned long i) const {
  return i < pairs.NumEntries() ? attrToU64(pairs[i].value) : 0;
}
bool XmlAttributeList_C::GetBool(unsigned long i) const { return i < pairs.NumEntries() && attrToBool(pairs[i].value); }

StorEvent::StorEvent() : attributes(0, 8) {}

StorEventCollection::StorEventCollection(unsigned long initialEvents, unsigned long stepEvents, unsigned long textBytes)
    : ByRefArray_TC<StorEvent>(initialEvents * sizeof(StorEvent), stepEvents * sizeof(StorEvent)),
      text(static_cast<uint32_t>(textBytes)) {}

Progress::Progress(EnumTaskType t, uint32_t ld, EnumTaskState s, uint32_t p)
    : type(t), logicalDrive(ld), status(s), percent(p) {}
// The drive number 0x7FFFFFFF marks a task that belongs to a device; toXML tests for it to choose
// the address.
Progress::Progress(EnumTaskType t, const Addr& device, EnumTaskState s, uint32_t p)
    : type(t), logicalDrive(0x7FFFFFFF), deviceAddr(device), status(s), percent(p) {}

bool Progress::operator==(const Progress& o) const {
  return type == o.type && logicalDrive == o.logicalDrive && deviceAddr == o.deviceAddr && status == o.status &&
         percent == o.percent && priority == o.priority && taskID == o.taskID;
}

std::string Progress::toXML() const {
  char* text = new char[1];
  // The writer receives the address of the pointer, so text has to be read again after the last
  // write and copied before it is freed.
  XMLWriter writer(&text);
  writer.addTag("<Progress ");
  writer.writeULong("type", static_cast<uint32_t>(type));
  if (logicalDrive == 0x7FFFFFFF)
    writer.writeAddr(deviceAddr);
  else
    writer.writeULong("logicalDrive", logicalDrive);
  writer.writeULong("status", static_cast<uint32_t>(status));
  writer.writeULong("percent", percent);
  writer.writeULong("furtherInformation", explanation);
  writer.writeInt("priority", priority);
  writer.writeInt("taskID", static_cast<int>(taskID));
  writer.addTag(" />");
  std::string out(text);
  delete[] text;
  return out;
}

// Sends the bare elements, without the enclosing tag that toXML adds.
void ProgressCollection::writeTo(Writer* writer) const {
  for (const Progress& p : records) writer->addTag(p.toXML().c_str());
}

std::string ProgressCollection::toXML() const {
  std::string out = "<ProgressCollection> ";
  for (const Progress& p : records) out += p.toXML();
  return out + " </ProgressCollection>";
}
