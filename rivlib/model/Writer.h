// Attribute writer of the object model and its XML form.
#pragma once

#include <cstddef>

#include "ObjectTree.h"
#include "RivValues.h"

// What an object's writeTo sees: it names its attributes and values and leaves the format to the
// implementation. Every method but the destructor is pure, so a new format has to supply all of
// them.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void writeChar(const char* name, char value) = 0;
  virtual void writeUChar(const char* name, unsigned char value) = 0;
  virtual void writeLong(const char* name, long value) = 0;
  virtual void writeULong(const char* name, unsigned long value) = 0;
  virtual void writeShort(const char* name, short value) = 0;
  virtual void writeUShort(const char* name, unsigned short value) = 0;
  virtual void writeInt(const char* name, int value) = 0;
  virtual void writeUInt(const char* name, unsigned int value) = 0;
  virtual void writeFloat(const char* name, float value) = 0;
  virtual void writeDouble(const char* name, double value) = 0;
  virtual void writeBool(const char* name, bool value) = 0;
  virtual void writeString(const char* name, const char* value) = 0;
  // The value is not const because an implementation may change it in place, as XMLWriter does;
  // pass a text that may be altered.
  virtual void writeASCIIString(const char* name, char* value) = 0;
  virtual void writeObject(const RaidObject* object) = 0;
  virtual void writeObject(const RaidObject& object) = 0;
  virtual void writeObject(const Addr* address) = 0;
  virtual void writeObject(const Addr& address) = 0;
  virtual void writeAddr(const Addr* address) = 0;
  virtual void writeAddr(const Addr& address) = 0;
  virtual void writeTree(const RaidObject* root) = 0;
  virtual void writeTree(const RaidObject& root) = 0;
  virtual void addTag(const char* text) = 0;
};

// Appends XML to the caller's array-allocated text; the caller's pointer
// holds the whole text after every operation and the caller frees it.
// The text grows geometrically, so writing a tree is linear in its size.
class XMLWriter : public Writer {
 public:
  // Takes the address of the caller's pointer because the text moves when it grows. That pointer
  // variable must outlive the last write, and a copy of it taken earlier may be stale after any
  // write.
  explicit XMLWriter(char** target);
  // Leaves the text alone, so it outlives the writer.
  ~XMLWriter() override = default;

  void append(const char* piece, unsigned int length);
  void append(const char* piece);
  void append(char c);

  void writeChar(const char* name, char value) override;
  void writeUChar(const char* name, unsigned char value) override;
  void writeLong(const char* name, long value) override;
  void writeULong(const char* name, unsigned long value) override;
  void writeShort(const char* name, short value) override;
  void writeUShort(const char* name, unsigned short value) override;
  void writeInt(const char* name, int value) override;
  void writeUInt(const char* name, unsigned int value) override;
  void writeFloat(const char* name, float value) override;
  void writeDouble(const char* name, double value) override;
  void writeBool(const char* name, bool value) override;
  void writeString(const char* name, const char* value) override;
  void writeASCIIString(const char* name, char* value) override;
  void writeObject(const RaidObject* object) override;
  // The reference forms forward to the pointer forms, so the output is decided in one place.
  void writeObject(const RaidObject& object) override { writeObject(&object); }
  void writeObject(const Addr* address) override;
  void writeObject(const Addr& address) override { writeObject(&address); }
  void writeAddr(const Addr* address) override;
  void writeAddr(const Addr& address) override { writeAddr(&address); }
  void writeTree(const RaidObject* root) override;
  void writeTree(const RaidObject& root) override { writeTree(&root); }
  // Goes in as it stands, without escaping: the caller answers for well-formed markup.
  void addTag(const char* text) override { append(text); }

  // Counts the text without its terminating zero.
  size_t length() const { return used; }

 private:
  void reserve(size_t extra);
  void number(const char* name, int value);
  void escaped(const char* name, const char* value, bool controls);

  // Equal to *target between operations; reserve is the one place that moves the array and has to
  // set both.
  char* text;
  char** target;
  // After each append used + 1 <= capacity holds, the one byte being the terminating zero.
  size_t used = 0;
  size_t capacity = 1;
};
