// FIB and raw SCSI requests on an open adapter's descriptor, the 64-bit
// block-address test, the version status and the configuration dump.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fsa/channel.h"
#include "fsa/ct.h"
#include "fsa/replace_file.h"
#include "fsa/trace.h"
#include "hwio/hwio.h"

namespace {

// A system file read; a failure other than the file being absent is noted.
bool ReadFile(const std::string& path, std::string& text) {
  if (hwio::read_text_file(path, text)) return true;
  faux_NoteCallFailure(errno);
  return false;
}

// The next entry of a listing; the end of it, or a failure to read on, is
// nullptr, the failure noted.
struct dirent* NextEntry(DIR* d) {
  // readdir returns null both at the end and on failure and leaves errno alone at the end, so only
  // a cleared errno tells the two apart.
  errno = 0;
  struct dirent* e = hwio::readdir(d);
  if (!e && errno != 0) faux_NoteCallFailure(errno);
  return e;
}

// Takes the error as an argument because callers save errno before other calls can change it.
void RecordIoctlFailureFib(const char* name, int err) {
  faux_NoteCallFailure(err);
  faux_FmtString(1194, 1195, name, err, err ? std::strerror(err) : "");
}

// An unreadable file gives the same false as one without the word.
bool FileAnnounces64Bit(const std::string& path) {
  std::string text;
  if (!ReadFile(path, text)) return false;
  return text.find("SAI_READ_CAPACITY_16") != std::string::npos;
}

// The adapter's number: the decimal that follows the prefix in its name.
int AdapterNumber(FSAAPI_CONTEXT* ctx) {
  // -1 means no number, either because there is no channel or because the name has no digit. A
  // name like "aac12" gives 12.
  if (!ctx->deviceChannel) return -1;
  const char* n = ctx->deviceChannel->adapterName;
  while (*n && (*n < '0' || *n > '9')) ++n;
  return *n ? std::atoi(n) : -1;
}

// Start of the first slice in the dump: 512 bytes of head plus 8192 of NVRAM make 8704.
const size_t kDumpHeader = 8704;
const size_t kDumpNvram = 512;
const size_t kDumpNvramMax = 8192;
const size_t kSliceBytes = 65536;

}  // namespace

FSA_STATUS faos_SendReceiveFIB(FSAAPI_CONTEXT* ctx, _FIB* fib, unsigned size) {
  // Exactly 512 selects the small request; another size goes out as a large one with kLargeFib as
  // its length, so the caller's buffer must be that long even if size is smaller.
  unsigned long code = size == 512 ? aacabi::FSACTL_SENDFIB : aacabi::FSACTL_SEND_LARGE_FIB;
  // These header fields are set here over whatever the caller left in them. The command and the
  // data are the caller's to fill in beforehand.
  fib->Header.XferState = 0x100001;
  fib->Header.StructType = 1;
  fib->Header.SenderData = 0;
  fib->Header.SenderSize = uint16_t(size);
  int r = faos_Ioctl(ctx, code, rivgate::Arg(fib, size == 512 ? aacabi::kSmallFib : aacabi::kLargeFib));
  // Saved at once, since the trace call below may change errno.
  int err = errno;
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL, 3, "-- faos_SendReceiveFIB: ioctl 0x%lx command %u -> %d\n", code,
                     unsigned(fib->Header.Command), r);
  if (r < 0) {
    RecordIoctlFailureFib("SENDFIB", err);
    return FSA_STS_UX_IOCTL_FAILED;
  }
  return FSA_STS_SUCCESS;
}

