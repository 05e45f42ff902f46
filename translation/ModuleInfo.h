// Module information of the translation layer (module 285): its language
// file, error list and the module-information object, built when the
// library is loaded. The layer writes no traces.
#pragma once

#include "tlx/module.h"

#include "DataStructure.h"

namespace API_TRANSLATION_LAYER {

namespace NLS {
extern APITL_API TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile;
}

extern APITL_API const TLX::Misc::CErrorMsg ErrorMsgList[];
extern APITL_API TLX::Misc::CModuleInfo TLX_MODULE_INFO_vzAPITL;

constexpr unsigned MODULE_NUMBER_vzAPITL = 285;

}  // namespace API_TRANSLATION_LAYER

// The library also exports the C text VersionInfo. Every plug-in exports one
// of its own under the same name, so each definition is protected: exported,
// but bound inside its own library (no interposition between plug-ins).
