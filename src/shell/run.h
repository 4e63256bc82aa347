// The program's start: loader copy, runtime check, then the window and its event loop.
#pragma once

// Takes the process from its start to the end of the event loop; never returns.
[[noreturn]] void run(int argc, char** argv);
