// The whole toolkit.
#pragma once

#include "tlx/api.h"
#include "tlx/exceptions.h"
#include "tlx/ini.h"
#include "tlx/misc.h"
#include "tlx/module.h"
#include "tlx/strings.h"
#include "tlx/threading.h"
#include "tlx/trace.h"
