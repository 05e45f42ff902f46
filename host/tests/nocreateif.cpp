// A library that looks like a plug-in but lacks createIf.
#include <pi/pi.h>

PI_PLUGIN_EXPORT const char VersionInfo[] = "$Header: @(#) libnocreateif.so P1.0.0 F1.0.0 $";
PI_PLUGIN_EXPORT void releaseIf(IPLUGINAPI** p) {
  if (p) *p = nullptr;
}
