// The task reader of the FSA build: the controller's task text, read through
// the FSA binding, as progress records.
#pragma once

#include "Records.h"

// Appends the running tasks at the address; -13 for a task text that does
// not parse (nothing appended then).
void GetProgressFromXml(ProgressCollection& tasks, const Addr& address, Ret& result);
