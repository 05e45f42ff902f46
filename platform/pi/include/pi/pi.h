// Umbrella header of the plug-in interface library libvzPI.
#pragma once

#include "pi/IPluginAPI.h"
#include "pi/PIBuffer.h"
#include "pi/PIConfigFile.h"
#include "pi/PIDefs.h"
#include "pi/PIEnums.h"
#include "pi/PIRecords.h"
