// ccstart: starts a consistency check on every suitable logical drive of the
// controllers the local spy server manages. Silent: the exit status is all it
// reports (1: the server could not be reached or refused the registration).
#pragma once

int CcstartMain(int argc, char** argv);
