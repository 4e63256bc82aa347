// quarmel: the desktop program.
#include "shell/run.h"

int main(int argc, char** argv) { run(argc, argv); }
