// What happens on a controller rather than what it holds: points in time,
// events, running tasks with their progress (the task XML), battery and SMART
// status. Each writes itself through a WriterC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RivEnums.h"
#include "RivValues.h"
#include "XmlWriterC.h"

// A point in time in whole seconds, so two events within the same second compare as equal.
class DateC {
 public:
  DateC();
  DateC(int month, int day, int year, int hour, int minute, int second);
  // Explicit, so a plain number is not taken for a date by accident.
  explicit DateC(int32_t seconds) : when(seconds) {}
  void writeTo(WriterC* writer) const;
  bool operator<(const DateC& o) const { return when < o.when; }
  // Seconds since 1970 as time() counts them, in a signed 32-bit field, which reaches to January
  // 2038.
  int32_t when;
};

class EventDescriptor {
 public:
  EventDescriptor();
  EventDescriptor(EnumEventType type, EnumEventCode code, unsigned long errorCode);
  // The date is taken by non-const reference, so a temporary DateC cannot be passed; it has to be
  // a named object.
  EventDescriptor(EnumEventType type, EnumEventCode code, unsigned long errorCode, DateC& date);

  void writeTo(WriterC* writer) const;
  void writeXml(XmlWriterC* writer) const;
  // Compares dates and nothing else. Two different events can be neither less nor greater than
  // each other, so this order must not be used to detect duplicates or as the key of a set.
  bool operator<(const EventDescriptor& o) const { return date < o.date; }

  EnumEventType eventType;
  EnumEventCode eventCode;
  uint32_t eventNum;
  uint32_t errorCode;
  Addr addr;
  uint32_t enclosureItemNum;
  std::string eventFRU;
  DateC date;
};

// Holds copies of the events; changing a descriptor after addEvent or mergeEvents does not affect
// the stored one. Entries stay in order of arrival until sortEvents runs.
class EventCollection {
 public:
  void getEvents(std::vector<EventDescriptor>& out, EnumEventType type) const;
  void getEvents(std::vector<EventDescriptor>& out, const Addr& addr) const;
  void mergeEvents(const std::vector<EventDescriptor>& events);
  void addEvent(const EventDescriptor& e) { events.push_back(e); }
  void sortEvents();
  void writeXml(XmlWriterC* writer) const;
  std::vector<EventDescriptor> events;
};

class TaskDescriptor {
 public:
  TaskDescriptor() { reset(); }
  void reset();
  void writeTo(WriterC* writer) const;
  void writeXml(XmlWriterC* writer) const;

  // getTasks compares this address as a whole to find the tasks of one object.
  Addr addr;
  int32_t taskType;
  int32_t taskState;
  uint32_t taskID;
  uint32_t taskPriority;
  uint32_t percentComplete;
  uint32_t furtherInformation;
};

class TaskCollection {
 public:
  void getTasks(std::vector<TaskDescriptor>& out, const Addr& addr) const;
  void addTask(const TaskDescriptor& t) { tasks.push_back(t); }
  void writeXml(XmlWriterC* writer) const;
  std::vector<TaskDescriptor> tasks;
};

class BatteryInfoC {
 public:
  // Virtual, so a derived status object can be destroyed through a pointer to this class and can
  // extend writeTo.
  virtual ~BatteryInfoC() = default;
  virtual void writeTo(WriterC* writer) const;

  bool reconditionRequired = true;
  bool tempWarning = false;
  // Among the states for which writeTo leaves out the details, so the defaults of the other fields
  // are not reported until the status changes.
  int32_t status = 1;
  uint32_t fullCapacity = 0;
  uint32_t remainingCapacity = 0;
  uint32_t currentDraw = 0;
};

class SmartInfoC {
 public:
  // All three flags default to false, so a drive without SMART data still writes three definite
  // values.
  SmartInfoC(bool supported = false, bool enabled = false, bool error = false)
      : smartSupported(supported), smartEnabled(enabled), smartError(error) {}
  virtual ~SmartInfoC() = default;
  virtual void writeTo(WriterC* writer) const;

  bool smartSupported;
  bool smartEnabled;
  bool smartError;
};
