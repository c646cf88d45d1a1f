#include "app/options_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/core_text.h"
#include "app/dialog_units.h"
#include "app/hex_edit.h"
#include "app/serial_text.h"
#include "app/ui_services.h"
#include "image/image_file.h"

namespace tarvex {

namespace {

constexpr int kLabelGap = 3;

// Moves the left edge further left when the text needs it, but not past leftLimit. With the field
// at x = 100, a text 40 pixels wide and a label starting at 70, right is 97 and the label starts
// at 57. QRect's right edge is inclusive, so setting it to 96 gives exactly 40 pixels.
void FitLabel(QLabel* label, const QWidget* field, int leftLimit) {
    const int text = label->fontMetrics().horizontalAdvance(label->text());
    QRect g = label->geometry();
    const int right = field->geometry().left() - kLabelGap;
    g.setLeft(std::max(leftLimit, std::min(g.left(), right - text)));
    g.setRight(right - 1);
    label->setGeometry(g);
}

// A digits-only box's number; empty is 0, more digits than any field holds
// is out of range (nullopt).
std::optional<uint64_t> ParseCount(const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    // Twelve digits stay far below the 64-bit limit, so the conversion cannot overflow; the
    // callers then compare the number with their own, smaller limits.
    if (text.size() > 12) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? std::optional<uint64_t>(value) : std::nullopt;
}

}  // namespace

COptionsDlg::COptionsDlg(RollingCodeSettings& rolling, QWidget* parent,
                         std::optional<int32_t> countLimit)
    : QDialog(parent), m_rolling(rolling), m_countLimit(countLimit) {
    setObjectName(ids::ControlName(ids::IDD_OPTIONS));
    setWindowTitle(tr("选项"));
    setFont(DialogFont(8));
    const DialogUnits du(font());
    setFixedSize(du.Size(236, 107));

    Place(new QGroupBox(tr("滚码编程"), this), du, 0, 7, 7, 222, 73);
    m_enable = Place(new QCheckBox(tr("使能"), this), du, ids::IDC_ROLLING_ENABLE, 15, 19, 53, 10);
    auto* addressLabel = Place(new QLabel(tr("地址:0x"), this), du, 0, 15, 34, 29, 11);
    m_addressEdit = Place(new CHexEdit(this), du, ids::IDC_ROLLING_ADDRESS, 42, 32, 41, 13);
    auto* initialLabel = Place(new QLabel(tr("初值:"), this), du, 0, 87, 34, 20, 9);
    m_initial = Place(new CNumberEdit(this), du, ids::IDC_ROLLING_INITIAL, 106, 32, 49, 13);
    auto* stepLabel = Place(new QLabel(tr("步进:"), this), du, 0, 157, 34, 21, 9);
    m_step = Place(new CNumberEdit(this), du, ids::IDC_ROLLING_STEP, 177, 32, 49, 13);
    auto* widthLabel = Place(new QLabel(tr("宽度:"), this), du, 0, 15, 50, 20, 11);
    m_width = Place(new QComboBox(this), du, ids::IDC_ROLLING_WIDTH, 42, 48, 41, 14);
    auto* orderLabel = Place(new QLabel(tr("类型:"), this), du, 0, 87, 50, 20, 11);
    m_order = Place(new QComboBox(this), du, ids::IDC_ROLLING_ORDER, 106, 48, 49, 14);
    m_range = Place(new QLabel(this), du, 0, 15, 65, 210, 9);
    m_range->setObjectName(QStringLiteral("serialRange"));
    auto* ok = Place(new QPushButton(tr("确定"), this), du, ids::IDOK, 58, 86, 50, 14);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(tr("取消"), this), du, ids::IDCANCEL, 125, 86, 50, 14);

    // The resource's labels reach into their fields; the English ones are
    // longer still. Each ends just before its field, taking the room its text
    // needs from the space to its left.
    const int frameInside = du.X(10);
    FitLabel(addressLabel, m_addressEdit, frameInside);
    FitLabel(initialLabel, m_initial, m_addressEdit->geometry().right() + kLabelGap);
    FitLabel(stepLabel, m_step, m_initial->geometry().right() + kLabelGap);
    FitLabel(widthLabel, m_width, frameInside);
    FitLabel(orderLabel, m_order, m_width->geometry().right() + kLabelGap);

    m_width->addItems({tr("1 字节"), tr("2 字节"), tr("3 字节"), tr("4 字节")});
    m_order->addItems({tr("小端模式"), tr("大端模式")});
    m_addressEdit->setText(QString::asprintf("%08x", unsigned(m_rolling.address)));
    m_initial->setText(QString::number(m_rolling.initialValue));
    m_step->setText(QString::number(m_rolling.step));
    // The low two bits of format hold the width less one, and bit 2 the byte order. A format of 6
    // selects index 2, three bytes, and index 1, big-endian; ShowRange and accept build it back as
    // 1 * 4 + 2.
    m_width->setCurrentIndex(m_rolling.format & 3);
    m_order->setCurrentIndex((m_rolling.format >> 2) & 1);
    m_enable->setChecked((m_rolling.flags & ROLLING_ENABLED) != 0);
    // Called by hand because setChecked does not emit clicked: it gives the fields their enabled
    // state and the range line its first text.
    OnEnableRolling();

