#pragma once

// Include in exactly one file of a Qt test binary. Fontconfig, loaded with Qt's fonts, keeps a
// few allocations past exit that LeakSanitizer sees, and so does libdbus when Qt on X11 looks
// for a tray watcher on a session without a bus.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
