// Writes arbitrary 328-byte controller event records as Event XML lines:
// the first byte of each record usually picks one kind bit (and, for
// expanded events, a group and subtype in range), otherwise the record is
// taken as it is. Every line written must parse back with the library's own
// XML parser as one "event" element; nothing may be read past the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FsaEvents.h"
#include "SimpleXmlParser.h"

namespace {

void FuzzParseBack(const char* text, uint32_t length) {
  std::vector<char> copy(text, text + length);
  copy.push_back(0);
  SimpleXmlParser parser(copy.data(), length);
  bool element = false, ended = false;
  try {
    while (parser.parseNext()) {
      const uint32_t ev = parser.getEvent();
      if ((ev & SimpleXmlParser::startTag) != 0) {
        if (element || std::strcmp(parser.getElementName(), "event") != 0) std::abort();
        element = true;
      }
      if ((ev & SimpleXmlParser::attribute) != 0 && parser.getAttributeValue() == nullptr) std::abort();
      if ((ev & SimpleXmlParser::emptyEnd) != 0) ended = true;
    }
  } catch (const SimpleXmlException&) {
    std::abort();
  }
  if (!element || !ended) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; at += sizeof(tag_FSA_EVENT)) {
    uint8_t raw[sizeof(tag_FSA_EVENT)] = {};
    const size_t n = size - at < sizeof raw ? size - at : sizeof raw;
    std::memcpy(raw, data + at, n);
    if ((raw[0] & 0x80) == 0) {
      const uint32_t kind = 1u << (raw[0] & 31);
      std::memcpy(raw, &kind, 4);
      if (kind == 0x10000000u) {
        const uint32_t group = raw[12] % 8, subtype = raw[16] % 18;
        std::memcpy(raw + 12, &group, 4);
        std::memcpy(raw + 16, &subtype, 4);
      }
    }
    tag_FSA_EVENT record;
    std::memcpy(&record, raw, sizeof record);
    ApiParameterWriter out(0), err(0);
    const int rc = FsaGetEvents::fsaEventToXML(3u, record, out, err, raw[1] & 1 ? 1000 : 0);
    const VStream& s = out.getStream();
    if (rc == 0) {
      if (s.getLength() == 0 || s.getData()[s.getLength() - 1] != '\n') std::abort();
      FuzzParseBack(s.getData(), s.getLength());
    } else if (rc != -9 || s.getLength() != 0) {
      std::abort();
    }
  }
  return 0;
}
