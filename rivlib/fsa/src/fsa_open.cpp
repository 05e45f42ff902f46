// Adapter open and close: the name checks, the context and its device
// channel, the handshake of FIBs that fills the general information, the
// refusals, and the close that undoes it all; the adapter-list maps and the
// process-wide open settings.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct.h"
#include "hwio/hwio.h"

namespace {

// The component numbers go to RevIsCompatible in pairs. The API component is checked once against
// the client's build and once against the build the firmware reports.
const uint32_t kOpenApiComponent = 4;
const uint32_t kOpenClientComponent = 1;
const uint32_t kOpenFirmwareComponent = 7;
const uint32_t kOpenApiVersionWord = 0x05020400;
const uint32_t kOpenApiBuild = 10467;

// Reads a 32-bit word at a byte offset in host byte order. The memcpy keeps the read valid when
// the offset is not aligned for a uint32_t. Nothing checks the offset, so the buffer must hold at
// least offset + 4 bytes.
uint32_t OpenWord(const void* base, size_t offset) {
  uint32_t w;
  std::memcpy(&w, static_cast<const uint8_t*>(base) + offset, 4);
  return w;
}

// Clears the whole FIB before filling the header, so a FIB reused for the next command carries no
// data from the last reply. Callers write their payload after this call, never before it. The size
// is the payload length in bytes, such as 12 for the three revision words.
void OpenFib(_FIB& fib, uint16_t command, uint16_t size) {
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 33;
  fib.Header.Command = command;
  fib.Header.StructType = 1;
  fib.Header.Size = size;
}

// Maps the controller's cpu and subCpu words to the API's processor type. Only cpu 2 looks at
// subCpu: 1 to 4 pass through and anything else gives 8, so cpu 2 with subCpu 3 gives 3 and with
// subCpu 7 gives 8. A cpu not listed gives 6.
uint32_t ProcessorType(uint32_t cpu, uint32_t subCpu) {
  switch (cpu) {
    case 1: return 0;
    case 2: return subCpu >= 1 && subCpu <= 4 ? subCpu : 8;
    case 3: return 5;
    case 5: return 7;
    case 9: return 9;
    case 10: return 10;
  }
  return 6;
}

// Folds the OEM word of the adapter information into the API's codes. Words 1, 4 and 5 share the
// generic code, and a word outside 1 to 5 gives 2.
uint32_t OemFromWord(uint32_t oem) {
  switch (oem) {
    case 1:
    case 4:
    case 5: return FSA_OEM_GENERIC;
    case 2: return FSA_OEM_MORV;
    case 3: return FSA_OEM_TARSK;
  }
  return 2;
}

// The source is a raw byte field of a reply, so it is copied bytewise and must hold
// sizeof(FSA_REVISION) bytes.
void CopyRevision(FSA_REVISION* to, const uint8_t* from) { std::memcpy(to, from, sizeof *to); }

// Releases what an open made so far (also a failed handshake's event thread).
void ReleaseFailedOpen(FSAAPI_CONTEXT* ctx) {
  // Each teardown step has its own try block, so a refusal by the controller in one step does not
  // keep the later ones from running. The thread is stopped only if it was started, because the
  // handshake can fail well before it gets there, and only if this context owns it.
  try {
    if (ctx->startedFlag && !ctx->notThreadOwner) AIF_StopThreadProcessing(ctx);
  } catch (FSA_STATUS) {
  }
  for (void** channel : {&ctx->threadChannel, &ctx->pollChannel}) {
    try {
      if (*channel) faos_CloseAIFReceiveChannel(ctx, static_cast<FAUX_AIF_CONTEXT*>(*channel));
    } catch (FSA_STATUS) {
    }
    *channel = nullptr;
  }
  FsaDeleteBlinkManager(ctx->blinkManager);
  ctx->blinkManager = nullptr;
  try {
    faos_CloseChannelToAdapter(ctx);
  } catch (FSA_STATUS) {
  }
  // The handshake can refuse the client's build before it creates a handle, so there may be none
  // to delete.
  if (ctx->handle) UtilDeleteHandle(ctx->handle);
  delete ctx;
}

// Widens byte by byte with no code page conversion. The cast through unsigned char keeps high
// bytes positive: 0xE9 becomes 0x00E9 and is not sign-extended. An empty string gives a vector
// holding just the terminator.
std::vector<wchar_t> WideCopy(const char* text) {
  size_t n = std::strlen(text);
  std::vector<wchar_t> w(n + 1);
  for (size_t i = 0; i < n; ++i) w[i] = wchar_t(static_cast<unsigned char>(text[i]));
  w[n] = L'\0';
  return w;
}

// Carries the narrow callback and its own context through the single context pointer of the wide
// callback. FsaOpenAdapter2A keeps it on its stack, so it is valid only until that call returns.
struct PasswdBridge {
  void* context;
  FSA_PASSWORD_CALLBACK_A callback;
};

// Runs the narrow callback on local buffers and widens the answers. Each non-null output must have
// room for 257 wide characters, because all 256 positions and the terminator are written whatever
// the length of the text. The copy also happens when the callback returns a failure.
FSA_STATUS PasswdCallbackWrapper(wchar_t* user, wchar_t* password, void* bridge) {
  auto* b = static_cast<PasswdBridge*>(bridge);
  char u[257] = {}, p[257] = {};
  FSA_STATUS s = b->callback(u, p, b->context);
  for (int i = 0; i < 256; ++i) {
    if (user) user[i] = wchar_t(static_cast<unsigned char>(u[i]));
    if (password) password[i] = wchar_t(static_cast<unsigned char>(p[i]));
  }
  if (user) user[256] = L'\0';
  if (password) password[256] = L'\0';
  return s;
}

}  // namespace