    connect(m_enable, &QCheckBox::clicked, this, &COptionsDlg::OnEnableRolling);
    for (QLineEdit* edit : {static_cast<QLineEdit*>(m_initial), static_cast<QLineEdit*>(m_step)}) {
        connect(edit, &QLineEdit::textChanged, this, &COptionsDlg::ShowRange);
    }
    connect(m_width, &QComboBox::currentIndexChanged, this, &COptionsDlg::ShowRange);
    connect(ok, &QPushButton::clicked, this, &COptionsDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &COptionsDlg::reject);
    setTabOrder(m_enable, m_addressEdit);
    setTabOrder(m_addressEdit, m_initial);
    setTabOrder(m_initial, m_step);
    setTabOrder(m_step, m_width);
    setTabOrder(m_width, m_order);
    setTabOrder(m_order, ok);
    setTabOrder(ok, cancel);
    m_enable->setFocus();
}

void COptionsDlg::ShowJobFile(const QString& name) {
    m_readOnly = true;
    setWindowTitle(tr("选项 - %1 (只读)").arg(name));
    m_enable->setEnabled(false);
    OnEnableRolling();
}

void COptionsDlg::SetWritesSerials(bool writes) {
    m_writesSerials = writes;
    ShowRange();
}

void COptionsDlg::OnEnableRolling() {
    const bool on = m_enable->isChecked() && !m_readOnly;
    for (QWidget* control : {static_cast<QWidget*>(m_addressEdit), static_cast<QWidget*>(m_initial),
                             static_cast<QWidget*>(m_step), static_cast<QWidget*>(m_width),
                             static_cast<QWidget*>(m_order)}) {
        control->setEnabled(on);
    }
    ShowRange();
}

void COptionsDlg::ShowRange() {
    if (!m_enable->isChecked()) {
        m_range->setText(tr("序列号: 不使用滚码"));
        return;
    }
    if (!m_writesSerials) {
        m_range->setText(tr("序列号: %1").arg(NoSerialsWrittenText()));
        return;
    }
    const std::optional<uint64_t> initial = ParseCount(m_initial->text());
    const std::optional<uint64_t> step = ParseCount(m_step->text());
    if (!initial || !step || *initial > uint64_t(INT32_MAX) || *step > uint64_t(INT32_MAX)) {
        m_range->clear();
        return;
    }
    RollingCodeSettings rolling = m_rolling;
    rolling.flags = ROLLING_ENABLED;
    rolling.initialValue = int32_t(*initial);
    rolling.step = int32_t(*step);
    rolling.format = uint8_t(m_order->currentIndex() * 4 + m_width->currentIndex());
    std::optional<int64_t> count;
    if (m_countLimit) {
        count = *m_countLimit;
    }
    m_range->setText(tr("序列号: %1").arg(SerialRangeDisplay(SerialRangeOf(rolling, count))));
}

void COptionsDlg::accept() {
    if (m_readOnly) {
        QDialog::accept();
        return;
    }
    // Counted in characters as typed, not in bytes.
    const QString text = m_addressEdit->text();
    if (text.size() > 8) {
        ShowExclamation(this, tr(MSG_ROLLING_ADDRESS_RANGE));
        return;
    }
    const uint32_t address = ParseStartAddress(text.toStdString(), 0).value_or(0);
    if ((address & 3) != 0) {
        ShowExclamation(this, tr(MSG_ROLLING_ALIGNMENT));
        return;
    }
    // Refused, never cut: the programmer would write another number than the
    // one typed. The initial value must fit the chosen width as well.
    const int widthBytes = m_width->currentIndex() + 1;
    const uint64_t widthMax = (uint64_t(1) << (8 * widthBytes)) - 1;
    const uint64_t initialMax = std::min<uint64_t>(widthMax, uint64_t(INT32_MAX));
    const std::optional<uint64_t> initial = ParseCount(m_initial->text());
    if (!initial || *initial > initialMax) {
        ShowExclamation(this, tr(MSG_ROLLING_INITIAL_RANGE).arg(initialMax).arg(widthBytes));
        m_initial->setFocus();
        return;
    }
    const std::optional<uint64_t> step = ParseCount(m_step->text());
    if (!step || *step > uint64_t(INT32_MAX)) {
        ShowExclamation(this, tr(MSG_ROLLING_STEP_RANGE).arg(INT32_MAX));
        m_step->setFocus();
        return;
    }
    if (m_enable->isChecked() && *step == 0 &&
        !AskYesNo(this, tr(MSG_ROLLING_STEP_ZERO), CoreText(MessageId::CaptionQuestion), true)) {
        m_step->setFocus();
        return;
    }
    RollingCodeSettings rolling = m_rolling;
    rolling.flags = m_enable->isChecked() ? ROLLING_ENABLED : 0;
    rolling.address = address;
    rolling.initialValue = int32_t(*initial);
    rolling.step = int32_t(*step);
    rolling.format = uint8_t(m_order->currentIndex() * 4 + m_width->currentIndex());
    // Every number the count limit lets through must fit the width.
    const SerialPlanResult plan = PlanSerials(rolling, m_countLimit, 1);
    if (!plan.Ok()) {
        ShowExclamation(this,
                        SerialRefusalText(plan.refusal, plan.message, rolling, m_countLimit, 1));
        m_initial->setFocus();
        return;
    }
    m_rolling = rolling;
    QDialog::accept();
}

}  // namespace tarvex
