#include <cstdio>
#include <optional>

#include <QLoggingCategory>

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
    // A display that is named but cannot be opened would abort the toolkit
    // too: let it fall back to drawing nowhere, and say so instead.
    const bool platformChosen = tarvex::PlatformChosen(arguments);
    if (!platformChosen) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                       ? "xcb;offscreen"
                                       : "wayland;xcb;offscreen");
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.*=false"));
    }
    tarvex::CTarvexApp app(argc, argv);
    if (!platformChosen) {
        QLoggingCategory::setFilterRules(QString());
        if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
            return tarvex::ReportNoDisplay(arguments, true);
        }
        qunsetenv("QT_QPA_PLATFORM");
    }
    tarvex::AppOptions options;
    QString error;
    if (!tarvex::ParseAppOptions(app.arguments(), options, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    return app.InitInstance(options, tarvex::MakeSystemDeviceBackend);
}
