// The XML command format: the reader of command and parameter texts and the
// writer of result (param) and error (api, badParam, misc) elements.
#pragma once

#include <cstdint>

#include "RivRequests.h"
#include "RivValues.h"
#include "SimpleXmlParser.h"
#include "XmlWriterC.h"

// Wraps one SimpleXmlParser and adds the command-level reading. The name returned by parseCommand
// points into the caller's text, so that buffer has to stay alive and unchanged while the name is
// in use.
class ApiParameterReader {
 public:
  ApiParameterReader();
  ApiParameterReader(char* text, unsigned long length);
  ~ApiParameterReader();

  // The command name (pointing into the text), or null without a method.
  const char* parseCommand(Addr* target);
  void parseLogicalDriveSpec(LogicalDriveSpec& spec);

  SimpleXmlParser& getParser() { return parser; }
  // Lets a default-constructed reader get its text later, or an existing one move on to another
  // text. Names taken from the earlier text still point into that earlier buffer.
  void attach(char* text, unsigned long length) { parser.attach(text, length); }
  bool hasText() const { return parser.isAttached(); }

 private:
  SimpleXmlParser parser;
};

class ApiParameterWriter : public XmlWriterC {
 public:
  explicit ApiParameterWriter(uint32_t size = 0) : XmlWriterC(size) {}
  ApiParameterWriter(void* block, uint32_t size) : XmlWriterC(block, size) {}

  using XmlWriterC::write;
  void writeParam(const char* name, long long value);
  void writeParam(const char* name, unsigned long long value);
  void writeParam(const char* name, double value);
  void writeParam(const char* name, char value);
  void writeParam(const char* name, bool value);
  // Without this overload a string argument would convert to bool and pick that version.
  void writeParam(const char* name, const char* value);
  // An exact match for int; otherwise the call would be ambiguous between the long long, double,
  // char and bool versions.
  void writeParam(const char* name, int value) { writeParam(name, static_cast<long long>(value)); }
  void writeParam(const char* name, long value) { writeParam(name, static_cast<long long>(value)); }
  // Widens without sign, so 4294967295 is passed on as that number and not as -1.
  void writeParam(const char* name, unsigned value) { writeParam(name, static_cast<unsigned long long>(value)); }
  void writeParam(const char* name, unsigned long value) { writeParam(name, static_cast<unsigned long long>(value)); }

  void writeCommand(const char* name, const Addr* target);
  void writeApiError(const char* method, long code);
  void writeBadParam(const char* description, long value);
  void writeMiscErrors(unsigned long u32, long s32);

  bool hasBlock() const { return stream.getData() != nullptr; }

 private:
  void paramHead(const char* name);
  void paramTail();
};
