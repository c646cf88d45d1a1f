#pragma once

#include <QDialog>
#include <cstdint>

namespace tarvex {

inline constexpr const char* ABOUT_COPYRIGHT =
    QT_TRANSLATE_NOOP("tarvex::CAboutDlg", "版权所有 (C) 2026 Tarvex");
// Where the manual's support line comes from, and what it shows unset.
inline constexpr const char* SUPPORT_SETTING = "support/link";
inline constexpr const char* SUPPORT_DEFAULT = QT_TRANSLATE_NOOP("tarvex::CManualDlg", "联系方式:");

// Dialog 100: this program's version, the programmer's version word and a
// copyright line.
class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(uint32_t version, QWidget* parent = nullptr);
};

// Dialog 131: the connector's pin-out, the LED legend and the support line.
class CManualDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CManualDlg(QWidget* parent = nullptr);
};

}  // namespace tarvex
