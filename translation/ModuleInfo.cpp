// Module information and version line of libvzAPITL. Definition order
// matters: the language file is built first and destroyed last.
#include "ModuleInfo.h"

namespace API_TRANSLATION_LAYER {

namespace {
const char* const kDefaultTexts[] = {
    "General error in vzAPITL plugin",
    "No information available for this error",
};
}  // namespace

namespace NLS {
TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile("vzAPITL.nls", 0x656E, "utf-8", 1, kDefaultTexts, 2);
}

const TLX::Misc::CErrorMsg ErrorMsgList[] = {
    {0x20000000u + MODULE_NUMBER_vzAPITL * 65536u + 1u, 0},
    {0, 0},
};

TLX::Misc::CModuleInfo TLX_MODULE_INFO_vzAPITL(MODULE_NUMBER_vzAPITL, "vzAPITL", "P:2.3.19 F:2.3.19", &NLS::m_LngFile,
                                               ErrorMsgList);

}  // namespace API_TRANSLATION_LAYER

extern "C" __attribute__((visibility("protected"))) const char VersionInfo[] =
    "$Header: @(#) libvzAPITL.so P2.3.19 F2.3.19 $";
