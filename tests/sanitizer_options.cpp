// The sanitizer settings of the 32-bit test programs, built in so that every
// case runs with them however it is started (ctest runs each case as a
// process of its own). Leak checking is off: the simulated board maps the
// DRAM window once per process and keeps it. UBSan prints where a fault
// happened.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