// Process-wide settings read by later opens and closes; in this file they are only ever raised.
// The service flag skips the registration with the service on open and the matching deregistration
// on close.
uint32_t g_FsaServiceFlag = 0;
// While this is 0, FsaOpenAdapter2W closes an adapter that turns out to be clustering and returns
// 575.
uint32_t g_FsaClusterForAll = 0;
// Raised by FsaInitCreateThread once ownership is granted. Later opens then mark their context
// notThreadOwner, and its close leaves the event thread alone.
uint32_t g_FsaThreadOwnership = 0;

// The version word fills the first four bytes of the revision in host byte order, and the build
// number goes into BN separately.
void RevFillApiRevision(FSA_REVISION* revision) {
  std::memcpy(revision, &kOpenApiVersionWord, 4);
  revision->BN = kOpenApiBuild;
}
uint32_t RevGetApiBuild() { return kOpenApiBuild; }
uint32_t RevGetApiVersionWord() { return kOpenApiVersionWord; }

// The RAID-6 drive-count table the container query sizes members with.
void FsaReadRaid6Options(FSAAPI_CONTEXT* ctx, uint8_t* record340) {
  // Zeroed first, so bytes the controller does not fill reach the caller as zeros. The caller's
  // record must hold all 340 bytes.
  uint8_t reply[340] = {};
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  CT_SendReceiveFIB(ctx, 219, &p1, &p2, &p3, nullptr, 0, reply, sizeof reply, 1, 2, nullptr);
  // At most 64 entries fit the reply, whatever its count says.
  if (OpenWord(reply, 12) > 64) {
    uint32_t cut = 64;
    std::memcpy(reply + 12, &cut, 4);
  }
  std::memcpy(record340, reply, sizeof reply);
}

// Mode 1 counts as clustering by itself, while mode 2 needs at least one channel in the mask. With
// clusterEnabled 2 and mask 0 the answer is 0.
int IsAdapterClustering(const FSAAPI_CONTEXT* ctx) {
  const FSA_GENERAL_INFO2& g = ctx->generalInfo;
  return g.clusterEnabled == 1 || (g.clusterEnabled == 2 && g.clusterChanMask != 0);
}

int FsaIsRunningAsServer() { return int(g_FsaServiceFlag); }

// Asks the controller itself with a FIB, unlike FsaPauseResumeIoStatus, which reads the flag kept
// in the context.
int FsaIsAdapterPaused(FSAAPI_CONTEXT* ctx) {
  _FIB fib;
  OpenFib(fib, 704, 4);
  FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
  return fib.data[0] != 0 ? 1 : 0;
}

// Turns a thrown status into a returned one. The handshake ignores the result, so a refused OEM
// query does not fail the open.
FSA_STATUS FsaGetAdapterOemId(FSAAPI_CONTEXT* ctx, uint32_t* oemId) {
  try {
    CT_GetOemId(ctx, oemId);
  } catch (FSA_STATUS s) {
    return s;
  }
  return FSA_STS_SUCCESS;
}

void FsaInitSupportedOptions(FSAAPI_CONTEXT* ctx, const aacabi::AdapterSupplement* s) {
  FsaSupportedOptionsInto(ctx->generalInfo, s);
}

