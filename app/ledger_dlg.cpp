#include "app/ledger_dlg.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>

#include "app/core_path.h"
#include "app/serial_text.h"
#include "app/ui_services.h"
#include "download/run_ledger.h"
#include "ledger/station_name.h"
#include "platform/host_name.h"
#include "platform/text_forms.h"

namespace tarvex {

namespace {

QString OutcomeText(const LedgerRange& r) {
    QString text;
    switch (r.outcome) {
        case RangeOutcome::Reserved:
            text = CLedgerDlg::tr("已预留");
            break;
        case RangeOutcome::Prepared:
            text = CLedgerDlg::tr("已编程");
            break;
        case RangeOutcome::Failed:
            text = CLedgerDlg::tr("失败");
            break;
        case RangeOutcome::Cancelled:
            text = CLedgerDlg::tr("已取消");
            break;
    }
    if (r.imported) {
        text += CLedgerDlg::tr(" (来自作业记录)");
    }
    return text;
}

QString OverlapText(const ListedRange& listed, bool& repeats, bool& allowedOnly) {
    QStringList parts;
    repeats = false;
    allowedOnly = true;
    for (const auto* list : {&listed.earlier, &listed.later}) {
        for (const ListedRange::Overlap& o : *list) {
            repeats = true;
            allowedOnly = allowedOnly && o.allowed;
            QString part =
                o.otherOrder
                    ? CLedgerDlg::tr("与 #%1 字节顺序不同").arg(o.id)
                    : CLedgerDlg::tr("与 #%1 重复, 从 %2 起").arg(o.id).arg(o.value.value_or(0));
            if (o.allowed) {
                part += CLedgerDlg::tr(" (允许)");
            }
            parts << part;
        }
    }
    return parts.join(QStringLiteral("; "));
}

}  // namespace

CLedgerDlg::CLedgerDlg(const std::string& ledger, bool simulated, QWidget* parent,
                       const std::string& password, const std::string& station)
    : QDialog(parent),
      m_ledger(ledger),
      m_password(password),
      m_station(station),
      m_simulated(simulated) {
    setObjectName(QStringLiteral("ledgerDialog"));
    setWindowTitle(tr("序列号记录"));
    m_where = new QLabel(this);
    m_where->setObjectName(QStringLiteral("ledgerWhere"));
    m_where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ShowWhere();
    m_job = new QComboBox(this);
    m_job->setObjectName(QStringLiteral("ledgerJob"));
    m_job->addItem(tr("全部作业"), QString());
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("ledgerAddress"));
    m_address->setPlaceholderText(tr("全部地址 (例如 08004000)"));
    // Which ledger: a file, or a server's location (its password apart, in
    // memory only).
    m_location = new QLineEdit(this);
    m_location->setObjectName(QStringLiteral("ledgerLocation"));
    m_location->setText(QtPath(RedactedLocation(m_ledger)));
    m_location->setPlaceholderText(tr("默认账本 (或 postgresql://用户@主机/数据库)"));
    m_secret = new QLineEdit(this);
    m_secret->setObjectName(QStringLiteral("ledgerPassword"));
    m_secret->setEchoMode(QLineEdit::Password);
    m_secret->setText(QString::fromStdString(m_password));
    m_secret->setPlaceholderText(tr("服务器账本的密码 (只保留在内存中)"));
    // The name this window's runs are recorded under; empty: the computer's.
    m_stationName = new QLineEdit(this);
    m_stationName->setObjectName(QStringLiteral("ledgerStation"));
    m_stationName->setText(QString::fromStdString(m_station));
    m_stationName->setPlaceholderText(QString::fromStdString(HostName()));
    auto* use = new QPushButton(tr("使用(&U)"), this);
    use->setObjectName(QStringLiteral("ledgerUse"));
    use->setAutoDefault(false);
    auto* where = new QHBoxLayout;
    where->addWidget(m_location, 1);
    where->addWidget(m_secret);
    where->addWidget(use);
    auto* filters = new QFormLayout;
    filters->addRow(tr("账本(&L):"), where);
    filters->addRow(tr("工作站名称(&S):"), m_stationName);
    filters->addRow(tr("作业(&J):"), m_job);
    filters->addRow(tr("滚码地址(&A):"), m_address);
    m_list = new QTableWidget(0, COL_COUNT, this);
    m_list->setObjectName(QStringLiteral("ledgerList"));
    m_list->setHorizontalHeaderLabels({tr("时间"), tr("滚码地址"), tr("序列号"), tr("工位"),
                                       tr("编程器"), tr("文件"), tr("作业"), tr("结果"),
                                       tr("重复")});
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->verticalHeader()->setVisible(false);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("ledgerNote"));
    auto* reload = new QPushButton(tr("刷新(&R)"), this);
    reload->setAutoDefault(false);
    auto* close = new QPushButton(tr("关闭(&C)"), this);
    close->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_note, 1);
    buttons->addWidget(reload);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_where);
    layout->addLayout(filters);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(900, 420);

    connect(reload, &QPushButton::clicked, this, &CLedgerDlg::Reload);
    connect(use, &QPushButton::clicked, this, &CLedgerDlg::Use);
    connect(close, &QPushButton::clicked, this, &CLedgerDlg::reject);
    connect(m_job, &QComboBox::currentIndexChanged, this, &CLedgerDlg::Reload);
    connect(m_address, &QLineEdit::editingFinished, this, &CLedgerDlg::Reload);
    Reload();
}

