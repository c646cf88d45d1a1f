#include <cstdio>

#include "app/tarvex_app.h"
#include "device/system_backend.h"

int main(int argc, char** argv) {
    tarvex::CTarvexApp app(argc, argv);
    tarvex::AppOptions options;
    QString error;
    if (!tarvex::ParseAppOptions(app.arguments(), options, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    return app.InitInstance(options, tarvex::MakeSystemDeviceBackend);
}
