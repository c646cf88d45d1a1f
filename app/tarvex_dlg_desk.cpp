// The main window's aids for a production desk: what was loaded, shown before
// a download; 文件 → 最近打开; opening what the desktop or the command line
// hands over; the folder of the job log and the ledger.
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

#include "app/core_path.h"
#include "app/loaded_info.h"
#include "app/recent_files.h"
#include "app/serial_text.h"
#include "app/tarvex_dlg.h"
#include "app/ui_services.h"
#include "image/image_file.h"
#include "job/job_file.h"

namespace tarvex {

namespace {

// A menu item's text shows '&' as itself.
QString MenuText(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool IsJobFile(const QString& path) {
    return path.endsWith(QString::fromLatin1(JOB_FILE_EXTENSION), Qt::CaseInsensitive);
}

}  // namespace

void CTarvexDlg::ShowLoadedInfo() {
    // With a job file open the file group is the job's, titled with the
    // numbers its next download writes: it starts where the last one ended.
    QString title = tr("文件");
    if (JobHoldsSettings()) {
        title = tr("作业 %1 · %2")
                    .arg(QFileInfo(m_jobFilePath).fileName(),
                         NextSerialsText(m_rolling, CountLimitOf(CurrentPanel())));
    }
    // Whole in the tooltips where a line is too short for its text.
    constexpr int kTitleMargins = 24;
    m_fileGroup->setTitle(m_fileGroup->fontMetrics().elidedText(
        title, Qt::ElideMiddle, m_fileGroup->width() - kTitleMargins));
    m_fileGroup->setToolTip(JobHoldsSettings() ? title : QString());
    const QString text = m_imageLoaded ? LoadedImageText(m_loadedFacts) : QString();
    m_loadedInfo->setText(
        m_loadedInfo->fontMetrics().elidedText(text, Qt::ElideRight, m_loadedInfo->width()));
    m_loadedInfo->setToolTip(text);
}

void CTarvexDlg::UpdateDeskControls() {
    ShowLoadedInfo();
    // The key starts a download; it never cancels one.
    m_downloadAction->setEnabled(m_download->isEnabled() && !m_state.Downloading());
    m_recentMenu->setEnabled(!IsBusy() && !m_state.Closing());
}

bool CTarvexDlg::OpenPath(const QString& path) {
    if (IsBusy() || m_state.Closing()) {
        return false;
    }
    return IsJobFile(path) ? OpenJobFile(path) : OpenImageFile(path);
}

bool CTarvexDlg::OpenImageFile(const QString& path) {
    const QString name = QtPath(FileNameOfPath(CorePath(path)));
    const QString extension = QString::fromStdString(ExtensionOfName(name.toStdString())).toLower();
    if (!LoadFile(path, name, extension)) {
        return false;
    }
    // Another image than the job's: the job is closed.
    m_jobFilePath.clear();
    Remember(path);
    UpdateTitle();
    UpdateJobControls();
    return true;
}

void CTarvexDlg::Remember(const QString& path) {
    RecentFiles::Add(path);
    FillRecentMenu();
}

void CTarvexDlg::FillRecentMenu() {
    m_recentMenu->clear();
    const QStringList paths = RecentFiles::List();
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        // The name first, which tells the entries apart; the whole path beside it.
        const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        const QString shown =
            QStringLiteral("%1  (%2)")
                .arg(QFileInfo(path).fileName(),
                     m_recentMenu->fontMetrics().elidedText(folder, Qt::ElideMiddle, 320));
        // 1 to 8 by their digits.
        QAction* item =
            m_recentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(MenuText(shown)));
        item->setObjectName(QStringLiteral("recent%1").arg(i + 1));
        item->setData(path);
        item->setToolTip(path);
        connect(item, &QAction::triggered, this, [this, path] { OnRecentChosen(path); });
    }
    m_recentMenu->addSeparator();
    QAction* clear = m_recentMenu->addAction(tr("清除列表(&C)"), this, [this] {
        RecentFiles::Clear();
        FillRecentMenu();
    });
    clear->setObjectName(QStringLiteral("actionClearRecent"));
    clear->setEnabled(!paths.isEmpty());
}

void CTarvexDlg::OnRecentChosen(const QString& path) {
    if (IsBusy() || m_state.Closing()) {
        return;
    }
    if (!QFileInfo(path).isFile()) {
        RecentFiles::Remove(path);
        FillRecentMenu();
        ShowFailure(
            this,
            tr("文件已不存在,已从最近打开的列表中移除: %1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    OpenPath(path);
}

QString CTarvexDlg::RecordsFolder() const {
    const QString log = QtPath(m_jobLog.Path());
    // A server's ledger has no folder here.
    const std::string location = LedgerLocation();
    const QString ledger = IsServerLocation(location) ? QString() : QtPath(location);
    const QString file = !log.isEmpty() ? log : ledger;
    return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

void CTarvexDlg::UpdateRecordsItem() {
    if (m_recordsAction == nullptr) {
        return;
    }
    QStringList lines;
    const QString log = QtPath(m_jobLog.Path());
    lines << tr("作业记录: %1").arg(log.isEmpty() ? tr("不记录") : QDir::toNativeSeparators(log));
    if (const std::string ledger = LedgerLocation(); !ledger.empty()) {
        lines << tr("序列号账本: %1").arg(LedgerLocationText(ledger));
    }
    m_recordsAction->setToolTip(lines.join(QLatin1Char('\n')));
    m_recordsAction->setStatusTip(lines.join(QStringLiteral("; ")));
    m_recordsAction->setEnabled(!RecordsFolder().isEmpty());
}

void CTarvexDlg::OnOpenRecordsFolder() {
    const QString folder = RecordsFolder();
    if (folder.isEmpty()) {
        return;
    }
    // Before the first job it may not be there yet.
    if (!QDir().mkpath(folder) || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        ShowFailure(this, tr("无法打开文件夹: %1").arg(QDir::toNativeSeparators(folder)));
    }
}

}  // namespace tarvex
