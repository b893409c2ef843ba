// The tool's work, called by the program entry of the platform
// (main_posix.cpp, main_win32.cpp) with the arguments as UTF-8 or, on POSIX
// systems, as the bytes they are.

#ifndef KELO_TOOLS_KELO_MAIN_H_
#define KELO_TOOLS_KELO_MAIN_H_

namespace kelo {

// Runs the command that argv[1...] names and returns the exit status.
// Standard input and output must be in binary mode.
int Main(int argc, char** argv);

}  // namespace kelo

#endif  // KELO_TOOLS_KELO_MAIN_H_
