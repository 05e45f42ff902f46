// The extension toolkit (libvzTLXX) in one include.
#pragma once

#include "tlxx/buffer.h"
#include "tlxx/configmanager.h"
#include "tlxx/markup.h"
#include "tlxx/strutil.h"
#include "tlxx/system.h"
