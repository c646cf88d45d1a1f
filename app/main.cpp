#include <cstdio>
#include <optional>

#include "app/tarvex_app.h"
#include "device/system_backend.h"

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // Before the toolkit starts: without a display it would abort.
    if (const std::optional<int> code = tarvex::RunWithoutDisplay(arguments)) {
        return *code;
    }
    tarvex::CTarvexApp app(argc, argv);
    tarvex::AppOptions options;
    QString error;
    if (!tarvex::ParseAppOptions(app.arguments(), options, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    return app.InitInstance(options, tarvex::MakeSystemDeviceBackend);
}
