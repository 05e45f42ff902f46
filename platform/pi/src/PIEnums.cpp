// Names of the host result codes, for people reading vzhost output and traces.
#include "pi/PIEnums.h"

namespace PI {

// Turns a numeric result code into a short phrase with a single switch and keeps no state. The
// results are string literals, so they stay valid for the whole run and must not be freed. A code
// without a case, such as 20009 or -1, gives an empty string and not a null pointer, so the result
// can be printed directly; a caller that wants to show something for such a code has to test for
// the empty string and print the number itself. Zero is success, and the other listed codes run
// from 20000 to 20108.
const char* ErrorCodeName(int code) {
  switch (code) {
    case 0: return "success";
    case 20000: return "general error";
    case 20001: return "no supported hardware";
    case 20002: return "unsupported command";
    case 20003: return "command error";
    case 20004: return "invalid property";
    case 20005: return "invalid operation";
    case 20006: return "invalid parameter";
    case 20007: return "out of memory";
    case 20008: return "invalid object id";
    case 20011: return "lock initialization failed";
    case 20012: return "API initialization failed";
    case 20013: return "event initialization failed";
    case 20015: return "library load failed";
    case 20016: return "library entry missing";
    case 20020: return "logical drive busy";
    case 20022: return "no check started";
    case 20023: return "rebuild not supported on level";
    case 20025: return "no rebuild started";
    case 20029: return "adapter busy";
    case 20033: return "alarm disabled";
    case 20036: return "no initialization started";
    case 20038: return "locate in progress";
    case 20039: return "locate not started";
    case 20040: return "physical drive not available";
    case 20041: return "physical drive not hot spare";
    case 20043: return "reboot required";
    case 20047: return "no logical drive found";
    case 20048: return "physical drive not online";
    case 20049: return "physical drive not offline";
    case 20050: return "logical drive not offline";
    case 20051: return "no migration started";
    case 20052: return "physical drive busy";
    case 20053: return "no verify started";
    case 20056: return "logical drive not degraded";
    case 20057: return "physical drive missing";
    case 20091: return "no configuration";
    case 20108: return "no logical drive guard";
    default: return "";
  }
}

}  // namespace PI
