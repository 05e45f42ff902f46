// The plug-in object's life: the library's exports, creation and release,
// start-up (ProviderGetInfo) and the members that bind the library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AnswerGate.h"
#include "Front.h"
#include "hwio/hwio.h"
#include "rivfsax/fsax.h"

TLX::Misc::CModuleInfo RIVFRONT_MODULE_INFO(RIVFRONT_MODULE_NUMBER, RIVFRONT_MODULE_NAME, RIVFRONT_MODULE_VERSION,
                                            nullptr, nullptr);

extern "C" {
const char VersionInfo[] = RIVFRONT_VERSION_INFO;

void myHeapCheck() {}
void myDummyHeapFunc() {}

int createInterface(QUORPLUGIN::IQUORAPI** out) {
  if (!out) return 0;
  *out = new (std::nothrow) RIVFRONT_NAMESPACE::IQUORAPI_IMPL();
  return 0;
}

void releaseInterface(QUORPLUGIN::IQUORAPI** in) {
  if (in && *in) delete *in;
}

// The host is stopping the plug-in: a thread in a poll waiting on a
// controller that does not answer comes back at once, and every later
// request fails at once, so that the unload waits for no driver's time-out.
void stopInterface(QUORPLUGIN::IQUORAPI**) { rivgate::Stop(); }
}