// Builds request and reply area in one buffer, sends it and unpacks the reply. Success means that
// the request was carried through; how the SCSI command itself ended is told by srbStatus and the
// sense data. The output pointers for count, status and sense length may be null.
FSA_STATUS faux_SendScsiCommand(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferred, unsigned char* data, unsigned dataLength,
                                FSA_SCSI_DATA_DIR direction, int autoSense, unsigned* senseLength, unsigned char* sense,
                                unsigned senseSize, unsigned* srbStatus) {
  const bool withData = direction != FSA_SCSI_DATA_NONE;
  const uint32_t requestBytes = withData ? aacabi::kSrbRequestWithData : aacabi::kSrbRequestNoData;
  // The reply follows directly after the request, so its place depends on whether the data fields
  // are sent. The allocation below is sized for the longer form.
  const size_t total = requestBytes + sizeof(aacabi::SrbReply);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[sizeof(aacabi::SrbRequest) + sizeof(aacabi::SrbReply)]);
  if (!buf) return FSA_STS_OUT_OF_MEMORY;
  std::memset(buf.get(), 0, total);
  aacabi::SrbRequest req;
  std::memset(&req, 0, sizeof req);
  req.function = 0;
  req.count = requestBytes;
  // Without a device the address stays at channel 0, id 0, lun 0 from the clearing above.
  if (device) {
    req.channel = device->scsi.bus;
    req.id = device->scsi.target;
    req.lun = device->scsi.lun;
  }
  // The request has room for 16 command bytes; a longer command is refused, not cut.
  if (cdbLength > 16 || (cdbLength && !cdb)) return FSA_STS_BAD_PARAMETER;
  if (cdbLength) std::memcpy(req.cdb, cdb, cdbLength);
  req.cdbSize = cdbLength;
  // Checked before sending, so that a command is not carried out whose sense data would have
  // nowhere to go.
  if (autoSense && (!sense || senseSize == 0)) return FSA_STS_BAD_PARAMETER;
  if (withData) {
    if (!data || dataLength == 0) return FSA_STS_BAD_PARAMETER;
    req.scatterCount = 1;
    req.dataAddress = uint64_t(reinterpret_cast<uintptr_t>(data));
    req.dataLength = dataLength;
    req.flags = direction == FSA_SCSI_DATA_IN ? aacabi::kSrbFlagDataIn : aacabi::kSrbFlagDataOut;
  }
  // Copies only the part in use: without data the trailing fields are left out and the reply area
  // begins there.
  std::memcpy(buf.get(), &req, requestBytes);
  // The request, the reply the driver writes after it, and the data buffer
  // the request names.
  rivgate::Arg arg(buf.get(), total);
  if (withData) arg.Points(offsetof(aacabi::SrbRequest, dataAddress), dataLength, sizeof req.dataAddress);
  if (faos_Ioctl(ctx, aacabi::FSACTL_SEND_RAW_SRB, arg) < 0) {
    int err = errno;
    // ENOTTY means that the driver does not know this ioctl. It is reported as a missing feature
    // and not recorded as a failure.
    if (err == ENOTTY) return FSA_STS_NOT_IMPLEMENTED;
    RecordIoctlFailureFib("FSACTL_SEND_RAW_SRB", err);
    return FSA_STS_UX_IOCTL_FAILED;
  }
  aacabi::SrbReply reply;
  std::memcpy(&reply, buf.get() + requestBytes, sizeof reply);
  // The outputs are not touched in this case, so callers must not read them after an error.
  if (reply.firmwareStatus != 0) return FSA_STS_GENERAL_FAILURE;
  if (transferred) *transferred = reply.bytesTransferred;
  if (srbStatus) *srbStatus = reply.srbStatus;
  if (autoSense) {
    // The smallest of the caller's room, the reported length and the reply's own field: with room
    // for 18 bytes and 32 reported, no more than 18 are copied.
    unsigned n = std::min<unsigned>({senseSize, reply.senseSize, unsigned(sizeof reply.sense)});
    if (senseLength) *senseLength = n;
    std::memcpy(sense, reply.sense, n);
  }
  return FSA_STS_SUCCESS;
}

// Same request, but an FSA_STATUS thrown on the way comes back as the return value.
FSA_STATUS faos_SendScsiCommand(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferred, unsigned char* data, unsigned dataLength,
                                FSA_SCSI_DATA_DIR direction, int autoSense, unsigned* senseLength, unsigned char* sense,
                                unsigned senseSize, unsigned* srbStatus) {
  try {
    return faux_SendScsiCommand(ctx, device, cdbLength, cdb, transferred, data, dataLength, direction, autoSense,
                                senseLength, sense, senseSize, srbStatus);
  } catch (FSA_STATUS s) {
    return s;
  }
}