// Sets the defaults first; they stand as they are when the controller has no supplement. Newer
// fields are taken only when the supplement's revision is high enough to contain them: options2
// from revision 2, morphOptions from revision 7.
void FsaSupportedOptionsInto(FSA_GENERAL_INFO2& g, const aacabi::AdapterSupplement* s) {
  g.supportedOptions2 = 0;
  g.morphOptions = 987035;
  g.maxSnapshots = 0;
  g.reservedWord3 = 0;
  g.reservedWord4 = 0;
  if (!s) return;
  if (s->revision > 1) g.supportedOptions2 = s->options2;
  if (s->revision > 6) g.morphOptions = s->morphOptions;
  // Option bit 0x10 switches on the top five bits as well. An options2 of 0x11 thus becomes
  // 0xF8000011, and its bit 0x1 sets maxSnapshots to 4.
  if (g.supportedOptions2 & 0x10) g.supportedOptions2 |= 0xF8000000u;
  if (g.supportedOptions2 & 0x1) g.maxSnapshots = 4;
  g.reservedWord4 |= 0x60000;
}

// Called only when option 0x80000 is set. If the query fails, that option is cleared, so nobody
// reading the general information takes the unfilled temperatures for measured ones.
void FsaReadEnvironment(FSAAPI_CONTEXT* ctx) {
  _FIB fib;
  OpenFib(fib, 803, 4);
  fib.data[0] = 1;
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  if (FsaInternalSendReceiveFib(ctx, &fib, 0, 512) == FSA_STS_SUCCESS) {
    std::memcpy(&g.temperature, fib.data + 36, 2);
    std::memcpy(&g.temperatureThresholdLo, fib.data + 40, 2);
    std::memcpy(&g.temperatureThresholdHi, fib.data + 42, 2);
  } else {
    g.supportedOptions &= ~0x80000u;
  }
}

void FsaReadLongSerial(FSAAPI_CONTEXT* ctx) {
  _FIB fib;
  OpenFib(fib, 906, 4);
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  FSA_STATUS s = FsaInternalSendReceiveFib(ctx, &fib, 0, 512);
  // A reply whose first word is 1 is accepted even when the call reports a failure. Otherwise the
  // long-serial option is dropped and serialNumber keeps the 0 from the handshake's memset, which
  // sends the handshake to the serial in the misc status.
  if (s == FSA_STS_SUCCESS || OpenWord(fib.data, 0) == 1) {
    g.serialNumber = OpenWord(fib.data, 4);
    g.serialNumber2 = OpenWord(fib.data, 8);
    g.serialNumber3 = OpenWord(fib.data, 12);
  } else {
    g.supportedOptions2 &= ~0x2000000u;
    g.serialNumber3 = 0;
  }
}

