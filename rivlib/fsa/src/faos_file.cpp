// Files written beside their name and renamed into place.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "fsa/replace_file.h"
#include "hwio/hwio.h"

namespace {
// New contents go to a uniquely named temporary beside the target, and Commit renames that over
// the target in one step. Open has to succeed before Reopen or Commit can do anything. An object
// destroyed before Commit unlinks its temporary, and the target keeps its old contents.
std::atomic<unsigned> g_Serial{0};
}

FaosReplaceFile::~FaosReplaceFile() {
  CloseFd();
  if (!m_Temp.empty()) hwio::unlink(m_Temp.c_str());
}

void FaosReplaceFile::CloseFd() {
  if (m_Fd >= 0) hwio::close(m_Fd);
  m_Fd = -1;
}

int FaosReplaceFile::Open() {
  if (m_Fd >= 0) return m_Fd;
  std::string temp = m_Path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_Serial.fetch_add(1));
  m_Fd = hwio::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, m_Mode);
  if (m_Fd >= 0) m_Temp = temp;
  return m_Fd;
}

int FaosReplaceFile::Reopen(int flags) {
  if (m_Temp.empty()) return -1;
  CloseFd();
  m_Fd = hwio::open(m_Temp.c_str(), flags | O_CLOEXEC, m_Mode);
  return m_Fd;
}

bool FaosReplaceFile::Commit() {
  if (m_Temp.empty()) return false;
  bool ok = true;
  if (m_Fd >= 0) ok = hwio::close(m_Fd) == 0;
  m_Fd = -1;
  if (ok && hwio::rename(m_Temp.c_str(), m_Path.c_str()) != 0) ok = false;
  if (!ok) {
    // The unlink may change errno, so the error of the failed close or rename is put back for the
    // caller.
    const int err = errno;
    hwio::unlink(m_Temp.c_str());
    errno = err;
  }
  m_Temp.clear();
  return ok;
}
