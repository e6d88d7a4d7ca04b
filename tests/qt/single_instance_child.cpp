// A copy of the program as far as the single-instance hand-over goes: it says on standard output
// which role it got, and then what it received or whether it handed over.
//   single_instance_child <bundle id> stay   the primary keeps running until it is killed
//   single_instance_child <bundle id> once   the primary ends after its first message

#include "qt/SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    QCoreApplication app(argc, argv);
    const std::string name = std::string(argv[1]) + ".showSettings";
    const bool once = std::string(argv[2]) == "once";
    morvane::SingleInstance instance(argv[1]);
    switch (instance.acquire()) {
    case morvane::SingleInstance::Role::primary:
        instance.observe(name, [once] {
            std::printf("message\n");
            std::fflush(stdout);
            if (once)
                QCoreApplication::exit(0);
        });
        std::printf("primary\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    case morvane::SingleInstance::Role::secondary: {
        const bool sent = instance.send(name);
        std::printf("%s\n", sent ? "handed over" : instance.error()->c_str());
        return sent ? 0 : 1;
    }
    default:
        std::printf("unavailable: %s\n", instance.error().value_or("").c_str());
        return 2;
    }
}