// Runs the handshake on a context whose channel is already open. Refusals come back as a returned
// status or as a thrown FSA_STATUS, and nothing is undone here: the caller must pass the context
// to ReleaseFailedOpen in both cases.
FSA_STATUS fsa_open_adapter2_w_helper(FSAAPI_CONTEXT* ctx, uint32_t clientBuild) {
  // The client's build is judged before the handle exists and before the controller is spoken to.
  if (!RevIsCompatible(kOpenApiComponent, kOpenClientComponent, clientBuild)) return FSA_STATUS(82);
  ctx->connectionKind = 0;
  ctx->handle = UtilCreateHandle(ctx);
  if (!ctx->handle) return FSA_STS_CANT_CREATE_HANDLE;
  ctx->clientBuild = clientBuild;

  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  // Later steps rely on these zeros. The serial number in particular counts as missing while it is
  // 0.
  std::memset(&g, 0, sizeof g);
  RevFillApiRevision(&g.apiVersion);
  g.osType = uint32_t(faos_GetOSType());
  g.remoteOsType = 0;
  g.accessType = ctx->accessMode;

  if (FsaIsAdapterPaused(ctx)) return FSA_STATUS(301);
  ctx->scsiMethod = CT_GetScsiMethod(ctx);
  // Only 1 means access is granted; any other value is itself the status to return.
  int access = faos_CheckAdapterAccess(ctx, ctx->accessMode);
  if (access != 1) return FSA_STATUS(access);

  _FIB fib;
  // Sends the API's component, version and build as three words. In the reply, a zero first word
  // refuses the open with 88, and the word at offset 8 is the firmware build that must be
  // compatible, or the open ends with 85.
  OpenFib(fib, aacabi::kCmdCheckRevision, 12);
  const uint32_t rev[3] = {kOpenApiComponent, kOpenApiVersionWord, kOpenApiBuild};
  std::memcpy(fib.data, rev, sizeof rev);
  FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
  if (OpenWord(fib.data, 0) == 0) return FSA_STATUS(88);
  if (!RevIsCompatible(kOpenApiComponent, kOpenFirmwareComponent, OpenWord(fib.data, 8))) return FSA_STATUS(85);
  CopyRevision(&g.firmwareVersion, fib.data + 4);

  aacabi::AdapterInfo info;
  OpenFib(fib, aacabi::kCmdAdapterInfo, 4);
  FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
  std::memcpy(&info, fib.data, sizeof info);
  aacabi::AdapterSupplement supplement;
  // The supplement is queried only when the option bit announces it. Without it the struct stays
  // uninitialized, so every use below has to go through hasSupplement.
  bool hasSupplement = (info.options & aacabi::kOptionSupplement) != 0;
  if (hasSupplement) {
    OpenFib(fib, aacabi::kCmdSupplementInfo, 4);
    FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
    std::memcpy(&supplement, fib.data, sizeof supplement);
  }

  CopyRevision(&g.monitorVersion, info.monitorRevision);
  CopyRevision(&g.hardwareVersion, info.hardwareRevision);
  CopyRevision(&g.biosVersion, info.biosRevision);
  g.batteryPlatform = info.batteryPlatform;
  g.supportedOptions = info.options;
  // The option survives only if both the controller and the system's driver can address 64-bit
  // blocks.
  if (faos_OsAndDriverSupport64BitLBA(ctx) != FSA_STS_SUCCESS) g.supportedOptions &= ~0x40000u;

  _tagFSA_ADAPTER_ENUM_INFO record;
  std::memset(&record, 0, sizeof record);
  PopulateOSIndependentPartAdapterEnum(&record, &info, hasSupplement ? &supplement : nullptr);
  // Copies 17 wide characters and terminates at index 17, so the text is closed even when the
  // source fills all of them.
  std::memcpy(g.adapterTypeText, record.adapterTypeText, 17 * sizeof(wchar_t));
  g.adapterTypeText[17] = L'\0';
  g.adapterType = record.adapterType;

  // 0xFFFF stands for an unknown slot. It stays when there is no supplement, when the supplement's
  // revision is below 3, or when the controller reports 0xFF.
  g.pciPhysicalSlot = 0xFFFF;
  if (hasSupplement) {
    if (supplement.revision > 2 && supplement.pciPhysicalSlot != 0xFF) g.pciPhysicalSlot = supplement.pciPhysicalSlot;
    g.maxNumPorts = supplement.maxPorts;
    g.numSasPorts = supplement.sasPorts;
    // Each group of fields is read only from the revision that has it. For older supplements the
    // fields keep their zeros.
    if (supplement.revision > 4) {
      std::memcpy(g.vpdAssemblyPn, supplement.assemblyPn, 8);
      std::memcpy(g.vpdFruPn, supplement.fruPn, 8);
      std::memcpy(g.vpdBatteryFruPn, supplement.batteryFruPn, 8);
      std::memcpy(g.vpdECVersion, supplement.ecVersion, 8);
    }
    if (supplement.revision > 5) CopyRevision(&g.stagedFwVersion, supplement.stagedFwRevision);
    if (supplement.revision > 7) CopyRevision(&g.fwBootVersion, supplement.bootFwRevision);
  } else {
    g.maxNumPorts = 0;
  }
  // This resets supportedOptions2 before filling it, so it must come before the tests of that word
  // for the long serial and the RAID-6 table below.
  FsaInitSupportedOptions(ctx, hasSupplement ? &supplement : nullptr);
  if (g.supportedOptions & 0x80000) FsaReadEnvironment(ctx);

  g.processorType = ProcessorType(info.cpu, info.subCpu);
  g.processorSpeed = info.clock;
  g.executionMemSize = info.executionMem;
  g.bufferMemSize = info.bufferMem;
  g.totalMemSize = info.totalMem;
  g.clusterEnabled = info.clusterEnabled;
  g.clusterChanMask = info.clusterChannelMask;

  g.minContainerSize = 0x00A00000;
  FSA_STATUS st = faos_CheckDriverCompatibility(ctx);
  if (st != FSA_STS_SUCCESS) return st;
  FsaGetAdapterOemId(ctx, &g.oemId);

  // State 2 is kept when the controller lacks the alarm option. With the option, bit 0x2 of the
  // reply decides between 1 and 0.
  g.alarmState = 2;
  if (g.supportedOptions & 0x800) {
    uint8_t alarm[8] = {};
    CT_AlarmCmdOut(ctx, 190, alarm);
    g.alarmState = (alarm[0] & 0x2) ? 1 : 0;
  }
  std::memset(&g.serviceVersion, 0, sizeof g.serviceVersion);
  std::memset(&g.reservedVersion, 0, sizeof g.reservedVersion);

  uint8_t bus[156];
  st = SCSI_GetBusInfo(ctx, bus);
  if (st != FSA_STS_SUCCESS) return st;
  // Every bus gets mode 1 except bus 1, which gets mode 2 when both bits of 0x6000 are set in the
  // options.
  g.numBuses = OpenWord(bus, 4);
  g.devsPerBus = OpenWord(bus, 8);
  // The context keeps a mode for the first 10 buses only.
  for (uint32_t i = 0; i < g.numBuses && i < 10; ++i)
    ctx->channelModes[i] = (i == 1 && (g.supportedOptions & 0x6000) == 0x6000) ? 2 : 1;

  uint8_t params[288] = {};
  CT_ContainerParams(ctx, params);
  // The reply is a row of 36-byte records, one per container type. The member limit is at offset 4
  // of a record, so 40 and 112 are the same field in the second and fourth record.
  g.maxVolSetMembers = OpenWord(params, 4);
  g.maxStripeSetMembers = OpenWord(params, 40);
  g.maxRaid5SetMembers = OpenWord(params, 112);
  g.maxContainerMembers = std::max(g.maxVolSetMembers, std::max(g.maxStripeSetMembers, g.maxRaid5SetMembers));
  // Takes the smallest failover limit over all eight records, at offsets 32, 68 and so on up to
  // 284, so the published number holds for each type. The comparison is signed, so a negative
  // entry wins.
  int32_t failover = int32_t(OpenWord(params, 32));
  for (size_t off = 68; off <= 284; off += 36) failover = std::min(failover, int32_t(OpenWord(params, off)));
  g.maxFailoverPerSet = failover;
  g.maxGlobalFailover = uint32_t(failover);
  // The controller gives these sizes in 512-byte blocks and the API publishes bytes: a chunk of
  // 128 blocks becomes 65536.
  g.minChunk = OpenWord(params, 44) * 512;
  g.chunkGranularity = OpenWord(params, 52) * 512;
  g.maxChunk = OpenWord(params, 48) * 512;
  g.spaceAlignment = OpenWord(params, 20) * 512;
  if (g.maxContainerMembers > 128) return FSA_STATUS(88);

  uint8_t misc[48] = {};
  CT_GetMiscStatus(ctx, misc);
  if (g.supportedOptions2 & 0x2000000) FsaReadLongSerial(ctx);
  // Covers controllers without the long serial as well as a failed or zero long serial. The option
  // is cleared and the third word zeroed, so the two words from the misc status stand alone.
  if (g.serialNumber == 0) {
    g.supportedOptions2 &= ~0x2000000u;
    g.serialNumber3 = 0;
    g.serialNumber = OpenWord(misc, 24);
    g.serialNumber2 = OpenWord(misc, 28);
  }
  g.miscStatusFlag = OpenWord(misc, 0) != 0 ? 1 : 0;
  g.deadDrive = 1;

  uint32_t accessible = 0;
  uint32_t count = CT_GetContainerCount(ctx, &accessible, nullptr);
  g.maxAccessibleContainers = accessible;
  // The highest number is one less than the count. A count of 256 gives 255 and passes; 257 gives
  // 256 and is refused.
  g.maxContainerNum = count - 1;
  if (g.maxContainerNum > 255) return FSA_STATUS(88);

  g.domainName[0] = L'\0';
  g.hostName[0] = L'\0';
  g.reservedWord1 = 0;
  g.maxPartsPerDisk = 30;
  g.oem = OemFromWord(info.oem);
  faos_GetPCIBusAndSlotInfo(ctx, &g.pciBusId, &g.pciSlotNum);
  g.expansionSupported = uint32_t(faos_IsThereOCE(ctx));

  switch (ctx->accessMode) {
    case FSA_ACC_READ_ONLY:
    case FSA_ACC_READ_WRITE:
    case FSA_ACC_SNAPSHOT:
    case FSA_AAC_CLUSTER_MANAGER:
      // Cleared right before the start because ReleaseFailedOpen reads it to decide whether there
      // is a thread to stop. The ownership mark is likewise set before the thread processing
      // begins.
      ctx->startedFlag = 0;
      if (g_FsaThreadOwnership) ctx->notThreadOwner = 1;
      AIF_StartThreadProcessing(ctx);
      break;
    default: break;
  }
  ctx->blinkManager = FsaCreateBlinkManager();
  // The event thread may already be running here, so this refusal depends on the caller's cleanup
  // to stop it.
  if (!ctx->blinkManager) return FSA_STS_OUT_OF_MEMORY;
  if (g.supportedOptions2 & 0x10) FsaReadRaid6Options(ctx, ctx->raid6Options);
  CT_GetPPITable(ctx);
  CT_GetMissingDiskList(ctx);
  return FSA_STS_SUCCESS;
}

