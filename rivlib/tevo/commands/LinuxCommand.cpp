/*
 * Sends one request buffer to a controller by ioctl and records how it went. LinuxCommand finds
 * the device node, repairs it where needed, opens it for this one request and closes it again.
 * LinuxOmbrelCommand puts a request block in front of the data and, after the ioctl, refines the
 * result from the status and sense bytes in that block. Requests that got no answer are also
 * reported to the calling thread's chain of TevoReadWatch objects.
 */
#include "commands/LinuxCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AnswerGate.h"
#include "commands/CSMICommands.h"
#include "RivDebug.h"
#include "hwio/hwio.h"
#include "model/LinuxTevoConfigBuilder.h"

using namespace tevo;

namespace {
// In the static block: the leak checker's walk of the dynamic blocks of a
// thread that outlived an unload of this library crashed on them.
thread_local TevoReadWatch* tevoReadWatch __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

// Puts itself on top of the thread's chain. Watches must therefore end in reverse order and on the
// thread that made them, as local variables do.
TevoReadWatch::TevoReadWatch(bool keepsFailures) : outer(tevoReadWatch), keeps(keepsFailures) {
  tevoReadWatch = this;
}

// Only unlinks. What a keeping watch saw is lost to the outer ones unless passOn was called
// before.
TevoReadWatch::~TevoReadWatch() { tevoReadWatch = outer; }

// Walks from the innermost watch outwards, and each stores only its first failure. The walk ends
// after a keeping watch: with A outside, a keeping B and C inside, C and B are marked and A is
// not.
void TevoReadWatch::note(const Ret& failure) {
  for (TevoReadWatch* w = tevoReadWatch; w; w = w->outer) {
    if (!w->seen) {
      w->seen = true;
      w->firstFailure = failure;
    }
    if (w->keeps) break;
  }
}

// Starts at the next outer watch and follows the same rules as note, so an earlier failure out
// there is not overwritten.
void TevoReadWatch::passOn() const {
  if (!seen) return;
  for (TevoReadWatch* w = outer; w; w = w->outer) {
    if (!w->seen) {
      w->seen = true;
      w->firstFailure = firstFailure;
    }
    if (w->keeps) break;
  }
}

// At least one byte is allocated, even for length 0. The bytes are not cleared here, so a request
// must be set up before it is sent.
LinuxCommand::LinuxCommand(int adapterId, uint32_t code, int length)
    : buffer(new unsigned char[length > 0 ? length : 1]),
      requestCode(code),
      adapterID(adapterId),
      bufferLength(length) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing LinuxCommand\n");
}

LinuxCommand::~LinuxCommand() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing LinuxCommand\n");
  delete[] buffer;
}

// Return is -3 when no node could be found or opened, -4 when the ioctl failed, with errno as the
// ioctl return, and otherwise 0.
Ret LinuxCommand::sendCommand() {
  TEVO_NODE node;
  if (!LinuxTevoConfigBuilder::getNodeForAdapterID(adapterID, node)) {
    result = Ret(-3);
    TevoReadWatch::note(result);
    return result;
  }
  struct stat st;
  // A node with the wrong device numbers would reach another device. Once it is removed, the open
  // below fails with ENOENT and the node is made again with the right numbers.
  if (hwio::stat(node.nodePath, &st) == 0 && (major(st.st_rdev) != node.major || minor(st.st_rdev) != node.minor)) {
    if (hwio::unlink(node.nodePath) != 0 && (universalDebugFlag & 0x400))
      fprintf(stderr, "Failed to unlink node: %s\n", strerror(errno));
  }
  int fd = hwio::open(node.nodePath, O_RDWR);
  if (fd < 0) {
    // Saved at once, as the debug output may change errno before it is tested.
    int err = errno;
    if (universalDebugFlag & 0x400) fprintf(stderr, "Failed to open node: %s\n", strerror(err));
    // Only a missing node or device is worth a new node. Other errors, such as EACCES, end in -3.
    if (err == ENXIO || err == ENOENT || err == ENODEV) {
      hwio::mknod(node.nodePath, S_IFCHR | 0600, makedev(node.major, node.minor));
      fd = hwio::open(node.nodePath, O_RDWR);
    }
  }
  if (fd < 0) {
    if (universalDebugFlag & 0x400) fprintf(stderr, "LinuxCommand: failed to open %s\n", node.nodePath);
    result = Ret(-3);
    TevoReadWatch::note(result);
    return result;
  }
  result = Ret(0);
  int rc = rivgate::Ioctl(node.nodePath, fd, requestCode, request(), requestTimeMs());
  // Must directly follow the ioctl: the log file calls below can overwrite errno.
  int err = errno;
  if (universalDebugFlag & 0x400) {
    if (FILE* log = fopen("LinuxCommand.log", "a+")) {
      fprintf(log, "\n\nioctl buffer\n");
      for (int i = 0; i + 3 < bufferLength; i += 4)
        fprintf(log, "%2x: %02x%02x%02x%02x\n", i, buffer[i + 3], buffer[i + 2], buffer[i + 1], buffer[i]);
      fclose(log);
    }
  }
  // A controller found silent is asked again by a harmless read, made where
  // its wait holds up nothing else.
  if (rc != 0 && rivgate::Silent(node.nodePath))
    rivgate::SetProbe(node.nodePath, [](const char*, int id) { CSMISASCntlrConfig probe(id); }, adapterID);
  if (rc != 0) {
    result.setReturn(-4);
    result.setIOCTLReturn(err);
    TevoReadWatch::note(result);
  }
  hwio::close(fd);
  if (universalDebugFlag & 0x400) fprintf(stderr, "LinuxCommand: ioctl result = %d\n", rc);
  return result;
}

