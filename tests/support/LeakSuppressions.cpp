// Leaks that LeakSanitizer reports in libraries of the system, not ours.
// Compiled into every test program; without a sanitizer nothing calls it.
//
// libfontconfig: the font set that Qt's font database loads once per process
// stays behind, since the test programs keep their QApplication to the end.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
