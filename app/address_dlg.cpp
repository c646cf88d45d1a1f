#include "app/address_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/core_text.h"
#include "app/dialog_units.h"
#include "app/hex_edit.h"
#include "app/ui_services.h"
#include "image/image_file.h"

namespace tarvex {

CAddressDlg::CAddressDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ids::ControlName(ids::IDD_ADDRESS));
    setWindowTitle(tr("起始地址"));
    setFont(DialogFont(8));
    const DialogUnits du(font());
    setFixedSize(du.Size(186, 43));

    auto* ok = Place(new QPushButton(tr("确定"), this), du, ids::IDOK, 129, 7, 50, 14);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(tr("取消"), this), du, ids::IDCANCEL, 129, 24, 50, 14);
    Place(new QLabel(tr("起始地址:"), this), du, 0, 3, 17, 35, 10);
    m_edit = Place(new CHexEdit(this), du, ids::IDC_START_ADDRESS, 41, 16, 78, 12);
    // Zero-padded to eight digits: 0x1000 is shown as 00001000.
    m_edit->setText(QString::asprintf("%08X", m_address));

    connect(ok, &QPushButton::clicked, this, &CAddressDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CAddressDlg::reject);
    setTabOrder(ok, cancel);
    // The tab order ends at the edit, but the focus starts there, so typing works at once.
    setTabOrder(cancel, m_edit);
    m_edit->setFocus();
}

void CAddressDlg::accept() {
    // Counted in characters as typed, not in bytes.
    const QString text = m_edit->text();
    if (text.size() > 8) {
        ShowExclamation(this, CoreText(MessageId::AddressRange));
        return;
    }
    m_address = ParseStartAddress(text.toStdString(), m_address).value_or(m_address);
    QDialog::accept();
}

}  // namespace tarvex