// Remote adapters are not supported on this system, so every name that resolves to another host
// ends here.
FSA_STATUS FsaOpenAndSetRemoteAdapter(const wchar_t*, const wchar_t*, const wchar_t*, uint32_t, FSA_ACCESS,
                                      FSA_CONNECTION_TYPE, FSA_PASSWORD_CALLBACK_W, void*, void**, void**) {
  return FSA_STS_NOT_AVAILABLE_ON_OS;
}

extern "C" FSA_STATUS FsaOpenAdapter2W(const wchar_t* name, const wchar_t* domain, uint32_t clientBuild,
                                       FSA_ACCESS access, FSA_CONNECTION_TYPE connection,
                                       FSA_PASSWORD_CALLBACK_W callback, void* callbackContext, void** handle,
                                       void** partnerHandle) {
  // Status exceptions and failed allocations are turned into return codes here, so that they do
  // not leave the C interface.
  try {
    FsaApiEntryExit log("FsaOpenAdapter2W");
    // Modes 10 and 11 are folded into plain read-only and read-write at once, so the rest of the
    // open and the context see only those.
    if (access == 10) access = FSA_ACC_READ_ONLY;
    if (access == 11) access = FSA_ACC_READ_WRITE;
    if (partnerHandle) *partnerHandle = nullptr;
    if (!name) return FSA_STATUS(8);
    // Each buffer is larger than the length given to the parser, which leaves room for a
    // terminator.
    wchar_t adapter[133] = {}, host[260] = {}, dom[53] = {};
    FSA_STATUS st = FsaParseAdapterName(name, adapter, 132, host, 259, dom, 51);
    if (st != FSA_STS_SUCCESS) return st;
    if (!adapter[0]) return FSA_STATUS(8);
    if (domain && domain[0]) {
      // The domain may come from the name or from the argument, but giving both is refused, even
      // when they are equal.
      if (dom[0]) return FSA_STATUS(234);
      std::wcsncpy(dom, domain, 52);
      dom[52] = L'\0';
    }
    wchar_t local[53] = {};
    unsigned localLength = 51;
    faos_GetHostName(local, &localLength);
    // An empty host, or one that matches this machine's name in the first 51 characters, becomes
    // ".", the mark for a local open. The comparison is case-sensitive.
    if (!host[0] || std::wcsncmp(host, local, 51) == 0) std::wcscpy(host, L".");
    if (std::wcscmp(host, L".") != 0)
      return FsaOpenAndSetRemoteAdapter(host, dom, adapter, clientBuild, access, connection, callback, callbackContext,
                                        handle, partnerHandle);

    FSAAPI_CONTEXT* ctx = new (std::nothrow) FSAAPI_CONTEXT;
    if (!ctx) return FSA_STS_OUT_OF_MEMORY;
    ctx->accessMode = access;
    // Until the channel is open the context owns nothing else, so a plain delete is enough. After
    // this point a failure has to go through ReleaseFailedOpen.
    try {
      if (faos_OpenChannelToAdapter(ctx, adapter) == 0) {
        delete ctx;
        return FSA_STATUS(3);
      }
    } catch (FSA_STATUS s) {
      delete ctx;
      return s;
    }
    ctx->comm.simulatorKind = 0;
    ctx->accessMode = access;
    ctx->adapterMutex = CreateWrapperMutex(adapter);

    FSA_STATUS result;
    // A thrown refusal and a returned one are brought together in result, so the cleanup is
    // written once and runs for both.
    try {
      result = fsa_open_adapter2_w_helper(ctx, clientBuild);
    } catch (FSA_STATUS s) {
      result = s;
    }
    if (result != FSA_STS_SUCCESS) {
      ReleaseFailedOpen(ctx);
      return result;
    }
    FSA_GENERAL_INFO2& g = ctx->generalInfo;
    // wcsncpy adds no terminator when the source fills the buffer, so the last position is set by
    // hand. Up to 15 characters of the adapter name are kept.
    std::wcsncpy(g.adapterName, adapter, 16);
    g.adapterName[15] = L'\0';
    std::wcsncpy(g.hostName, host, 52);
    g.hostName[51] = L'\0';
    if (handle) *handle = ctx->handle;
    // The adapter enters its own context's list, which the lookups by index and by serial search.
    // The list holds at most 16 entries, and a full one is left as it is.
    if (ctx->adapterListCount < 16) {
      FSA_ADAPTER_LIST_ENTRY& e = ctx->adapterList[ctx->adapterListCount++];
      e.handle = ctx->handle;
      e.serialNumber = g.serialNumber;
      e.serialNumber2 = g.serialNumber2;
    }
    if (!g_FsaServiceFlag) ctx->serviceRegistration = uint32_t(NetworkRegisterOpenWithService(ctx));
    // Checked last, when the context is complete, so the ordinary close can undo everything
    // including the registration. The caller's handle was already written and is cleared again,
    // because it no longer names a context.
    if (IsAdapterClustering(ctx) && !g_FsaClusterForAll) {
      FsaCloseAdapter(ctx->handle);
      if (handle) *handle = nullptr;
      return FSA_STATUS(575);
    }
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS s) {
    return s;
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
}

extern "C" FSA_STATUS FsaOpenAdapter2A(const char* name, const char* domain, uint32_t clientBuild, FSA_ACCESS access,
                                       FSA_CONNECTION_TYPE connection, FSA_PASSWORD_CALLBACK_A callback,
                                       void* callbackContext, void** handle, void** partnerHandle) {
  try {
    // A null name still gets a buffer, but nullptr is passed on, so the wide open refuses it with
    // 8. The buffers and the bridge live until that call has returned.
    std::vector<wchar_t> wname = WideCopy(name ? name : "");
    std::vector<wchar_t> wdomain;
    if (domain) wdomain = WideCopy(domain);
    PasswdBridge bridge{callbackContext, callback};
    return FsaOpenAdapter2W(name ? wname.data() : nullptr, domain ? wdomain.data() : nullptr, clientBuild, access,
                            connection, callback ? PasswdCallbackWrapper : nullptr, callback ? &bridge : nullptr,
                            handle, partnerHandle);
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
}

extern "C" FSA_STATUS FsaOpenAdapterA(const char* name, const char* domain, uint32_t clientBuild, FSA_ACCESS access,
                                      void** handle, void** partnerHandle) {
  return FsaOpenAdapter2A(name, domain, clientBuild, access, 1, nullptr, nullptr, handle, partnerHandle);
}

extern "C" FSA_STATUS FsaOpenAdapterW(const wchar_t* name, const wchar_t* domain, uint32_t clientBuild,
                                      FSA_ACCESS access, void** handle, void** partnerHandle) {
  FsaApiEntryExit log("FsaOpenAdapterW");
  return FsaOpenAdapter2W(name, domain, clientBuild, access, 1, nullptr, nullptr, handle, partnerHandle);
}

// The blink manager goes before the channel is closed. The channel close may throw, and
// FsaCloseAdapter then keeps the thrown status as its result.
FSA_STATUS FsaCloseLocalAdapter(FSAAPI_CONTEXT* ctx) {
  FsaDeleteBlinkManager(ctx->blinkManager);
  ctx->blinkManager = nullptr;
  faos_CloseChannelToAdapter(ctx);
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS FsaCloseAdapter(void* handle) {
  FsaApiEntryExit log("FsaCloseAdapter");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // A dead controller refuses to close its event channels. The close goes on
  // all the same: a context kept for a handle nobody closes again would keep
  // its descriptor on the node open for the life of the process.
  FSA_STATUS refused = FSA_STS_SUCCESS;
  try {
    // The thread is stopped before the channels and the context go away. A context that does not
    // own the thread leaves it running.
    if (!ctx->notThreadOwner) AIF_StopThreadProcessing(ctx);
  } catch (FSA_STATUS s) {
    refused = s;
  }
  // The thread's stop closes its channel; one left open goes here.
  for (void** channel : {&ctx->threadChannel, &ctx->pollChannel}) {
    if (!*channel) continue;
    try {
      faos_CloseAIFReceiveChannel(ctx, static_cast<FAUX_AIF_CONTEXT*>(*channel));
    } catch (FSA_STATUS s) {
      if (refused == FSA_STS_SUCCESS) refused = s;
    }
    *channel = nullptr;
  }
  FSA_STATUS result = FSA_STS_SUCCESS;
  if (ctx->connectionKind == 0) {
    try {
      result = FsaCloseLocalAdapter(ctx);
    } catch (FSA_STATUS s) {
      result = s;
    }
    if (!g_FsaServiceFlag) NetworkDeregisterWithService(ctx);
  } else {
    // An unknown connection kind is reported as 60, but the handle and the context are destroyed
    // all the same.
    result = FSA_STATUS(60);
  }
  try {
    // The close event is sent while the handle still resolves and the context still exists. A
    // failure in it is ignored.
    FsaGeneralCallbackShell(ctx, FSA_EM_CLOSE_HANDLE, nullptr);
  } catch (FSA_STATUS) {
  }
  // The handle goes first, so no lookup finds the context being destroyed.
  UtilDeleteHandle(ctx->handle);
  delete ctx;
  // A refusal from the event thread or its channels comes first, because the result of the channel
  // close may well be success. The handle is gone in either case.
  return refused != FSA_STS_SUCCESS ? refused : result;
}

extern "C" FSA_STATUS FsaGetClusteredAdapters(void* handle, uint32_t* count, uint32_t* serials, uint32_t bytes) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // The buffer size is in bytes at four per serial, so three adapters need 12. The check comes
  // before the copy, so a short buffer is left untouched.
  if (bytes < 4 * ctx->adapterListCount || !serials) return FSA_STS_BUFFER_TOO_SMALL;
  for (uint32_t i = 0; i < ctx->adapterListCount; ++i) serials[i] = ctx->adapterList[i].serialNumber;
  if (count) *count = ctx->adapterListCount;
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS FsaGetHandleFromSerial(void* handle, uint32_t serial, void** out) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // The first entry with the serial wins. On a miss the output is set to null, so no old handle
  // stays in it.
  for (uint32_t i = 0; i < ctx->adapterListCount; ++i)
    if (ctx->adapterList[i].serialNumber == serial) {
      if (out) *out = ctx->adapterList[i].handle;
      return FSA_STS_SUCCESS;
    }
  if (out) *out = nullptr;
  return FSA_STATUS(3);
}

extern "C" FSA_STATUS FsaGetIndexFromSerial(void* handle, uint32_t serial, uint32_t* index) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  for (uint32_t i = 0; i < ctx->adapterListCount; ++i)
    if (ctx->adapterList[i].serialNumber == serial) {
      if (index) *index = i;
      return FSA_STS_SUCCESS;
    }
  // A miss also writes 0, which is a valid index, so callers must go by the returned status.
  if (index) *index = 0;
  return FSA_STATUS(3);
}

extern "C" FSA_STATUS FsaGetHandleFromIndex(void* handle, uint32_t index, void** out) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  if (index >= ctx->adapterListCount) {
    if (out) *out = nullptr;
    return FSA_STATUS(3);
  }
  if (out) *out = ctx->adapterList[index].handle;
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS FsaGetSerialNumFromIndex(void* handle, uint32_t index, uint32_t* serial) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  if (index >= ctx->adapterListCount) {
    if (serial) *serial = 0;
    return FSA_STATUS(3);
  }
  if (serial) *serial = ctx->adapterList[index].serialNumber;
  return FSA_STS_SUCCESS;
}

