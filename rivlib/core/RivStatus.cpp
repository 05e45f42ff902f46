/*
 * Writes events, tasks, battery and SMART status as named values, and builds the points in time
 * that events carry. The writeTo methods name each value and leave its form to the WriterC they
 * are given. The writeXml methods put an element's opening text on the stream, let writeTo add the
 * attributes, and close it. The collections select, merge and sort their entries and wrap them in
 * one outer element, one entry to a line.
 */
#include "RivStatus.h"

#include <algorithm>
#include <ctime>

DateC::DateC() : when(static_cast<int32_t>(std::time(nullptr))) {}

// The month counts from 0 and the year from 1900, as in std::tm: month 0 and year 105 mean January
// 2005. Years below 70 are raised to 70, and an hour, minute or second out of range becomes 0.
DateC::DateC(int month, int day, int year, int hour, int minute, int second) {
  std::tm t{};
  t.tm_mon = (month >= 0 && month <= 11) ? month : 0;
  t.tm_mday = (day >= 1 && day <= 31) ? day : 0;
  t.tm_year = year < 70 ? 70 : year;
  t.tm_hour = (hour >= 0 && hour <= 23) ? hour : 0;
  t.tm_min = (minute >= 0 && minute <= 59) ? minute : 0;
  t.tm_sec = (second >= 0 && second <= 59) ? second : 0;
  // mktime reads the fields as local time; 0 here says that they are standard time, so no daylight
  // saving shift is assumed.
  t.tm_isdst = 0;
  when = static_cast<int32_t>(std::mktime(&t));
}

void DateC::writeTo(WriterC* writer) const { writer->write("cTime", static_cast<long long>(when)); }

// The date is not listed, so it is default-constructed and holds the current time.
EventDescriptor::EventDescriptor()
    : eventType(EnumEventType(1)), eventCode(EnumEventCode(1)), eventNum(0), errorCode(0), enclosureItemNum(0) {}

EventDescriptor::EventDescriptor(EnumEventType type, EnumEventCode code, unsigned long error)
    : eventType(type), eventCode(code), eventNum(0), errorCode(static_cast<uint32_t>(error)), enclosureItemNum(0) {}

EventDescriptor::EventDescriptor(EnumEventType type, EnumEventCode code, unsigned long error, DateC& d)
    : EventDescriptor(type, code, error) {
  // The delegated constructor has already stamped the event with the current time; the caller's
  // date replaces that.
  date = d;
}

void EventDescriptor::writeTo(WriterC* w) const {
  w->write("eventType", static_cast<long long>(eventType));
  w->write("eventCode", static_cast<long long>(eventCode));
  w->write("errorCode", static_cast<unsigned long long>(errorCode));
  w->write("eventNum", static_cast<unsigned long long>(eventNum));
  w->write(addr);
  w->write("enclosureItemNum", static_cast<unsigned long long>(enclosureItemNum));
  w->write("eventFRU", eventFRU.c_str());
  date.writeTo(w);
}

void EventDescriptor::writeXml(XmlWriterC* w) const {
  // No space or bracket follows the tag name: the attributes come next, and the element is closed
  // after them.
  w->getStream().Put("<event");
  writeTo(w);
  w->getStream().Put("/>");
}

// Matches are appended; out is not cleared, so several queries can be collected in one vector.
void EventCollection::getEvents(std::vector<EventDescriptor>& out, EnumEventType type) const {
  for (const EventDescriptor& e : events)
    if (e.eventType == type) out.push_back(e);
}

void EventCollection::getEvents(std::vector<EventDescriptor>& out, const Addr& a) const {
  for (const EventDescriptor& e : events)
    if (e.addr == a) out.push_back(e);
}

// The argument must not be this collection's own vector, since insert may not read from the range
// it is growing. Duplicates are kept, and the order by date is lost until sortEvents is called.
void EventCollection::mergeEvents(const std::vector<EventDescriptor>& more) {
  events.insert(events.end(), more.begin(), more.end());
}

// Orders by date alone, oldest first. std::sort is not stable, so events of the same second may
// change places.
void EventCollection::sortEvents() { std::sort(events.begin(), events.end()); }

void EventCollection::writeXml(XmlWriterC* w) const {
  VStream& s = w->getStream();
  s.Put("<EventCollection>\n");
  for (const EventDescriptor& e : events) {
    s.Put("    ");
    e.writeXml(w);
    s.Put("\n");
  }
  s.Put("</EventCollection>\n");
}

// Also serves as the constructor's body, so a field added to the class without an initializer has
// to be set here.
void TaskDescriptor::reset() {
  addr.clear();
  taskType = taskState = 0;
  taskID = 0;
  taskPriority = 2;
  percentComplete = furtherInformation = 0;
}

void TaskDescriptor::writeTo(WriterC* w) const {
  w->write(addr);
  w->write("taskType", static_cast<long long>(taskType));
  w->write("taskState", static_cast<long long>(taskState));
  w->write("taskID", static_cast<unsigned long long>(taskID));
  w->write("taskPriority", static_cast<unsigned long long>(taskPriority));
  w->write("percentComplete", static_cast<unsigned long long>(percentComplete));
  w->write("furtherInformation", static_cast<unsigned long long>(furtherInformation));
}

void TaskDescriptor::writeXml(XmlWriterC* w) const {
  w->getStream().Put("<task");
  writeTo(w);
  w->getStream().Put("/>");
}

void TaskCollection::getTasks(std::vector<TaskDescriptor>& out, const Addr& a) const {
  for (const TaskDescriptor& t : tasks)
    if (t.addr == a) out.push_back(t);
}

void TaskCollection::writeXml(XmlWriterC* w) const {
  VStream& s = w->getStream();
  s.Put("<TaskCollection>\n");
  for (const TaskDescriptor& t : tasks) {
    s.Put("    ");
    t.writeXml(w);
    s.Put("\n");
  }
  s.Put("</TaskCollection>\n");
}

void BatteryInfoC::writeTo(WriterC* w) const {
  w->write("batStatus", static_cast<long long>(status));
  // For these three states the remaining battery values are left out, so a reader must not expect
  // them. A default-constructed object has status 1 and writes batStatus alone.
  if (status == 1 || status == 3 || status == 4) return;
  w->write("batTempWarning", tempWarning);
  w->write("batReconditionRequired", reconditionRequired);
  w->write("batFullCapacity", static_cast<unsigned long long>(fullCapacity));
  w->write("batRemainingCapacity", static_cast<unsigned long long>(remainingCapacity));
  w->write("batCurrentDraw", static_cast<unsigned long long>(currentDraw));
}

void SmartInfoC::writeTo(WriterC* w) const {
  w->write("smartSupported", smartSupported);
  w->write("smartEnabled", smartEnabled);
  w->write("smartError", smartError);
}
