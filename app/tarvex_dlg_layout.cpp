// The main window's layout: its menu and the controls at their places in
// dialog units, as the dialog resource has them.
#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>
#include <optional>
#include "app/about_dlg.h"
#include "app/address_dlg.h"
#include "app/batch_dlg.h"
#include "app/core_text.h"
#include "app/dialog_units.h"
#include "app/firmware_dlg.h"
#include "app/hex_edit.h"
#include "app/language.h"
#include "app/options_dlg.h"
#include "app/pictures.h"
#include "app/progress_readout.h"
#include "app/serial_text.h"
#include "app/tarvex_dlg.h"
#include "app/ui_services.h"
#include "image/image_file.h"
#include "job/jobs.h"
#include "job/sha256.h"

namespace tarvex {

namespace {

// The file group has a line under the path box for what was loaded; what
// lies below it moves down by as much.
constexpr int kInfo = 6;

}  // namespace

void CTarvexDlg::CreateMenu() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(ids::ControlName(ids::IDR_MENU));
    QMenu* file = CreateFileMenu();
    QMenu* tools = CreateToolsMenu();
    QMenu* job = CreateStationMenu();
    CreateHelpMenu();
    AddMenuLetterKeys({file, tools, job, m_helpMenu});
}

// 文件: open, recent files, job files and the records folder.
QMenu* CTarvexDlg::CreateFileMenu() {
    QMenu* file = m_menuBar->addMenu(tr("文件(F)"));
    file->setObjectName(QStringLiteral("menuFile"));
    m_openAction = file->addAction(tr("打开(&O)"), this, &CTarvexDlg::OnOpenFile);
    m_openAction->setObjectName(ids::CommandName(ids::ID_FILE_OPEN));
    m_openAction->setShortcut(QKeySequence::Open);
    m_recentMenu = file->addMenu(tr("最近打开(&R)"));
    m_recentMenu->setObjectName(QStringLiteral("menuRecent"));
    m_recentMenu->setToolTipsVisible(true);
    file->addSeparator();
    m_openJobAction = file->addAction(tr("打开作业(&J)..."), this, &CTarvexDlg::OnOpenJob);
    m_openJobAction->setObjectName(QStringLiteral("actionOpenJob"));
    m_saveJobAction = file->addAction(tr("保存作业(&S)..."), this, &CTarvexDlg::OnSaveJob);
    m_saveJobAction->setObjectName(QStringLiteral("actionSaveJob"));
    file->addSeparator();
    // Its tooltip names both files.
    file->setToolTipsVisible(true);
    m_recordsAction =
        file->addAction(tr("打开记录文件夹(&L)"), this, &CTarvexDlg::OnOpenRecordsFolder);
    m_recordsAction->setObjectName(QStringLiteral("actionRecordsFolder"));
    FillRecentMenu();
    UpdateRecordsItem();
    return file;
}

// 工具: download, options, batch, the ledger and the language.
QMenu* CTarvexDlg::CreateToolsMenu() {
    QMenu* tools = m_menuBar->addMenu(tr("工具(T)"));
    tools->setObjectName(QStringLiteral("menuTools"));
    // A key that only starts: while a download runs it does nothing.
    m_downloadAction = tools->addAction(tr("编程(&P)..."), this, [this] {
        if (!m_state.Downloading()) {
            OnDownload();
        }
    });
    m_downloadAction->setObjectName(QStringLiteral("actionDownload"));
    m_downloadAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_optionsAction = tools->addAction(tr("选项(&O)"), this, &CTarvexDlg::OnOptions);
    m_optionsAction->setObjectName(ids::CommandName(ids::ID_TOOLS_OPTIONS));
    m_batchAction = tools->addAction(tr("批量编程(&B)..."), this, &CTarvexDlg::OnBatch);
    m_batchAction->setObjectName(ids::CommandName(ids::ID_TOOLS_BATCH));
    QAction* ledger = tools->addAction(tr("序列号记录(&N)..."), this, &CTarvexDlg::OnLedger);
    ledger->setObjectName(QStringLiteral("actionLedger"));
    CreateLanguageMenu(tools);
    return tools;
}

