/*
 * Turns XML command text into a target address, a method name and a logical drive specification,
 * and writes the matching XML for commands, parameters and errors. The reader pulls events from
 * one parser that only moves forward, so the calls share its position: parseCommand takes the
 * leading exec element, and parseLogicalDriveSpec then consumes whatever is left. The writer
 * appends fragments to its stream in call order, and no method here goes back to change earlier
 * output.
 */
#include "ApiParameter.h"

#include <cstring>

#include "RivDebug.h"

ApiParameterReader::ApiParameterReader() { rivdebug::constructing("ApiParameterReader (default constructor)"); }

ApiParameterReader::ApiParameterReader(char* text, unsigned long length) : parser(text, length) {
  rivdebug::constructing("ApiParameterReader");
}

ApiParameterReader::~ApiParameterReader() { rivdebug::destructing("ApiParameterReader"); }

// Returns null when no method attribute is seen before the exec element ends. A non-null target is
// cleared first, so IDs missing from the text don't keep values from an earlier command.
const char* ApiParameterReader::parseCommand(Addr* target) {
  if (target != nullptr) target->clear();
  const char* name = nullptr;
  while (parser.parseNext()) {
    const char* element = parser.getElementName();
    // The first event belonging to another element ends the command; that event has already been
    // taken from the parser.
    if (element == nullptr || std::strcmp(element, "exec") != 0) break;
    // The event is a bit mask, so the attribute bit is tested on its own. Exec events without an
    // attribute are skipped, not treated as the end.
    if (!(parser.getEvent() & SimpleXmlParser::attribute) || parser.getAttributeName() == nullptr) continue;
    const char* attr = parser.getAttributeName();
    if (std::strcmp(attr, "method") == 0) {
      name = parser.getAttributeValue();
      continue;
    }
    // The loop goes on without a target because the method attribute may come after the address
    // attributes.
    if (target == nullptr) continue;
    const uint32_t v = static_cast<uint32_t>(parser.getULONG());
    if (std::strcmp(attr, "adapterID") == 0)
      target->setAdapterID(v);
    else if (std::strcmp(attr, "arrayID") == 0)
      target->setArrayID(v);
    else if (std::strcmp(attr, "logicalDriveID") == 0)
      target->setLogicalDriveID(v);
    else if (std::strcmp(attr, "channelID") == 0)
      target->setChannelID(v);
    else if (std::strcmp(attr, "deviceID") == 0)
      target->setDeviceID(v);
    else if (std::strcmp(attr, "chunkID") == 0)
      target->setChunkID(v);
  }
  return name;
}

// Fields with no matching attribute keep the caller's values, and chunks are appended to those
// already in the spec.
void ApiParameterReader::parseLogicalDriveSpec(LogicalDriveSpec& spec) {
  // One member is reused for all chunks and is not reset after being stored, so an attribute left
  // out of a later ChunkSpec keeps the previous chunk's value.
  ChunkSpec member;
  while (parser.parseNext()) {
    if (parser.isAttributeOf("param")) {
      const char* a = parser.getAttributeName();
      const int32_t v = static_cast<int32_t>(parser.getLONG());
      if (std::strcmp(a, "raidLevel") == 0)
        spec.raidLevel = EnumRaidLevel(v);
      else if (std::strcmp(a, "stripeSize") == 0)
        spec.stripeSize = EnumStripeSize(v);
      else if (std::strcmp(a, "readCache") == 0)
        spec.readCache = v;
      else if (std::strcmp(a, "writeCache") == 0)
        spec.writeCache = v;
      else if (std::strcmp(a, "initMethod") == 0)
        spec.initMethod = v;
      else if (std::strcmp(a, "taskPriority") == 0)
        spec.taskPriority = v;
      else if (std::strcmp(a, "logicalName") == 0)
        spec.setName(parser.getAttributeValue());
    } else if (parser.isAttributeOf("ChunkSpec")) {
      const char* a = parser.getAttributeName();
      if (std::strcmp(a, "logicalDriveID") == 0)
        member.setLogicalID(static_cast<uint32_t>(parser.getULONG()));
      else if (std::strcmp(a, "channelID") == 0)
        member.channelID = static_cast<uint32_t>(parser.getULONG());
      else if (std::strcmp(a, "deviceID") == 0)
        member.deviceID = static_cast<uint32_t>(parser.getULONG());
      else if (std::strcmp(a, "startBlock") == 0)
        member.startBlock = static_cast<uint32_t>(parser.getULONG());
      else if (std::strcmp(a, "numBlocks") == 0)
        member.numBlocks = static_cast<uint32_t>(parser.getULONG());
      else if (std::strcmp(a, "groupNum") == 0)
        member.groupNum = static_cast<uint32_t>(parser.getULONG());
      else if (std::strcmp(a, "chunkType") == 0) {
        member.chunkType = EnumChunkType(static_cast<int32_t>(parser.getLONG()));
        // chunkType completes an entry, so it must be the last attribute of its ChunkSpec. With
        // deviceID, numBlocks, chunkType, the stored copy holds all three; a numBlocks placed
        // after chunkType would go into the next entry.
        spec.chunks.push_back(member);
      }
    }
  }
}

