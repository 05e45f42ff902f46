// The extension toolkit (libvzTLXX) in one include.
#pragma once

#include "tlxx/buffer.h"