// The driver's hosts in the order a sort of their sysfs paths gives (host10
// before host2); the adapter's own is the one counted with its number.
FSA_STATUS faos_OsAndDriverSupport64BitLBA(FSAAPI_CONTEXT* ctx) {
  int number = AdapterNumber(ctx);
  if (number < 0) return FSA_STS_NOT_SUPPORTED;
  DIR* sys = hwio::opendir("/sys/class/scsi_host");
  if (!sys) faux_NoteCallFailure(errno);
  // Once this folder can be listed it decides the answer; /proc is read only when it cannot be
  // opened.
  if (DIR* d = sys) {
    std::vector<std::string> paths;
    while (struct dirent* e = NextEntry(d)) {
      if (e->d_name[0] == '.') continue;
      paths.push_back(std::string("/sys/class/scsi_host/") + e->d_name + "/proc_name");
    }
    hwio::closedir(d);
    std::sort(paths.begin(), paths.end());
    int counted = 0;
    for (const std::string& p : paths) {
      std::string text;
      if (!ReadFile(p, text)) continue;
      // Only the first line, up to 255 characters, is searched. Hosts of other drivers are passed
      // over before counting, so they do not shift the numbers.
      if (text.substr(0, text.find('\n')).substr(0, 255).find("aacraid") == std::string::npos) continue;
      // Compares the count before raising it. With aacraid on host10 and host2, host10 is 0 and
      // host2 is 1, so adapter 1 selects host2.
      if (counted++ != number) continue;
      std::string dir = p.substr(0, p.size() - std::strlen("/proc_name"));
      std::string flags;
      // The second name is tried only if the first cannot be read. If neither can, the count has
      // moved past the number, no later host matches and the answer is not supported.
      if (ReadFile(dir + "/flags", flags) || ReadFile(dir + "/aac_flags", flags))
        return flags.find("SAI_READ_CAPACITY_16") != std::string::npos ? FSA_STS_SUCCESS : FSA_STS_NOT_SUPPORTED;
    }
    return FSA_STS_NOT_SUPPORTED;
  }
  DIR* proc = hwio::opendir("/proc/scsi");
  if (!proc) faux_NoteCallFailure(errno);
  if (DIR* d = proc) {
    std::vector<std::string> entries;
    while (struct dirent* e = NextEntry(d))
      if (std::strstr(e->d_name, "aacraid")) entries.push_back(e->d_name);
    hwio::closedir(d);
    int counted = 0;
    // Here entries keep the listing's order, and under each one the numbers 0 to 19 are tried.
    // Every file that can be read counts as one adapter, so gaps in the numbering do not matter.
    for (const std::string& e : entries)
      for (int h = 0; h < 20; ++h) {
        std::string path = "/proc/scsi/" + e + "/" + std::to_string(h);
        std::string text;
        if (!ReadFile(path, text)) continue;
        if (counted++ == number) return FileAnnounces64Bit(path) ? FSA_STS_SUCCESS : FSA_STS_NOT_SUPPORTED;
      }
  }
  return FSA_STS_NOT_SUPPORTED;
}

FSA_STATUS faos_GetVersionStatus(FSAAPI_CONTEXT* ctx, FSA_CODE_VERSION_STATUS* status) {
  if (!ctx || !ctx->deviceChannel) return FSA_STS_INVALID_HANDLE;
  // The answer that stays when the driver cannot be asked or its first word is neither 1 nor 2. A
  // failed ioctl is therefore not an error of this function.
  status->result = 2;
  uint8_t buf[aacabi::kVersionStatusBytes] = {};
  if (faos_Ioctl(ctx, aacabi::FSACTL_GET_VERSION_MATCHING, rivgate::Arg(buf, sizeof buf)) == 0) {
    uint32_t w;
    std::memcpy(&w, buf, 4);
    if (w == 1) status->result = 0;
    if (w == 2) status->result = 1;
  }
  return FSA_STS_SUCCESS;
}

// The NVRAM image is read with a limit of 64 KiB but only its first 8192
// bytes fit before the first slice: the rest is left out.
void faos_MiscDumpConfigData(FSAAPI_CONTEXT* ctx, const char* path) {
  uint32_t slices = CT_GetSliceCount(ctx);
  // Two slices, for example, need 8704 + 2 * 65536 = 139776 bytes, all held in memory at once.
  size_t bytes = kDumpHeader + size_t(slices) * kSliceBytes;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bytes]);
  std::unique_ptr<uint8_t[]> nvram(new (std::nothrow) uint8_t[65536]);
  if (!buf || !nvram) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  // Written beside the path and renamed over it only when whole: a failed
  // dump keeps the previous one.
  FaosReplaceFile file(path, 0666);
  int fd = file.Open();
  if (fd < 0) FsaThrowStatus(162);
  std::memset(buf.get(), 0, bytes);
  // Writes the full length as zeros first, so a lack of space can show here, before anything is
  // read from the adapter.
  if (hwio::write(fd, buf.get(), bytes) != ssize_t(bytes)) FsaThrowStatus(162);
  fd = file.Reopen(O_RDWR);
  if (fd < 0) FsaThrowStatus(162);
  // Head of the dump: the slice count in the first four bytes, in the machine's byte order, then
  // the serial number.
  std::memcpy(buf.get(), &slices, 4);
  CT_GetSerialNumber(ctx, buf.get() + 4);
  std::memset(nvram.get(), 0, 65536);
  CT_GetNvram(ctx, nvram.get());
  std::memcpy(buf.get() + kDumpNvram, nvram.get(), kDumpNvramMax);
  // Slice i lands at 8704 + i * 65536, so slice 1 starts at 74240. One unreadable slice ends the
  // whole dump before the commit.
  for (uint32_t i = 0; i < slices; ++i)
    if (!CT_ReadData(ctx, buf.get() + kDumpHeader + size_t(i) * kSliceBytes, kSliceBytes, i, 0)) FsaThrowStatus(165);
  // The file is written from its start through the descriptor just opened.
  if (hwio::write(fd, buf.get(), bytes) != ssize_t(bytes) || !file.Commit()) {
    std::printf("MSC_DumpConfigData: can't write\n");
    FsaThrowStatus(164);
  }
}