// Leaves the attribute value open, so each call needs a paramTail after the value. For example,
// name "fix" with the value true gives <param fix="true"/> and a newline.
void ApiParameterWriter::paramHead(const char* name) {
  stream.Put("<param ");
  stream.Put(name);
  stream.PutBytes("=\"", 2);
}

// The length 4 counts the quote, slash, bracket and newline, and must change with the literal.
void ApiParameterWriter::paramTail() { stream.PutBytes("\"/>\n", 4); }

void ApiParameterWriter::writeParam(const char* name, long long value) {
  paramHead(name);
  stream.Put(value, 8);
  paramTail();
}

void ApiParameterWriter::writeParam(const char* name, unsigned long long value) {
  paramHead(name);
  stream.Put(value, 8);
  paramTail();
}

void ApiParameterWriter::writeParam(const char* name, double value) {
  paramHead(name);
  stream.Put(value);
  paramTail();
}

void ApiParameterWriter::writeParam(const char* name, char value) {
  paramHead(name);
  stream.Put(value);
  paramTail();
}

void ApiParameterWriter::writeParam(const char* name, bool value) {
  paramHead(name);
  stream.Put(value ? "true" : "false");
  paramTail();
}

void ApiParameterWriter::writeParam(const char* name, const char* value) {
  paramHead(name);
  stream.Put(value);
  paramTail();
}

// A null name writes nothing at all. The address goes out before the closing bracket, which places
// it inside the exec tag where parseCommand looks for the IDs.
void ApiParameterWriter::writeCommand(const char* name, const Addr* target) {
  if (name == nullptr) return;
  stream.Put("<exec method=\"");
  stream.Put(name);
  stream.PutByte('"');
  if (target != nullptr) write(*target);
  stream.Put("/>");
}

// A null method drops only that attribute; the return code is still written.
void ApiParameterWriter::writeApiError(const char* method, long code) {
  stream.Put("<api ");
  if (method != nullptr) {
    stream.Put("method=\"");
    stream.Put(method);
    stream.Put("\" ");
  }
  stream.Put("returnCode=\"");
  // Widening keeps the sign, so a code of -1 stays -1 whether long has 32 or 64 bits.
  stream.Put(static_cast<long long>(code), 8);
  stream.Put("\"/>");
}

void ApiParameterWriter::writeBadParam(const char* description, long value) {
  stream.Put("<badParam");
  if (description != nullptr) {
    stream.Put(" description=\"");
    stream.Put(description);
    stream.PutByte('"');
  }
  stream.Put(" value=\"");
  stream.Put(static_cast<long long>(value), 8);
  stream.Put("\"/>");
}

// Each value is widened by its own signedness, so a large u32 is not turned into a negative
// number.
void ApiParameterWriter::writeMiscErrors(unsigned long u32, long s32) {
  stream.Put("<misc u32=\"");
  stream.Put(static_cast<unsigned long long>(u32), 8);
  stream.Put("\" s32=\"");
  stream.Put(static_cast<long long>(s32), 8);
  stream.Put("\"/>");
}
