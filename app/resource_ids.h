#pragma once

#include <QString>

// Numbers of the dialogs, controls, menu commands and pictures. Every widget
// carries its number in its objectName ("id" + number, menu commands "cmd" +
// number), so that tests and tools can find it.
namespace tarvex::ids {

// Dialogs and other resources.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_TARVEX_DIALOG = 102;
constexpr int IDR_MAINFRAME = 127;  // the chip icon
constexpr int IDR_MENU = 129;
constexpr int IDD_MANUAL = 131;
constexpr int IDD_ADDRESS = 133;
constexpr int IDB_CONNECTOR = 134;
constexpr int IDD_FIRMWARE = 135;
constexpr int IDD_OPTIONS = 136;
constexpr int IDD_BATCH = 137;
constexpr int IDD_STATION = 138;

// Buttons every dialog shares.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Main window, dialog 102.
constexpr int IDC_OPEN = 3;
constexpr int IDC_DOWNLOAD = 4;
constexpr int IDC_ERASE = 5;
constexpr int IDC_DEVICE = 1000;
constexpr int IDC_SERIES = 1001;
constexpr int IDC_READ_PROTECT = 1002;
constexpr int IDC_VERIFY = 1003;
constexpr int IDC_RESTART = 1004;
constexpr int IDC_FULL_ERASE = 1005;
constexpr int IDC_SECTOR_ERASE = 1006;
constexpr int IDC_PATH = 1007;
constexpr int IDC_PROGRESS = 1008;
constexpr int IDC_JOB_VIEW = 1009;
constexpr int IDC_LOCK_CHIP = 1010;
constexpr int IDC_COUNT_LIMIT = 1011;
constexpr int IDC_COUNT = 1012;

// About dialog, 100.
constexpr int IDC_VERSION_LINE = 1012;

// Start-address dialog, 133.
constexpr int IDC_START_ADDRESS = 1014;

// Manual dialog, 131.
constexpr int IDC_CONNECTOR_PICTURE = 1015;
constexpr int IDC_SUPPORT_LINE = 1033;

// Firmware dialog, 135.
constexpr int IDC_UPDATE_FIRMWARE = 3;
constexpr int IDC_FIRMWARE_PROGRESS = 1016;
constexpr int IDC_FIRMWARE_LABEL = 1031;

// Options dialog, 136.
constexpr int IDC_ROLLING_ENABLE = 1022;
constexpr int IDC_ROLLING_ADDRESS = 1024;
constexpr int IDC_ROLLING_INITIAL = 1025;
constexpr int IDC_ROLLING_STEP = 1026;
constexpr int IDC_ROLLING_WIDTH = 1027;
constexpr int IDC_ROLLING_ORDER = 1001;

// Batch dialog, 137.
constexpr int IDC_BATCH_LIST = 1040;
constexpr int IDC_BATCH_START = 1041;
constexpr int IDC_BATCH_NOTE = 1042;

// Station view, 138.
constexpr int IDC_STATION_LIST = 1043;
constexpr int IDC_STATION_TALLY = 1044;

// Menu 129.
constexpr int ID_FILE_OPEN = 3;  // the same command as button 3
constexpr int ID_TOOLS_OPTIONS = 32784;
constexpr int ID_TOOLS_BATCH = 32790;
constexpr int ID_JOB_STATION = 32791;
constexpr int ID_HELP_MANUAL = 32775;
constexpr int ID_HELP_FIRMWARE = 32777;
constexpr int ID_HELP_ABOUT = 32774;

inline QString ControlName(int id) {
    return QStringLiteral("id%1").arg(id);
}
inline QString CommandName(int id) {
    return QStringLiteral("cmd%1").arg(id);
}

}  // namespace tarvex::ids
