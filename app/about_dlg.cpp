#include "app/about_dlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include "app/dialog_units.h"
#include "app/pictures.h"
#include "link/protocol.h"

namespace tarvex {

CAboutDlg::CAboutDlg(uint32_t version, QWidget* parent) : QDialog(parent) {
    setObjectName(ids::ControlName(ids::IDD_ABOUTBOX));
    setWindowTitle(tr("关于"));
    setFont(DialogFont(9));
    const DialogUnits du(font());
    setFixedSize(du.Size(235, 57));

    // An icon control takes the icon's own size.
    auto* icon = new QLabel(this);
    icon->setObjectName(ids::ControlName(ids::IDR_MAINFRAME));
    icon->setPixmap(ChipIconPixmap());
    icon->setGeometry(QRect(du.X(11), du.Y(17), 32, 32));
    // This program's own version, and the programmer's (0.00 before one is read).
    auto* own = Place(new QLabel(tr("Tarvex 版本:%1").arg(QStringLiteral(TARVEX_VERSION)), this),
                      du, 0, 40, 8, 130, 8);
    own->setObjectName(QStringLiteral("programVersion"));
    Place(new QLabel(tr("编程器版本:%1").arg(QString::fromStdString(FormatVersion(version))), this),
          du, ids::IDC_VERSION_LINE, 40, 20, 130, 8);
    Place(new QLabel(tr(ABOUT_COPYRIGHT), this), du, 0, 40, 36, 130, 8);
    auto* ok = Place(new QPushButton(tr("确定"), this), du, ids::IDOK, 178, 34, 50, 16);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAboutDlg::accept);
}

CManualDlg::CManualDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ids::ControlName(ids::IDD_MANUAL));
    setWindowTitle(tr("帮助"));
    setFont(DialogFont(8));
    const DialogUnits du(font());
    setFixedSize(du.Size(186, 202));

    Place(new QGroupBox(tr("引脚定义"), this), du, 0, 7, 7, 172, 79);
    Place(new QLabel(QStringLiteral("1:3.3V 2:GND 3:SWCLK 4:SWDIO"), this), du, 0, 13, 17, 127, 10);
    // The picture replaces the frame at its own size.
    auto* picture = new QLabel(this);
    picture->setObjectName(ids::ControlName(ids::IDC_CONNECTOR_PICTURE));
    const QPixmap connector = ConnectorPixmap();
    picture->setPixmap(connector);
    picture->setGeometry(QRect(QPoint(du.X(42), du.Y(38)), connector.size()));

    Place(new QGroupBox(tr("LED定义"), this), du, 0, 7, 89, 172, 68);
    Place(new QLabel(tr("1:蓝闪烁:正在连接目标器件"), this), du, 0, 12, 100, 127, 10);
    Place(new QLabel(tr("2:红闪烁:正在下载数据"), this), du, 0, 12, 111, 127, 10);
    Place(new QLabel(tr("3:蓝常亮:下载完成"), this), du, 0, 12, 122, 127, 10);
    Place(new QLabel(tr("4:红常亮:下载失败"), this), du, 0, 12, 132, 127, 10);
    Place(new QLabel(tr("5:红蓝闪烁:下载次数限制"), this), du, 0, 12, 143, 127, 10);

    Place(new QGroupBox(tr("技术支持"), this), du, 0, 7, 158, 172, 36);
    // The default is used only while the key is unset. A stored value is shown as it stands,
    // without translation, and a stored empty one gives an empty line.
    const QString support =
        QSettings().value(QString::fromLatin1(SUPPORT_SETTING), tr(SUPPORT_DEFAULT)).toString();
    // Only the text before the first line break is shown, as the label is one line high: "a\nb"
    // gives "a".
    Place(new QLabel(support.section(QLatin1Char('\n'), 0, 0), this), du, ids::IDC_SUPPORT_LINE, 14,
          172, 158, 8);
}

}  // namespace tarvex
