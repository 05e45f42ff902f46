/*
 * Turns model objects into XML text in one growing character array. An object's writeTo calls the
 * typed write methods, which format one attribute each and pass it to append; append makes room
 * through reserve, copies the bytes and ends the text with a zero again. Numbers go through
 * number, texts through escaped, and writeTree wraps the attributes in nested elements. Because
 * reserve may move the array, it also updates the caller's pointer.
 */
#include "Writer.h"

#include <cstdio>
#include <cstring>
#include <string>

// Takes over the array as one of capacity 1, whatever its real size, so the first non-empty append
// replaces it. It must come from new[], since reserve releases it with delete[].
XMLWriter::XMLWriter(char** t) : text(*t), target(t) {
  // The caller's buffer holds at least one byte; we only know that much.
  text[0] = 0;
}

// Makes room for extra bytes plus the final zero. The first append of 5 bytes needs 6, and the
// minimum lifts that to 256; with 250 used, 10 more need 261 and the array doubles to 512.
void XMLWriter::reserve(size_t extra) {
  if (used + extra + 1 <= capacity) return;
  size_t want = capacity * 2;
  if (want < used + extra + 1) want = used + extra + 1;
  if (want < 256) want = 256;
  char* grown = new char[want];
  // The extra byte carries the terminating zero along.
  std::memcpy(grown, text, used + 1);
  delete[] text;
  text = grown;
  capacity = want;
  *target = text;
}

// Copies up to length bytes but stops at a zero, so piece needs no terminator of its own. It must
// not point into text, which reserve may free before the copy.
void XMLWriter::append(const char* piece, unsigned int length) {
  if (!piece) return;
  size_t n = strnlen(piece, length);
  reserve(n);
  std::memcpy(text + used, piece, n);
  used += n;
  text[used] = 0;
}

void XMLWriter::append(const char* piece) {
  if (!piece) return;
  const size_t n = std::strlen(piece);
  reserve(n);
  std::memcpy(text + used, piece, n);
  used += n;
  text[used] = 0;
}

void XMLWriter::append(char c) { append(&c, 1); }

// Yields the same form as escaped: a name of id and a value of 5 give a space, then id ="5".
void XMLWriter::number(const char* name, int value) {
  char line[64];
  std::snprintf(line, sizeof line, "=\"%d\"", value);
  append(' ');
  append(name);
  append(' ');
  append(line);
}

// With controls set, each byte from 1 to 31 becomes the word DELIM, so a line feed cannot break up
// an attribute; bytes from 128 up pass through unchanged.
void XMLWriter::escaped(const char* name, const char* value, bool controls) {
  std::string out = " ";
  out += name ? name : "";
  out += " =\"";
  for (const char* p = value ? value : ""; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (controls && c >= 1 && c <= 31)
          out += "DELIM";
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  append(out.c_str(), static_cast<unsigned int>(out.size()));
}

void XMLWriter::writeChar(const char* name, char value) {
  char v[2] = {value, 0};
  escaped(name, v, false);
}
void XMLWriter::writeUChar(const char* name, unsigned char value) { writeChar(name, static_cast<char>(value)); }
void XMLWriter::writeLong(const char* name, long value) { number(name, static_cast<int>(value)); }
// Keeps the low 32 bits and prints them signed: 4294967295 comes out as -1.
void XMLWriter::writeULong(const char* name, unsigned long value) {
  number(name, static_cast<int>(static_cast<uint32_t>(value)));
}
void XMLWriter::writeShort(const char* name, short value) { number(name, value); }
void XMLWriter::writeUShort(const char* name, unsigned short value) { number(name, value); }
void XMLWriter::writeInt(const char* name, int value) { number(name, value); }
void XMLWriter::writeUInt(const char* name, unsigned int value) { number(name, static_cast<int>(value)); }

void XMLWriter::writeDouble(const char* name, double value) {
  char line[512];
  std::snprintf(line, sizeof line, " %s =\"%f\"", name ? name : "", value);
  append(line);
}
void XMLWriter::writeFloat(const char* name, float value) { writeDouble(name, value); }
void XMLWriter::writeBool(const char* name, bool value) { escaped(name, value ? "true" : "false", false); }
void XMLWriter::writeString(const char* name, const char* value) { escaped(name, value, true); }
// Clears the top bit in the caller's own text before writing it: 0xC1 becomes 0x41, the letter A.
void XMLWriter::writeASCIIString(const char* name, char* value) {
  if (value)
    for (char* p = value; *p; ++p) *p = static_cast<char>(static_cast<unsigned char>(*p) & 0x7F);
  escaped(name, value, true);
}

// Writes the object alone, without its children; writeTree is the form that descends.
void XMLWriter::writeObject(const RaidObject* object) {
  if (!object) return;
  append('<');
  append(object->serializedName());
  object->writeTo(this);
  append("/>");
}

void XMLWriter::writeObject(const Addr* address) {
  if (!address) return;
  append('<');
  append(address->serializedName());
  writeAddr(address);
  append("/>");
}

void XMLWriter::writeAddr(const Addr* address) {
  if (!address) return;
  writeULong("adapterID", address->getAdapterID());
  writeULong("arrayID", address->getArrayID());
  writeULong("logicalDriveID", address->getLogicalDriveID());
  writeULong("channelID", address->getChannelID());
  writeULong("deviceID", address->getDeviceID());
  writeULong("chunkID", address->getChunkID());
}

void XMLWriter::writeTree(const RaidObject* node) {
  if (!node) return;
  append('<');
  append(node->serializedName());
  node->writeTo(this);
  if (node->getChildCount() == 0) {
    append("/>\n");
    return;
  }
  // The start tag may close only now, after writeTo has put its attributes inside it.
  append(">\n");
  // By index: a copy of the child list per node would cost as much as the node.
  for (int i = 0; i < node->getChildCount(); ++i) writeTree(node->getChild(i));
  append("</");
  append(node->serializedName());
  append(">\n");
}
