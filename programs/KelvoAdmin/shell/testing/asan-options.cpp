// The mode changer's checked run looks for memory used after its owner went;
// leaks are the sanitized whole-suite run's (scripts/sanitize.sh), and the
// window layer keeps the modules it loads as data for the process's life.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