// 工具 → 语言, checked at the language stored.
void CTarvexDlg::CreateLanguageMenu(QMenu* tools) {
    // Takes effect at the next start: every window is built in one language.
    QMenu* language = tools->addMenu(tr("语言(&L)"));
    language->setObjectName(QStringLiteral("menuLanguage"));
    m_languages = new QActionGroup(this);
    const QString stored = QSettings().value(QString::fromLatin1(LANGUAGE_SETTING)).toString();
    const std::pair<const char*, QString> choices[] = {
        {"", tr("跟随系统(&S)")},
        //: The language's own name, shown as is in every language.
        {"zh", tr("中文(&Z)")},
        //: The language's own name, shown as is in every language.
        {"en", tr("English(&E)")}};
    for (const auto& [code, text] : choices) {
        QAction* action = language->addAction(text);
        action->setObjectName(QStringLiteral("language_") +
                              (*code ? QString::fromLatin1(code) : QStringLiteral("system")));
        action->setData(QString::fromLatin1(code));
        action->setCheckable(true);
        action->setChecked(stored == QLatin1String(code));
        m_languages->addAction(action);
    }
    connect(m_languages, &QActionGroup::triggered, this, &CTarvexDlg::OnLanguageChosen);
}

// 帮助: manual, firmware and About.
void CTarvexDlg::CreateHelpMenu() {
    m_helpMenu = m_menuBar->addMenu(tr("帮助(H)"));
    m_helpMenu->setObjectName(QStringLiteral("menuHelp"));
    QAction* manual = m_helpMenu->addAction(tr("手册(&U)"), this, &CTarvexDlg::OnManual);
    manual->setObjectName(ids::CommandName(ids::ID_HELP_MANUAL));
    m_firmwareAction = m_helpMenu->addAction(tr("固件(&F)"), this, &CTarvexDlg::OnFirmware);
    m_firmwareAction->setObjectName(ids::CommandName(ids::ID_HELP_FIRMWARE));
    m_firmwareAction->setEnabled(false);
    // The system menu's About item has no place on this platform; this one serves.
    QAction* about = m_helpMenu->addAction(tr("关于(&A)"), this, &CTarvexDlg::OnAbout);
    about->setObjectName(ids::CommandName(ids::ID_HELP_ABOUT));
    connect(m_helpMenu, &QMenu::aboutToShow, this, &CTarvexDlg::OnHelpMenuShow);
}

// Alt and the letter in a menu's title open that menu.
void CTarvexDlg::AddMenuLetterKeys(std::initializer_list<QMenu*> menus) {
    // The titles show their letter in brackets, as "文件(F)", without a
    // mnemonic of their own; Alt and the letter open them all the same.
    static const QRegularExpression letter(QStringLiteral("\\(([A-Z])\\)$"));
    for (QMenu* menu : menus) {
        const QRegularExpressionMatch m = letter.match(menu->title());
        if (menu->title().contains(QLatin1Char('&')) || !m.hasMatch()) {
            continue;
        }
        auto* shortcut =
            new QShortcut(QKeySequence(Qt::ALT | Qt::Key(m.captured(1).at(0).unicode())), this);
        connect(shortcut, &QShortcut::activated, this, [this, menu] {
            m_menuBar->setActiveAction(menu->menuAction());
            // As with a menu opened from the keyboard: the first item is lit.
            for (QAction* item : menu->actions()) {
                if (item->isEnabled() && !item->isSeparator()) {
                    menu->setActiveAction(item);
                    break;
                }
            }
        });
    }
}

void CTarvexDlg::CreateControls() {
    const DialogUnits du(font());
    const int menuHeight = m_menuBar->sizeHint().height();
    auto* client = new QWidget(this);
    client->setGeometry(QRect(QPoint(0, menuHeight), du.Size(252, 316 + kInfo)));
    m_menuBar->setGeometry(0, 0, client->width(), menuHeight);
    setFixedSize(client->width(), menuHeight + client->height());

    PlaceControls(client, du);
    SetUpControls(client);
    SetUpJobView(client);
    SetTabOrderAndSignals();
}

