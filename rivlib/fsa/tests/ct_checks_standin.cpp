// The container-state checks come with the container operations; until they
// are linked, the engine's tests see every container pass them.
#include "fsa/ct.h"

int PCK_ContainerIs(FSAAPI_CONTEXT*, uint32_t, unsigned long long, int) { return 0; }
