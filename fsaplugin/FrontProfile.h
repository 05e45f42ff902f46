// The build profile of the storage-library plug-in front: everything that
// differs between the builds of the one front source set (namespace, module
// information, settings file, library holder, version texts). The FSA build
// is the default; another build defines RIVFRONT_PROFILE to its own header.
#pragma once

#ifdef RIVFRONT_PROFILE
#include RIVFRONT_PROFILE
#else
#include "FsaLib.h"

#define RIVFRONT_NAMESPACE NAMESPACE_ZendrixRivlibFSA
#define RIVFRONT_MODULE_INFO TLX_MODULE_INFO_ZendrixRivlibFSA
#define RIVFRONT_MODULE_NUMBER 260
#define RIVFRONT_MODULE_NAME "ZendrixRivlibFSA"
#define RIVFRONT_MODULE_VERSION "P:2.3.19 F:2.3.19"
#define RIVFRONT_INI_NAME "ZendrixRivlibFSA.ini"
#define RIVFRONT_VERSION_INFO "$Header: @(#) ZendrixRivlibFSA.so P2.3.19 F2.3.19 $"
#define RIVFRONT_PROVIDER_VERSION "2.3.19"
#define RIVFRONT_VERSION_TEXT "4.30.1"
#define RIVFRONT_VENDOR "Zendrix, Inc."
#define RIVFRONT_SOURCE(part) "Src/ZendrixRivlibFSA" part
// The library holder that creates the build's library object.
#define RIVFRONT_HOLDER vexSDK::RivlibSDK
#endif

// 1 in the TEVO build: the front answers the few things that differ there
// (no drive tasks, fixed adapter parameters and properties, no enclosure
// contents, four drive operations) from its own values.
#ifndef RIVFRONT_TEVO
#define RIVFRONT_TEVO 0
#endif
