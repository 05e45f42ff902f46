// Controller model table: the controller type of the extended adapter
// information gives the model name and the capability word (adapter kind and
// features). Rows are searched in order; the first match wins.
#include "DWYVormLib.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

struct VormModelRow {
  uint32_t type;
  const char* name;
  uint32_t capabilities;
};

const VormModelRow kModels[] = {
    // Brevix hardware RAID; the scan compares the firmware of 1304, 1312,
    // 1328-1330 and 4197 with their reference versions.
    {1296, "Brevix 110", 0x40014D8Fu},
    {1304, "Brevix 120", 0x40014D8Fu},
    {1312, "Brevix 125", 0x40014D8Fu},
    {1320, "Brevix 125", 0x40014D8Fu},
    {1328, "Brevix 320", 0x40154D8Fu},
    {1329, "Brevix 320", 0x40154D8Fu},
    {1330, "Brevix 320-4", 0x40154D8Fu},
    {1336, "Brevix 320-4", 0x40154D8Fu},
    {4197, "Brevix 520", 0x400B0D8Fu},
    {4198, "Brevix 520", 0x400B0D8Fu},
    // MPT integrated RAID.
    {0x2110, "Vorm IR 210", 0x20000848u},
    {0x2111, "Vorm IR 210", 0x20000848u},
    {0x2120, "Vorm IR 220", 0x20000A48u},
    {0x2121, "Vorm IR 220", 0x20000A48u},
    {0x2130, "Vorm IR 230", 0x20000A48u},
    {0x2131, "Vorm IR 230", 0x20000A48u},
    // Chipset SATA RAID managed through the spy server.
    {0x1034, "ICH5R", 0x10208020u},
    {0x1040, "ICH5R", 0x10208020u},
    {0x105C, "ICH6R", 0x102000B0u},
    {0x1073, "ICH5R", 0x10208020u},
    {0x107A, "ICH6R", 0x102000B0u},
    {0x1085, "ICH7R", 0x102000B0u},
};
static_assert(sizeof(kModels) / sizeof(kModels[0]) == 22, "22 controller models");

const VormModelRow* VormFindModel(unsigned type) {
  for (const VormModelRow& row : kModels)
    if (row.type == type) return &row;
  return nullptr;
}

}  // namespace

const char* GetControllerName(unsigned controllerType) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "ENTER GetControllerName (%d)",
             static_cast<int>(controllerType));
  const VormModelRow* row = VormFindModel(controllerType);
  const char* name = row != nullptr ? row->name : "Unknown";
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE GetControllerName -> \"%s\"", name);
  return name;
}

uint32_t GetCapabilities(unsigned controllerType) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "ENTER GetCapabilities (%d)",
             static_cast<int>(controllerType));
  const VormModelRow* row = VormFindModel(controllerType);
  const uint32_t caps = row != nullptr ? row->capabilities : 0;
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE GetCapabilities -> %d", static_cast<int>(caps));
  return caps;
}

}  // namespace NAMESPACE_DWYVormLib