// The buffer holds the block and the data behind it: on a 64-bit build 512 data bytes need 660 +
// 512 = 1172. A negative length adds no data space.
LinuxOmbrelCommand::LinuxOmbrelCommand(int adapterId, const _LDTree& p, int dataLength)
    : LinuxCommand(adapterId, uint32_t(kOmbrelIoctl), (dataLength > 0 ? dataLength : 0) + int(kRequestBlockSize)),
      path(p),
      inputLength(dataLength),
      outputLength(dataLength) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing LinuxOmbrelCommand command\n");
}

LinuxOmbrelCommand::~LinuxOmbrelCommand() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing LinuxOmbrelCommand command\n");
}

// Clears block and data alike, so it has to come before buildHeader and any data.
void LinuxOmbrelCommand::setupBuffer() { memset(buffer, 0, size_t(bufferLength)); }

Ret LinuxOmbrelCommand::sendCommand() {
  result = LinuxCommand::sendCommand();
  setOmbrelReplyCodes();
  return result;
}

// Status 0 and 12 do not count as errors. Any other status gives -5, even in place of -4 from a
// failed ioctl.
void LinuxOmbrelCommand::setOmbrelReplyCodes() {
  uint16_t status = le16(buffer + kReqStatus);
  result.setAPIReturn(status);
  if (status != 0 && status != 12)
    result.setReturn(-5);
  else if (result.getIOCTLReturn() != 0)
    result.setReturn(-4);
  const uint8_t* sense = buffer + kReqSense;
  // Sense bytes are used only with status 2 or 128 and a non-zero key. The key is the low half of
  // byte 2, so 0x25 gives key 5.
  if ((status == 2 || status == 128) && (sense[2] & 0x0F) != 0) {
    result.setSenseDataError(sense[0] & 0x7F);
    result.setSenseKey(sense[2] & 0x0F);
    result.setSenseCode(sense[12]);
    result.setSenseCodeQualifier(sense[13]);
  }
}

void LinuxOmbrelCommand::buildHeader(uint8_t direction, uint8_t cdbLength, uint16_t timeout, bool withData,
                                     uint32_t dataLength, uint16_t option) {
  memcpy(buffer + kReqPath, &path, sizeof(_LDTree));
  put16(buffer + kReqTimeout, timeout);
  put16(buffer + kReqOption, option);
  buffer[kReqKind] = 3;
  buffer[kReqDirection] = direction;
  put16(buffer + kReqSegments, withData ? 1 : 0);
  uint32_t capacity = uint32_t(dataCapacity());
  // Cut to the space behind the block: 1000 bytes asked with room for 512 are sent as 512.
  put32(buffer + kReqDataLength, withData ? (dataLength < capacity ? dataLength : capacity) : 0);
  unsigned char* data = getOmbrelData();
  // Copies the address itself, not the data. It points into this command's own buffer, which stays
  // in place for the command's life.
  memcpy(buffer + kReqDataAddr, &data, sizeof(data));
  put16(buffer + kReqCdbLength, cdbLength);
}

void LinuxOmbrelCommand::dump(const uint8_t* p, int n, bool eight) const {
  const uint8_t* end = buffer + bufferLength;
  // Keeps the dump inside the buffer. Bytes left over after the last full group are not printed:
  // of 10 bytes in groups of four, 8 appear.
  if (p + n > end) n = int(end - p);
  int step = eight ? 8 : 4;
  for (int i = 0; i + step <= n; i += step) {
    if (eight)
      fprintf(stderr, "%2x:  %02x %02x %02x %02x %02x %02x %02x %02x\n", i, p[i], p[i + 1], p[i + 2], p[i + 3],
              p[i + 4], p[i + 5], p[i + 6], p[i + 7]);
    else
      fprintf(stderr, "%2x: %02x%02x%02x%02x\n", i, p[i + 3], p[i + 2], p[i + 1], p[i]);
  }
}

// A null heading skips the request dump and a null format the result line. A given format must
// take exactly one int.
Ret LinuxOmbrelCommand::sendTraced(const char* heading, int dumpBytes, const char* resultFormat) {
  if ((universalDebugFlag & 0x100) && heading) {
    fputs(heading, stderr);
    dump(buffer, dumpBytes);
  }
  result = sendCommand();
  if ((universalDebugFlag & 0x400) && resultFormat) fprintf(stderr, resultFormat, result.getIOCTLReturn());
  return result;
}
