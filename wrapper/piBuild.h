// What tells the four builds of the wrapper apart. The shared code is
// compiled once; each library links one identity unit (piBuildIdentity.cpp,
// compiled with the build's definitions) that owns the exported module
// information, language file, error list and version text and fills the
// record below.
#pragma once

#include <tlx/module.h>
#include <tlx/trace.h>

namespace NAMESPACE_piDWYVormLib {

// Trace sources of the units, in this order.
enum EUnit {
  UNIT_PLUGIN,
  UNIT_ADAPTER,
  UNIT_BATTERY,
  UNIT_ENCLOSURE,
  UNIT_FAN,
  UNIT_LOGICALDRIVE,
  UNIT_PHYSICALDRIVE,
  UNIT_PORT,
  UNIT_POWERSUPPLY,
  UNIT_SENSOR,
  UNIT_COUNT
};

struct CBuildIdentity {
  TLX::Misc::CModuleInfo& m_ModuleInfo;
  const char* m_ModuleName;     // "piDWYVormLib"; the ini file is this plus ".ini"
  const char* m_PluginName;     // property 30007 of the plugin object
  const char* m_DefaultLegacy;  // legacy module word when the ini names none
  bool m_NameBounds;            // logical drives' 30007 carries the length bounds 1..15
  const char* m_Sources[UNIT_COUNT];
};

// The identity of the library this code was linked into.
extern const CBuildIdentity g_Build;

inline TLX::Misc::CModuleInfo& Module() { return g_Build.m_ModuleInfo; }
inline const char* Source(EUnit unit) { return g_Build.m_Sources[unit]; }

}  // namespace NAMESPACE_piDWYVormLib

#define WRAPPER_TRACE(level, unit) \
  TLX_TRACE(level, ::NAMESPACE_piDWYVormLib::Module(), ::NAMESPACE_piDWYVormLib::Source(unit))