namespace RIVFRONT_NAMESPACE {

const char* const SRC_MODULE = RIVFRONT_SOURCE("");
const char* const SRC_CHANNEL = RIVFRONT_SOURCE("Channel");
const char* const SRC_HELPER = RIVFRONT_SOURCE("Helper");
const char* const SRC_CONFIG_READER = RIVFRONT_SOURCE("ConfigReader");

bool RivlibInterface::Initialize(TLX::Misc::CDynamicLib_Lx&) { return true; }

// The lock works from construction on, so that a slot called before (or
// after a failed) start-up finds a usable lock.
// Which controllers answer is this session's to find out.
IQUORAPI_IMPL::IQUORAPI_IMPL() {
  m_Lock.Init();
  m_LibLock.Init();
  rivgate::Reset();
}

IQUORAPI_IMPL::~IQUORAPI_IMPL() {
  delete m_Rivlib;
  m_Rivlib = nullptr;
  delete m_PrevRivlib;
  m_PrevRivlib = nullptr;
  delete m_StartRivlib;
  m_StartRivlib = nullptr;
  deleteRivlibSDK();
  // The binding's root, its tree and the controller handles they hold open
  // would outlive the plug-in, lost to a host that unloads it; ending them
  // while the library unloads is too late, as their threads cannot end under
  // the loader's lock.
#if !RIVFRONT_TEVO
  fsaFinish();
#endif
  // The controllers' lines end with the plug-in: a request still with a
  // driver is left behind, its answer kept from freed memory.
  rivgate::Reset();
}

Rivlib* IQUORAPI_IMPL::getRivlibSDK() {
  m_RivlibSDK = new RIVFRONT_HOLDER();
  m_Lib = m_RivlibSDK->getLibHandle();
  return m_Lib;
}

void IQUORAPI_IMPL::deleteRivlibSDK() {
  delete m_RivlibSDK;
  m_RivlibSDK = nullptr;
  m_Lib = nullptr;
  m_System = nullptr;
  m_Adapter = nullptr;
  m_Found = nullptr;
}

int IQUORAPI_IMPL::getRivlibSystem() {
  int result = 1;
  if (m_Lib) {
    char* text = new char[1];
    text[0] = 0;
    myHeapCheck();
    Ret r = m_Lib->getSystemConfig(&text);
    m_SystemRead = r;
    delete[] text;
    myHeapCheck();
    // A failed read keeps the library's current tree; the front reports it.
    System* system = m_Lib->getSystem();
    m_System = system;
    result = r.getReturn() == 0 && system && system->isInstanceOf("System") ? 0 : 1;
  }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("getRivlibSystem: %d", result);
  return result;
}

int IQUORAPI_IMPL::getAdapterObject(unsigned adapterID) {
  Addr at(kNotSet, kNotSet, kNotSet, kNotSet, kNotSet);
  at.setAdapterID(adapterID);
  if (!m_System) {
    m_Adapter = nullptr;
    return 1;
  }
  int result = m_System->isInstanceOf("System") ? 0 : 1;
  RaidObject* found = m_System->getObject(at);
  m_Adapter = nullptr;
  if (!found || !found->isInstanceOf("Adapter")) return 1;
  m_Adapter = static_cast<Adapter*>(found);
  return result;
}

unsigned long IQUORAPI_IMPL::ShownControllers() const {
  unsigned long shown = 0;
  if (!m_System) return 0;
  const int children = m_System->getChildCount();
  for (int i = 0; i < children; ++i)
    if (RaidObject* child = m_System->getChild(i); child && child->isInstanceOf("Adapter")) ++shown;
  return shown;
}

int IQUORAPI_IMPL::ProviderGetInfo(QUORPLUGIN::CProviderInfo& info) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ENTER ProviderGetInfo()");
  char version[32];
  std::snprintf(version, sizeof version, "%s", RIVFRONT_PROVIDER_VERSION);
  info.MajorVersion = static_cast<int32_t>(std::strtol(version, nullptr, 10));
  const char* firstDot = std::strchr(version, '.');
  const char* lastDot = std::strrchr(version, '.');
  info.MinorVersion = firstDot ? static_cast<int32_t>(std::strtol(firstDot + 1, nullptr, 10)) : 0;
  info.Build = lastDot ? static_cast<int32_t>(std::strtol(lastDot + 1, nullptr, 10)) : 0;
  std::snprintf(info.VendorText, sizeof info.VendorText, "%s", RIVFRONT_VENDOR);
  RivlibInterface::Initialize(m_DynLib);
  // The host waits for its first tree: a controller that answers slowly is
  // left for the polls to read, and costs the start kStartWaitMs and one
  // prompt answer's wait at most.
  rivgate::WaitBudget budget(kStartWaitMs);
  try {
    if (!m_Lib) getRivlibSDK();
    if (!m_Lib) return 1;
    m_AdapterCount = 0;
    info.VersionText[0] = 0;
    // The host starts a plug-in once: a controller that a start could not
    // read stays unknown to it for a long while, or the whole family does.
    // A read that fails is asked again a few times, briefly, before the start
    // gives up on it. Reading changes nothing on a controller.
    int read = 1;
    Ret counted(-2);
    unsigned long count = 0;
    for (int attempt = 1;; ++attempt) {
      read = getRivlibSystem();
      // A library without a system, or without its root (not started), has
      // nothing to read again.
      if (!m_System || m_SystemRead.getReturn() == kNoRoot) break;
      count = 0;
      counted = read == 0 ? m_Lib->getControllerCount(count) : Ret(-2);
      if (read == 0 && counted.getReturn() == 0 && ShownControllers() >= count) break;
      // A controller whose wait is spent is left for the polls: a read again
      // would only read the others again.
      if (read == 0 && counted.getReturn() == 0 &&
          ShownControllers() + static_cast<unsigned long>(budget.ExhaustedControllers()) >= count)
        break;
      if (attempt == kStartReads) break;
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_MODULE)
          .Printf("ProviderGetInfo: read %d of %d incomplete, asking again", attempt, kStartReads);
      hwio::sleep_ms(kStartRereadPauseMs);
    }
    // Controllers there but unreadable, or that could not be counted, are
    // not none: the start fails as a command that failed.
    if (read != 0) return m_System && m_SystemRead.getReturn() != kNoRoot ? QUORPLUGIN::PE_COMMAND_ERROR : 1;
    int result = 0;
    if (counted.getReturn() == 0) {
      m_AdapterCount = static_cast<uint32_t>(count);
      result = ScanSystem(&m_Rivlib);
      m_TreeReadings = ReadTreeReadings(m_Rivlib);
      if (result == 0) std::snprintf(info.VersionText, sizeof info.VersionText, "%s", RIVFRONT_VERSION_TEXT);
      delete m_StartRivlib;
      m_StartRivlib = new CRivlib();
      if (m_Rivlib) m_StartRivlib->Copy(*m_Rivlib);
      TakeTaskBaseline(m_Rivlib);
    } else {
      if (counted.getReturn() == -5) {
        TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_MODULE)
            .Printf("ProviderGetInfo (getControllerCount) Ret: %d APIRet: %d", counted.getReturn(),
                    counted.getAPIReturn());
      }
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    info.AdapterCount = static_cast<int32_t>(m_AdapterCount);
    return result;
  } catch (...) {
    TLX_TRACE(16, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ProviderGetInfo failed -> %d", 1);
    return 1;
  }
}

int IQUORAPI_IMPL::ProviderSetAdapterIDs(VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo>& ids) {
  for (const QUORPLUGIN::CAdapterIDInfo& id : ids) m_AdapterIDs.push_back(id);
  return 0;
}

}  // namespace RIVFRONT_NAMESPACE
