#include <cstdio>
#include <optional>
#include <string>

#include <QLoggingCategory>

#include "app/tarvex_app.h"
#include "device/system_backend.h"
#include "platform/console.h"
#include "platform/display.h"

int main(int argc, char** argv) {
    // As Windows gives them, in UTF-16: the ANSI code page of argv cannot
    // hold every file name.
    QStringList arguments{QStringLiteral("tarvex")};
    for (const std::string& argument : tarvex::CommandLineArguments(argc, argv)) {
        arguments << QString::fromStdString(argument);
    }
    // Before the toolkit starts: without a display it would abort.
    if (const std::optional<int> code = tarvex::RunWithoutDisplay(arguments)) {
        return *code;
    }
    // A display that is named but cannot be opened would abort the toolkit
    // too: where the platform layer names a fallback, let the toolkit fall
    // back to drawing nowhere, and say so instead.
    const std::string platforms = tarvex::PlatformsWithFallback();
    const bool fallback = !platforms.empty() && !tarvex::PlatformChosen(arguments);
    if (fallback) {
        qputenv("QT_QPA_PLATFORM", platforms.c_str());
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.*=false"));
    }
    tarvex::CTarvexApp app(argc, argv);
    if (fallback) {
        QLoggingCategory::setFilterRules(QString());
        if (QGuiApplication::platformName() == QLatin1String(tarvex::FALLBACK_PLATFORM)) {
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