std::string CLedgerDlg::ChosenLedger() const {
    return m_ledger;
}

std::string CLedgerDlg::ChosenPassword() const {
    return m_password;
}

void CLedgerDlg::Use() {
    const std::string station = m_stationName->text().toStdString();
    if (!station.empty() && CheckStationName(station) != StationNameFault::None) {
        ShowExclamation(
            this,
            tr("工作站名称应为 1 到 %1 个字符, 不含控制字符, 不能只有空格").arg(STATION_NAME_MAX));
        m_stationName->setFocus();
        return;
    }
    m_station = station;
    m_ledger = CorePath(m_location->text().trimmed());
    m_password = m_secret->text().toStdString();
    // A password typed into the location goes to the password field, never further.
    if (LocationHasPassword(m_ledger)) {
        m_ledger = RedactedLocation(m_ledger);
        m_location->setText(QtPath(m_ledger));
    }
    m_chosen = true;
    ShowWhere();
    Reload();
}

void CLedgerDlg::ShowJobLedger(const std::string& jobLedger, const QString& jobName) {
    m_jobLedger = jobLedger;
    m_jobName = jobName;
    ShowWhere();
    Reload();
}

void CLedgerDlg::ShowWhere() {
    const QString where = LedgerLocationText(RunLedgerLocation(Listed(), m_simulated));
    m_where->setText(
        m_jobLedger.empty()
            ? tr("序列号账本: %1").arg(where)
            : tr("序列号账本 (作业 %2 指定, 其编程记录在此): %1").arg(where, m_jobName));
}

bool CLedgerDlg::AddRow(const ListedRange& listed) {
    const LedgerRange& r = listed.range;
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    bool repeats = false;
    bool allowedOnly = true;
    const QString overlap = OverlapText(listed, repeats, allowedOnly);
    const QString slot =
        QString::fromStdString(Hex32Upper(r.range.address)) + tr(" (%1 字节)").arg(r.range.width);
    const QString cells[COL_COUNT] = {QString::fromStdString(r.time),
                                      slot,
                                      SerialRangeDisplay(r.range),
                                      QString::fromStdString(r.station),
                                      QString::fromStdString(r.programmer),
                                      QtPath(r.file),
                                      QtPath(r.jobFile),
                                      OutcomeText(r),
                                      overlap};
    for (int c = 0; c < COL_COUNT; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setToolTip(cells[c]);
        if (repeats) {
            item->setBackground(
                QBrush(allowedOnly ? QColor(255, 230, 180) : QColor(255, 190, 190)));
        }
        m_list->setItem(row, c, item);
    }
    return repeats;
}

void CLedgerDlg::Reload() {
    m_list->setRowCount(0);
    LedgerOpenOptions options;
    options.password = m_password;
    RunLedgerOpen opened = OpenRunLedger(Listed(), m_simulated, false, options);
    if (!opened.opened.ledger) {
        m_note->setText(opened.opened.status.error == LedgerError::Missing
                            ? tr("还没有发出任何序列号")
                            : tr("序列号账本无法读取: %1")
                                  .arg(QString::fromStdString(opened.opened.status.message)));
        return;
    }
    ListFilter filter;
    filter.jobId = m_job->currentData().toString().toStdString();
    QString address = m_address->text().trimmed();
    if (address.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        address = address.mid(2);
    }
    if (!address.isEmpty()) {
        bool ok = false;
        const uint32_t value = address.toUInt(&ok, 16);
        if (!ok) {
            m_note->setText(tr("滚码地址应为十六进制数"));
            return;
        }
        filter.address = value;
    }
    std::map<std::string, QString> jobs;  // id -> its file, as seen
    int shown = 0;
    int repeated = 0;
    bool more = false;
    const LedgerStatus status = opened.opened.ledger->List(filter, [&](const ListedRange& listed) {
        const LedgerRange& r = listed.range;
        if (!r.jobId.empty()) {
            jobs.emplace(r.jobId, QtPath(r.jobFile));
        }
        if (shown == kShownMax) {
            more = true;
            return true;  // still seeing the jobs for the filter
        }
        repeated += AddRow(listed) ? 1 : 0;
        ++shown;
        return true;
    });
    if (!status.Ok()) {
        m_note->setText(tr("序列号账本无法读取: %1").arg(QString::fromStdString(status.message)));
        return;
    }
    // The jobs seen, for the filter; the one chosen stays chosen.
    const QString chosen = m_job->currentData().toString();
    m_job->blockSignals(true);
    for (const auto& [id, file] : jobs) {
        const QString key = QString::fromStdString(id);
        if (m_job->findData(key) < 0) {
            m_job->addItem(
                file.isEmpty() ? key : file + QStringLiteral(" (") + key.left(8) + QLatin1Char(')'),
                key);
        }
    }
    m_job->setCurrentIndex(std::max(0, m_job->findData(chosen)));
    m_job->blockSignals(false);
    m_list->resizeColumnsToContents();
    QString note = tr("%1 个范围, %2 个重复").arg(shown).arg(repeated);
    if (more) {
        note += tr(" (只列出最新的 %1 个)").arg(kShownMax);
    }
    // Outcomes of earlier jobs this station owed the ledger, recorded on opening it.
    if (opened.late.written > 0) {
        note += tr("; 补记了 %1 个早先作业的结果").arg(opened.late.written);
    }
    if (opened.late.owed > 0) {
        note += tr("; %1 个结果仍待补记").arg(opened.late.owed);
    }
    m_note->setText(note);
}

}  // namespace tarvex
