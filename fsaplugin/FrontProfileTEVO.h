// The TEVO build profile of the plug-in front: the same front over the TEVO
// library. Its trace settings share the FSA build's module name.
#pragma once

#include "model/TevoSDK.h"

#define RIVFRONT_TEVO 1
#define RIVFRONT_NAMESPACE NAMESPACE_ZendrixRivlibTEVO
#define RIVFRONT_MODULE_INFO TLX_MODULE_INFO_ZendrixRivlibTEVO
#define RIVFRONT_MODULE_NUMBER 260
#define RIVFRONT_MODULE_NAME "ZendrixRivlibFSA"
#define RIVFRONT_MODULE_VERSION "P:2.3.19 F:2.3.19"
#define RIVFRONT_INI_NAME "ZendrixRivlibTEVO.ini"
#define RIVFRONT_VERSION_INFO "$Header: @(#) ZendrixRivlibTEVO.so P2.3.19 F2.3.19 $"
#define RIVFRONT_PROVIDER_VERSION "2.3.19"
#define RIVFRONT_VERSION_TEXT "4.30.2"
#define RIVFRONT_VENDOR "Zendrix, Inc."
#define RIVFRONT_SOURCE(part) "Src/ZendrixRivlibTEVO" part
#define RIVFRONT_HOLDER qlSDK::RivlibSDK