// Every control at its place in dialog units, as the resource has it.
void CTarvexDlg::PlaceControls(QWidget* client, const DialogUnits& du) {
    // Frames first, so that the controls they frame lie above them.
    Place(new QGroupBox(tr("设备"), client), du, 0, 7, 7, 238, 55);
    Place(new QGroupBox(tr("设置"), client), du, 0, 7, 65, 238, 44);
    m_fileGroup = Place(new QGroupBox(tr("文件"), client), du, 0, 7, 112, 238, 37 + kInfo);
    Place(new QGroupBox(tr("下载"), client), du, 0, 7, 152 + kInfo, 238, 47);

    m_open = Place(new QPushButton(tr("打开(&O)..."), client), du, ids::IDC_OPEN, 192, 125, 50, 16);
    // The labels leave room for their keys' letters: the lists start further in.
    auto* deviceLabel = Place(new QLabel(tr("设备(&D):"), client), du, 0, 14, 23, 31, 8);
    m_device = Place(new QComboBox(client), du, ids::IDC_DEVICE, 45, 20, 87, 14);
    auto* seriesLabel = Place(new QLabel(tr("系列(&M):"), client), du, 0, 14, 43, 31, 8);
    m_series = Place(new QComboBox(client), du, ids::IDC_SERIES, 45, 41, 192, 14);
    deviceLabel->setBuddy(m_device);
    seriesLabel->setBuddy(m_series);
    m_path = Place(new QLineEdit(client), du, ids::IDC_PATH, 13, 127, 177, 13);
    m_loadedInfo = Place(new QLabel(client), du, 0, 13, 141, 229, 11);
    m_loadedInfo->setObjectName(QStringLiteral("loadedInfo"));
    m_progress = Place(new QProgressBar(client), du, ids::IDC_PROGRESS, 17, 164 + kInfo, 219, 10);
    // Percent and time left, under the bar's end on the button row.
    m_progressText = Place(new QLabel(client), du, 0, 140, 180 + kInfo, 96, 12);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_readout = std::make_unique<ProgressReadout>(m_progressText);
    m_download = Place(new QPushButton(tr("编程(&P)..."), client), du, ids::IDC_DOWNLOAD, 17,
                       178 + kInfo, 50, 16);
    m_erase = Place(new QPushButton(tr("擦除(&E)..."), client), du, ids::IDC_ERASE, 83, 178 + kInfo,
                    50, 16);
    m_jobView =
        Place(new QTableWidget(0, 2, client), du, ids::IDC_JOB_VIEW, 7, 206 + kInfo, 238, 103);
    m_readProtect =
        Place(new QCheckBox(tr("读保护(&R)"), client), du, ids::IDC_READ_PROTECT, 16, 79, 40, 10);
    m_verify = Place(new QCheckBox(tr("校验(&V)"), client), du, ids::IDC_VERIFY, 16, 94, 40, 10);
    m_restart =
        Place(new QCheckBox(tr("重启运行(&S)"), client), du, ids::IDC_RESTART, 63, 79, 48, 10);
    m_fullErase = Place(new QRadioButton(tr("擦除全片(&A)"), client), du, ids::IDC_FULL_ERASE, 113,
                        79, 48, 10);
    m_sectorErase = Place(new QRadioButton(tr("擦除扇区(&U)"), client), du, ids::IDC_SECTOR_ERASE,
                          113, 94, 48, 10);
    m_count = Place(new CNumberEdit(client), du, ids::IDC_COUNT, 167, 92, 56, 13);
    m_countLimit =
        Place(new QCheckBox(tr("编程次数(&L)"), client), du, ids::IDC_COUNT_LIMIT, 167, 79, 48, 10);
    m_lockChip =
        Place(new QCheckBox(tr("锁死芯片(&K)"), client), du, ids::IDC_LOCK_CHIP, 63, 94, 48, 10);
}

