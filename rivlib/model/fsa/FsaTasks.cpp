/*
 * Fetches the task text for an address through the FSA binding and turns each "task" element into
 * a Progress record. Parse events drive a small state machine: a start tag resets the current
 * record and address, attributes fill them, and the element's end stores the pair. Records gather
 * in a local list and reach the caller's collection only after the whole text has been parsed.
 */
#include "FsaTasks.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "SimpleXmlParser.h"
#include "rivfsax/fsax.h"

namespace {
// Capacity offered to the binding; the buffer has one byte more for the terminator.
constexpr unsigned long kTaskTextBytes = 4096;

// Handles the attribute the parser currently stands on. Address parts go to where, the rest to
// task, and unknown names are ignored.
void readTaskAttribute(const SimpleXmlParser& parser, Addr& where, Progress& task) {
  const char* name = parser.getAttributeName();
  if (!name) return;
  auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
  if (is("adapterID")) {
    where.setAdapterID(static_cast<uint32_t>(parser.getULONG()));
  } else if (is("arrayID")) {
    where.setArrayID(static_cast<uint32_t>(parser.getULONG()));
  } else if (is("logicalDriveID")) {
    where.setLogicalDriveID(static_cast<uint32_t>(parser.getULONG()));
    // The drive number is kept twice: in the address and in the record itself.
    task.setLogicalDrive(static_cast<uint32_t>(parser.getULONG()));
  } else if (is("channelID")) {
    where.setChannelID(static_cast<uint32_t>(parser.getULONG()));
  } else if (is("deviceID")) {
    where.setDeviceID(static_cast<uint32_t>(parser.getULONG()));
  } else if (is("taskType")) {
    task.setType(EnumTaskType(parser.getLONG()));
  } else if (is("taskState")) {
    task.setStatus(EnumTaskState(parser.getLONG()));
  } else if (is("taskID")) {
    task.setTaskID(static_cast<uint32_t>(parser.getULONG()));
  } else if (is("taskPriority")) {
    task.setPriority(EnumPriorityLevel(parser.getLONG()));
  } else if (is("percentComplete")) {
    task.setPercent(static_cast<uint32_t>(parser.getULONG()));
  } else if (is("furtherInformation")) {
    task.setExplanation(static_cast<uint32_t>(parser.getULONG()));
  }
}
}  // namespace

void GetProgressFromXml(ProgressCollection& tasks, const Addr& address, Ret& result) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[kTaskTextBytes + 1]);
  if (!text) {
    result = Ret(-13);
    return;
  }
  // Goes in as the capacity and comes back as the text length.
  unsigned long length = kTaskTextBytes;
  result = fsaxGetTasks(address, text.get(), length);
  if (result.getReturn() != 0) return;
  // Keeps the terminator inside the buffer: a reported 5000 becomes 4096, the index of the last of
  // the 4097 bytes.
  if (length > kTaskTextBytes) length = kTaskTextBytes;
  text[length] = 0;
  // Parse everything first, so that a text that breaks half-way adds nothing.
  std::vector<Progress> found;
  try {
    SimpleXmlParser parser(text.get(), length);
    Addr where;
    Progress task;
    bool inTask = false;
    while (parser.parseNext()) {
      const char* element = parser.getElementName();
      if (!element || std::strcmp(element, "task") != 0) continue;
      uint32_t event = parser.getEvent();
      if (event & SimpleXmlParser::startTag) {
        // The chunk ID survives the clearing, as the task ID does below; a task without a taskID
        // attribute thus carries the previous one's.
        uint32_t chunk = where.getChunkID();
        where.clear();
        where.setChunkID(chunk);
        uint32_t id = task.getTaskID();
        task = Progress();
        task.setTaskID(id);
        // Holds until a logicalDriveID attribute replaces it.
        task.setLogicalDrive(0x7FFFFFFF);
        inTask = true;
      }
      // Events are bit flags, so one step may carry several. Start, attribute and end are tested
      // in that order so that a last attribute is read before the record is stored.
      if (inTask && (event & SimpleXmlParser::attribute)) readTaskAttribute(parser, where, task);
      if (inTask && (event & SimpleXmlParser::elementEnd)) {
        // The address is attached only here because its parts arrive in separate attributes.
        task.setDeviceAddr(where);
        found.push_back(task);
        inTask = false;
      }
    }
    for (Progress& p : found) tasks.add(p);
  } catch (const SimpleXmlException&) {
    result = Ret(-13);
  } catch (const std::bad_alloc&) {
    result = Ret(-13);
  }
}
