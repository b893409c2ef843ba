// The program entry on POSIX systems: arguments and standard streams are
// bytes already.

#include "tools/kelo_main.h"

int main(int argc, char** argv) { return kelo::Main(argc, argv); }
