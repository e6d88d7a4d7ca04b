// The program's ending as far as signals go: it says "ready", then "terminate <cause>" when the
// termination runs, quits its main loop a moment later (time for more signals to come in) and
// says "ended" once the loop has returned.

#include "qt/TerminationSignals.h"

#include <QGuiApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    morvane::TerminationSignals termination([](const std::string& cause) {
        std::printf("terminate %s\n", cause.c_str());
        std::fflush(stdout);
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
    });
    if (termination.error()) {
        std::printf("%s\n", termination.error()->c_str());
        return 1;
    }
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int status = QCoreApplication::exec();
    std::printf("ended\n");
    return status;
}
