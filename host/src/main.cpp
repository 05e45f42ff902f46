// vzhost: the stand-in host service.
#include "vzhost/Cli.h"

int main(int argc, char** argv) { return vzhost::RunCli(argc, argv); }
