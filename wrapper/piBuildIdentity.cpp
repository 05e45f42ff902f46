// The identity of one build: compiled once per library with
//   WRAPPER_MODULE         module name as a bare word (piYQS9)
//   WRAPPER_MODULE_NUMBER  module number (283)
//   WRAPPER_PLUGIN_NAME    plug-in name text ("QS9-Plugin")
//   WRAPPER_DEFAULT_LEGACY default legacy module word ("KestrunRaidAPIQS9")
//   WRAPPER_NAME_BOUNDS    1 when logical-drive names carry their length bounds
#include <tlx/module.h>

#include "piBuild.h"

#define WRAPPER_STR2(x) #x
#define WRAPPER_STR(x) WRAPPER_STR2(x)
#define WRAPPER_CAT2(a, b) a##b
#define WRAPPER_CAT(a, b) WRAPPER_CAT2(a, b)

#define WRAPPER_NAME WRAPPER_STR(WRAPPER_MODULE)
#define WRAPPER_NS WRAPPER_CAT(NAMESPACE_, WRAPPER_MODULE)
#define WRAPPER_INFO WRAPPER_CAT(TLX_MODULE_INFO_, WRAPPER_MODULE)
#define WRAPPER_EXPORT __attribute__((visibility("default")))

extern "C" {
// Only this library's own copy is ever meant, whatever else the process loaded.
__attribute__((visibility("protected"))) extern const char VersionInfo[];
const char VersionInfo[] = "$Header: @(#) lib" WRAPPER_NAME ".so P2.3.19 F2.3.19 $";
}

namespace WRAPPER_NS {

namespace {
const char* const kDefaultTexts[] = {"General error in " WRAPPER_NAME " plugin",
                                     "No information available for this error"};
}

// Constant data: the module's first error code and the terminator.
WRAPPER_EXPORT extern const unsigned ErrorMsgList[4];
const unsigned ErrorMsgList[4] = {0x20000000u + (unsigned(WRAPPER_MODULE_NUMBER) << 16) + 1u, 0, 0, 0};
static_assert(sizeof(ErrorMsgList) == 16, "the error list is four 32-bit words");

namespace NLS {
WRAPPER_EXPORT TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile(WRAPPER_NAME ".nls", 0x656E, "utf-8", 1,
                                                                           kDefaultTexts, 2);
}

// Built after the language file (same unit, later definition), destroyed before it.
WRAPPER_EXPORT TLX::Misc::CModuleInfo WRAPPER_INFO(WRAPPER_MODULE_NUMBER, WRAPPER_NAME, "P:2.3.19 F:2.3.19",
                                                   &NLS::m_LngFile,
                                                   reinterpret_cast<const TLX::Misc::CErrorMsg*>(ErrorMsgList));

}  // namespace WRAPPER_NS

namespace NAMESPACE_piDWYVormLib {

const CBuildIdentity g_Build = {
    WRAPPER_NS::WRAPPER_INFO,
    WRAPPER_NAME,
    WRAPPER_PLUGIN_NAME,
    WRAPPER_DEFAULT_LEGACY,
    WRAPPER_NAME_BOUNDS != 0,
    {"Src/" WRAPPER_NAME "Plugin", "Src/" WRAPPER_NAME "Adapter", "Src/" WRAPPER_NAME "Battery",
     "Src/" WRAPPER_NAME "Enclosure", "Src/" WRAPPER_NAME "Fan", "Src/" WRAPPER_NAME "LogicalDrive",
     "Src/" WRAPPER_NAME "PhysicalDrive", "Src/" WRAPPER_NAME "Port", "Src/" WRAPPER_NAME "PowerSupply",
     "Src/" WRAPPER_NAME "Sensor"},
};

}  // namespace NAMESPACE_piDWYVormLib