extern "C" uint32_t FsaGetSerialFromDSOwner(uint32_t owner, uint32_t) { return owner; }

extern "C" FSA_STATUS FsaSetServiceContext(void* handle, uint32_t serviceWord, const FSA_REVISION* serviceVersion,
                                           uint32_t registration, uint32_t callbackWord) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // Marks the context as serving a client and stores the client's words. The time is in whole
  // seconds, the unit UtilCheckClientPings uses, and a null version keeps the one already stored.
  ctx->serviceContextFlag = 1;
  ctx->serviceWord = serviceWord;
  ctx->serviceCallbackWord = callbackWord;
  if (serviceVersion) ctx->generalInfo.serviceVersion = *serviceVersion;
  ctx->serviceTime = uint32_t(hwio::now_ms() / 1000);
  ctx->serviceRegistration = registration;
  if (!faux_IsSimulatedAdapter(ctx)) AifReleaseThreadChannel(ctx);
  return FSA_STS_SUCCESS;
}

extern "C" void FsaSetServiceApi(void) { g_FsaServiceFlag = 1; }
extern "C" void FsaSetClusterForAll(void) { g_FsaClusterForAll = 1; }

extern "C" int FsaInitCreateThread(int value) {
  int r = faos_GrantThreadOwnership(value);
  // Only an answer of 1 changes how later opens behave; contexts already open keep their own mark.
  if (r == 1) g_FsaThreadOwnership = 1;
  return r;
}

// Closes at most one stale client per call and returns its registration, or -1 when there is none,
// so a caller can repeat it until -1 comes back.
extern "C" int32_t UtilCheckClientPings(void) {
  void* stale = UtilFindStaleServiceHandle(uint32_t(hwio::now_ms() / 1000), 180);
  FSAAPI_CONTEXT* ctx = stale ? UtilGetContextFromHandle(stale) : nullptr;
  if (!ctx) return -1;
  // Read before the close, which deletes the context.
  int32_t registration = int32_t(ctx->serviceRegistration);
  FsaCloseAdapter(stale);
  return registration;
}
