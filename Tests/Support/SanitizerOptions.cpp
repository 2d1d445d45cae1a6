// What the sanitizers do on a finding, in every test executable, whether ctest or a person
// runs it: a leak fails the run, and UBSan says where it happened. ASAN_OPTIONS and
// UBSAN_OPTIONS in the environment still override these.
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