// The controls' texts, keys, lists and states at the window's start.
void CTarvexDlg::SetUpControls(QWidget* client) {
    // Enter opens a file; it never starts a download, which only a click,
    // Space on the button or its key do.
    m_open->setAutoDefault(true);
    m_open->setDefault(true);
    for (QPushButton* button : {m_download, m_erase}) {
        button->setAutoDefault(false);
    }
    m_open->setToolTip(
        tr("打开映像文件 (%1)").arg(m_openAction->shortcut().toString(QKeySequence::NativeText)));
    m_download->setToolTip(
        tr("编程 (%1)").arg(m_downloadAction->shortcut().toString(QKeySequence::NativeText)));
    m_erase->hide();
    m_device->setMaxVisibleItems(8);
    for (const char* series : SERIES_NAMES) {
        m_series->addItem(QString::fromLatin1(series));
    }
    m_series->setCurrentIndex(0);
    // The path box shows the file that a download takes; only opening or
    // dropping a file changes it. Dropped files belong to the window.
    m_path->setReadOnly(true);
    m_path->setAcceptDrops(false);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    // Job options panel at its defaults: verify and sector erase.
    auto* eraseMode = new QButtonGroup(client);
    eraseMode->addButton(m_fullErase);
    eraseMode->addButton(m_sectorErase);
    m_verify->setChecked(true);
    m_sectorErase->setChecked(true);
    m_count->setText(QStringLiteral("0"));
    m_count->setEnabled(false);
    m_lockChip->hide();
}

// The job view's columns, rows and keys; it and the window grow to show a job whole.
void CTarvexDlg::SetUpJobView(QWidget* client) {
    m_jobView->setHorizontalHeaderLabels({tr("项目"), tr("信息")});
    m_jobView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The second column takes what the first leaves of the view's width.
    m_jobView->horizontalHeader()->setStretchLastSection(true);
    m_jobView->setColumnWidth(0, 60);
    m_jobView->verticalHeader()->hide();
    // Rows as tight as the list view's: the em and a little air.
    m_jobView->verticalHeader()->setMinimumSectionSize(1);
    m_jobView->verticalHeader()->setDefaultSectionSize(QFontInfo(m_jobView->font()).pixelSize() +
                                                       6);
    m_jobView->setShowGrid(true);
    m_jobView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_jobView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_jobView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_jobView->setWordWrap(false);
    // Tab leaves the view instead of walking its cells.
    m_jobView->setTabKeyNavigation(false);
    // A job's nine rows show whole, without scrolling: the view, and the
    // window below it, grow by what the resource's height lacks.
    const int rowsHeight = m_jobView->horizontalHeader()->sizeHint().height() +
                           9 * m_jobView->verticalHeader()->defaultSectionSize() +
                           2 * m_jobView->frameWidth();
    if (const int grow = rowsHeight - m_jobView->height(); grow > 0) {
        m_jobView->resize(m_jobView->width(), rowsHeight);
        client->resize(client->width(), client->height() + grow);
        setFixedSize(width(), height() + grow);
    }
}

// The order Tab goes in, the first focus, and the controls' signals.
void CTarvexDlg::SetTabOrderAndSignals() {
    // Down the window, group by group, each group's columns from the left;
    // the erase mode is one stop, its arrow keys choose.
    const QList<QWidget*> tabOrder = {m_device,     m_series,   m_readProtect, m_verify,
                                      m_restart,    m_lockChip, m_fullErase,   m_sectorErase,
                                      m_countLimit, m_count,    m_path,        m_open,
                                      m_download,   m_erase,    m_jobView};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
    }
    m_open->setFocus();

    connect(m_open, &QPushButton::clicked, this, &CTarvexDlg::OnOpenFile);
    connect(m_download, &QPushButton::clicked, this, &CTarvexDlg::OnDownloadButton);
    connect(m_readProtect, &QCheckBox::clicked, this, &CTarvexDlg::OnReadProtect);
    connect(m_lockChip, &QCheckBox::clicked, this, &CTarvexDlg::OnLockChip);
    connect(m_countLimit, &QCheckBox::clicked, this, &CTarvexDlg::OnCountLimit);
}

}  // namespace tarvex
