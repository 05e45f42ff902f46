// The adapter event file: fixed 520-byte records under /var/lock, oldest
// first, at most 99 of them. Every count and append reads the whole file
// again; every append rewrites it.
#pragma once

#include <deque>
#include <string>

#include "Records.h"
#include "Rivlib.h"

class ShMem {
 public:
  static constexpr int kCapacity = 100;

  ShMem(int adapterType, const char* suffix);
  explicit ShMem(const char* path);
  ~ShMem();
  ShMem(const ShMem&) = delete;
  ShMem& operator=(const ShMem&) = delete;

  int getRecordCount();
  void getRecord(GenericRecord* record, int i) const;
  void getFirstRecord(GenericRecord* record) const;
  void getLastRecord(GenericRecord* record) const;
  void addRecord(const GenericRecord* record);
  const std::string& getPath() const { return filePath; }

 private:
  void _addRecord(const GenericRecord* record);
  void _readFile();
  void _writeFile();
  void _lock() {}
  void _unlock() {}

  int capacity = kCapacity;
  std::string filePath;
  LinuxLocker* lock = nullptr;
  std::deque<GenericRecord> records;
};
