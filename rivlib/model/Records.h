// Attribute lists of parsed elements, library events and task progress.
#pragma once

#include <string>
#include <vector>

#include "ModelEnums.h"
#include "ObjectTree.h"
#include "RivValues.h"
#include "VStream.h"

class Writer;

// 4 + 2 + 514 bytes make 520, a multiple of the 4-byte alignment, so there is no padding.
struct GenericRecord {
  uint32_t size;
  uint16_t kind;
  uint8_t data[514];
};
// Stops the build when the layout shifts; with 515 data bytes, for example, the size would round
// up to 524.
static_assert(sizeof(GenericRecord) == 520, "event-list record");

struct SimpleXmlAttribute_S {
  const char* name;
  const char* value;
};

// Pairs of views into a parsed text; the list owns only its own storage.
class XmlAttributeList_C {
 public:
  // Both arguments count attributes, not bytes.
  XmlAttributeList_C(unsigned long initialPairs = 0, unsigned long stepPairs = 8);
  bool Append(const char* name, const char* value);
  bool Exists(const char* name) const;
  unsigned long Count() const { return pairs.NumEntries(); }

  const char* GetValue(const char* name) const;
  long GetLong(const char* name) const;
  unsigned long GetULong(const char* name) const;
  int64_t GetI64(const char* name) const;
  uint64_t GetU64(const char* name) const;
  bool GetBool(const char* name) const;

  const char* GetName(unsigned long index) const;
  // A literal 0 fits both this overload and the one taking a name, so the call is ambiguous; 0ul
  // selects the index. An index past the end gives "", whereas GetName gives null.
  const char* GetValue(unsigned long index) const;
  long GetLong(unsigned long index) const;
  unsigned long GetULong(unsigned long index) const;
  int64_t GetI64(unsigned long index) const;
  uint64_t GetU64(unsigned long index) const;
  bool GetBool(unsigned long index) const;

 private:
  const char* find(const char* name) const;
  ByRefArray_TC<SimpleXmlAttribute_S> pairs;
};

// One event whose strings are borrowed pointers. They start as "" rather than null, so an unfilled
// event can still be printed or compared.
struct StorEvent {
  StorEvent();
  int32_t eventCode = 0;
  const char* eventType = "";
  uint32_t date = 0;
  Addr eventAddress;
  // Starts at 0x7FFFFFFF, so an event with class 0 differs from one whose class was not set.
  int32_t classCode = 0x7FFFFFFF;
  const char* classType = "";
  int32_t subTypeCode = 0;
  XmlAttributeList_C attributes;
};

// The events of one read and the event text they point into.
class StorEventCollection : public ByRefArray_TC<StorEvent> {
 public:
  StorEventCollection(unsigned long initialEvents = 0, unsigned long stepEvents = 8, unsigned long textBytes = 0);
  // Has to live as long as anyone uses an event of this collection, including events copied out of
  // it, since a copy carries the same pointers.
  DynamicBuffer text;
};

// A plain value describing one task, tied either to a logical drive number or to a device address.
// The setters return the object itself, so calls can be chained.
class Progress {
 public:
  Progress() = default;
  Progress(EnumTaskType type, uint32_t logicalDrive, EnumTaskState status, uint32_t percent);
  Progress(EnumTaskType type, const Addr& device, EnumTaskState status, uint32_t percent);

  EnumTaskType getType() const { return type; }
  uint32_t getLogicalDrive() const { return logicalDrive; }
  Addr getDeviceAddr() const { return deviceAddr; }
  EnumTaskState getStatus() const { return status; }
  uint32_t getPercent() const { return percent; }
  uint32_t getExplanation() const { return explanation; }
  EnumPriorityLevel getPriority() const { return priority; }
  uint32_t getTaskID() const { return taskID; }
  Progress& setType(EnumTaskType v) {
    type = v;
    return *this;
  }
  Progress& setLogicalDrive(uint32_t v) {
    logicalDrive = v;
    return *this;
  }
  // Leaves logicalDrive alone. For toXML to write this address, logicalDrive must also be
  // 0x7FFFFFFF, which the constructor taking a device sets by itself.
  Progress& setDeviceAddr(const Addr& v) {
    deviceAddr = v;
    return *this;
  }
  Progress& setStatus(EnumTaskState v) {
    status = v;
    return *this;
  }
  Progress& setPercent(uint32_t v) {
    percent = v;
    return *this;
  }
  Progress& setExplanation(uint32_t v) {
    explanation = v;
    return *this;
  }
  Progress& setPriority(EnumPriorityLevel v) {
    priority = v;
    return *this;
  }
  Progress& setTaskID(uint32_t v) {
    taskID = v;
    return *this;
  }

  bool operator==(const Progress& o) const;
  bool operator!=(const Progress& o) const { return !(*this == o); }
  std::string toXML() const;

 private:
  EnumTaskType type = EnumTaskType(0);
  // Either a drive number or 0x7FFFFFFF, which says that deviceAddr names the target.
  uint32_t logicalDrive = 0;
  Addr deviceAddr;
  EnumTaskState status = EnumTaskState(0);
  uint32_t percent = 0;
  uint32_t explanation = 0;
  EnumPriorityLevel priority = EnumPriorityLevel(2);
  // Stays at 0x7FFFFFFF until setTaskID is called; the value still fits the int that toXML casts
  // it to.
  uint32_t taskID = 0x7FFFFFFF;
};

class ProgressCollection {
 public:
  // Stores a copy. The non-const reference refuses a bare temporary, but a setter chain on one is
  // accepted because the setters return an lvalue.
  void add(Progress& p) { records.push_back(p); }
  unsigned long getProgressCount() const { return records.size(); }
  // Returns a copy of the whole list, so changing it does not reach this collection.
  std::vector<Progress> getCollection() const { return records; }
  void writeTo(Writer* writer) const;
  std::string toXML() const;
  // Order counts: the same tasks added in another sequence compare unequal.
  bool operator==(const ProgressCollection& o) const { return records == o.records; }
  bool operator!=(const ProgressCollection& o) const { return !(*this == o); }

 private:
  std::vector<Progress> records;
};
