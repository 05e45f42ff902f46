#include "model/ShMem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hwio/hwio.h"

ShMem::ShMem(int adapterType, const char* suffix) {
  lock = new LinuxLocker(EnumAdapterType(adapterType), suffix);
  char path[512];
  snprintf(path, sizeof path, "/var/lock/StorShMem-%d%s", adapterType, suffix ? suffix : "");
  filePath = path;
}

ShMem::ShMem(const char* path) : filePath(path ? path : "") {
  if (filePath.size() > 511) filePath.resize(511);
  lock = new LinuxLocker(EnumAdapterType(512), nullptr);
}

ShMem::~ShMem() { delete lock; }

int ShMem::getRecordCount() {
  _lock();
  _readFile();
  int n = int(records.size());
  _unlock();
  return n;
}

void ShMem::getRecord(GenericRecord* record, int i) const {
  memset(record, 0, sizeof *record);
  if (i >= 0 && size_t(i) < records.size()) *record = records[size_t(i)];
}

void ShMem::getFirstRecord(GenericRecord* record) const {
  memset(record, 0, sizeof *record);
  if (!records.empty()) *record = records.front();
}

void ShMem::getLastRecord(GenericRecord* record) const {
  memset(record, 0, sizeof *record);
  if (!records.empty()) *record = records.back();
}

void ShMem::addRecord(const GenericRecord* record) {
  _lock();
  _readFile();
  _addRecord(record);
  _writeFile();
  _unlock();
}

void ShMem::_addRecord(const GenericRecord* record) {
  records.push_back(*record);
  if (int(records.size()) >= capacity) records.pop_front();
}

namespace {
// Whole reads and writes over short transfers and interruptions.
bool tevoReadAll(int fd, void* to, size_t n, size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(to);
  while (got < n) {
    ssize_t r = hwio::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0;
    got += size_t(r);
  }
  return true;
}

bool tevoWriteAll(int fd, const void* from, size_t n) {
  const auto* p = static_cast<const char*>(from);
  while (n > 0) {
    ssize_t w = hwio::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}
}  // namespace

void ShMem::_readFile() {
  // A link planted at the file's name is not followed.
  int fd = hwio::open(filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  records.clear();
  GenericRecord r;
  size_t got = 0;
  while (tevoReadAll(fd, &r, sizeof r, got) && got == sizeof r) _addRecord(&r);
  hwio::close(fd);
}

void ShMem::_writeFile() {
  // The new contents go to a fresh file beside the old one, which a rename
  // then replaces: a reader never sees a half-written file, a failed write
  // leaves the old one, and a link at either name is never written through.
  std::string temp = filePath + ".new";
  hwio::unlink(temp.c_str());
  int fd = hwio::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return;
  bool ok = true;
  for (const GenericRecord& r : records)
    if (!(ok = tevoWriteAll(fd, &r, sizeof r))) break;
  if (hwio::close(fd) != 0) ok = false;
  if (!ok || hwio::rename(temp.c_str(), filePath.c_str()) != 0) hwio::unlink(temp.c_str());
}
