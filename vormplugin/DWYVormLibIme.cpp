// The IME error log of the MPT adapters: per adapter index a ring of the
// media-error and SMART counts last seen on each integrated-RAID disk.
#include <string>

#include "DWYVormLib.h"

namespace NAMESPACE_DWYVormLib {

void IQUORAPI_IMPL::imeErrorLogInit() {}

int IQUORAPI_IMPL::ImeErrorLog(const AdapterInfo& /*adapter*/, std::vector<QUORPLUGIN::CEventInfo>* /*events*/) {
  return 0;
}

void IQUORAPI_IMPL::UpdateImeErrorTable(unsigned char /*adapter*/, unsigned char /*diskId*/) {}

int IQUORAPI_IMPL::ImeErrorText(unsigned /*adapter*/, std::string& text) {
  text = "<Sense/>\n";
  return 0;
}

size_t IQUORAPI_IMPL::ImeEntries(unsigned /*adapter*/) { return 0; }

}  // namespace NAMESPACE_DWYVormLib
