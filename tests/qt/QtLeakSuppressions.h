#pragma once

// Include in exactly one file of a Qt test binary. Fontconfig, loaded with Qt's fonts, keeps a
// few allocations past exit that LeakSanitizer sees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
