// The window tests' shared rig: simulated programmers, a recorder that
// answers the message boxes, and the test class, whose cases are spread over
// test_app.cpp and test_app_mends.cpp.
#pragma once

#include <QAction>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "app/about_dlg.h"
#include "app/address_dlg.h"
#include "app/batch_dlg.h"
#include "app/device_watcher.h"
#include "app/dialog_units.h"
#include "app/firmware_dlg.h"
#include "app/job_runner.h"
#include "app/language.h"
#include "app/ledger_dlg.h"
#include "app/options_dlg.h"
#include "app/progress_readout.h"
#include "app/resource_ids.h"
#include "app/tarvex_app.h"
#include "app/tarvex_dlg.h"
#include "app/ui_services.h"
#include "device/open_programmers.h"
#include "firmware/firmware_update.h"
#include "hex_text.h"
#include "image/image_file.h"
#include "job/job_file.h"
#include "job/jobs.h"
#include "sim/sim_backend.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

// Lets a fault kind travel in a QVariant, which QTest's data columns and QFETCH need. The macro
// has to stay at global scope, outside `apptest`.
Q_DECLARE_METATYPE(tarvex::SimFaultKind)

namespace apptest {

// An upper bound of 20 s for waits that end as soon as their condition holds, so only a failing
// check takes that long.
inline constexpr int kJobWaitMs = 20000;

// Answers every box at once and keeps what it was asked.
class MessageRecorder : public MessageBoxService {
  public:
    struct Entry {
        QString text;
        QString caption;
        MessageIcon icon;
        MessageButtons buttons;
        bool defaultNo;
        // Not owned, and it may dangle once the box's owner is destroyed; compare names through
        // `ownerName` after that.
        QWidget* owner;
        QString ownerName;  // the owner may be gone when the test looks
    };

    // The entry is stored before the hook runs, so `onShow` already finds this box counted in
    // `entries`.
    bool Show(const MessageRequest& request) override {
        entries.push_back({request.text, request.caption, request.icon, request.buttons,
                           request.defaultNo, request.owner,
                           request.owner ? request.owner->objectName() : QString()});
        if (onShow) {
            onShow(entries.back());
        }
        // `answer` is read after the hook, so `onShow` can still decide this very box. It counts
        // for YesNo boxes only; other boxes return true.
        return request.buttons == MessageButtons::YesNo ? answer : true;
    }

    // Keeps the order the boxes came in, so comparing the whole list also catches a box too many.
    QStringList Texts() const {
        QStringList texts;
        for (const Entry& e : entries) {
            texts << e.text;
        }
        return texts;
    }

    QList<Entry> entries;
    bool answer = true;
    // Optional; an empty function is skipped. The entry it receives is a reference into `entries`,
    // good only until the list next changes.
    std::function<void(const Entry&)> onShow;
};

// Searches all descendants by the object name made from the id. Null when the name is missing or
// belongs to another type; jobLogOfWindow uses that to tell whether a dialog has the update
// button.
template <typename T>
T* Control(QWidget& parent, int id) {
    return parent.findChild<T*>(ids::ControlName(id));
}

inline QAction* Command(QWidget& window, int id) {
    return window.findChild<QAction*>(ids::CommandName(id));
}

// `address` holds only the low 16 bits; the upper half has to come from a type 0x04 record before
// it. `data` is converted by length, so zero bytes inside it survive.
inline QByteArray HexRecord(uint8_t type, uint16_t address, const QByteArray& data) {
    return QByteArray::fromStdString(
        HexRecordLine(type, address, data.toStdString(), -1, 0, "\r\n"));
}

// For base 0x08000000 the upper half is "800", padded to "0800" and sent as the bytes 08 00. The
// padding keeps the field two bytes wide: base 0x00010000 would otherwise give the single byte 01.
inline QByteArray HexFile(uint32_t base, const QByteArray& bytes) {
    QByteArray text = HexRecord(
        0x04, 0, QByteArray::fromHex(QByteArray::number(base >> 16, 16).rightJustified(4, '0')));
    // The upper address is written once, so the data must end within the 64 KB block of `base`;
    // past that the 16-bit offset wraps to 0. The last record may be short: 18 bytes make records
    // of 16 and 2.
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        text += HexRecord(0x00, uint16_t((base & 0xFFFF) + offset), bytes.mid(offset, 16));
    }
    return text + HexRecord(0x01, 0, {});
}

// S3 records from `base` and an S7 end record.
inline QByteArray SrecFile(uint32_t base, const QByteArray& bytes) {
    QByteArray text;
    const auto record = [&text](char type, uint32_t address, const QByteArray& data) {
        QByteArray body;
        // Counts what follows it: four address bytes, the data and the checksum. A full record of
        // 16 bytes gives 0x15, the end record 0x05.
        body.append(char(4 + data.size() + 1));
        for (int shift = 24; shift >= 0; shift -= 8) {
            // Highest byte first; the cast keeps the low 8 bits of each shift.
            body.append(char(address >> shift));
        }
        body += data;
        uint8_t sum = 0;
        for (char c : body) {
            sum = uint8_t(sum + uint8_t(c));
        }
        // Ones' complement of the low byte of the sum over count, address and data. The end record
        // for 0x08000000 sums to 05 + 08 = 0x0D, so it closes with F2.
        body.append(char(0xFF - sum));
        text += QByteArray("S") + type + body.toHex().toUpper() + "\r\n";
    };
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        record('3', base + uint32_t(offset), bytes.mid(offset, 16));
    }
    record('7', base, {});
    return text;
}

// Gives 01, 08, 0F and so on, modulo 256. As 7 is odd, each byte value comes once in 256 bytes, so
// a misplaced block shows unless it moved by a multiple of 256.
inline QByteArray Pattern(int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(char(i * 7 + 1));
    }
    return bytes;
}

// A stored job: a.hex, 1004 bytes at 0x08000000,
// written 2020-05-07 08:09:10, rolling code at its defaults.
inline std::vector<uint8_t> StoredRecord(uint8_t series) {
    // Numbers are stored low byte first: the address at offset 12 (00 00 00 08), the length at 16
    // (EC 03 00 00 = 1004), then the date and time one byte each from 20, the year as 0x14 = 20.
    // The series is at offset 2, where batchProgramming looks for it too.
    std::vector<uint8_t> bytes = {
        0xAA, 0x06, series, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x08, 0xEC, 0x03,   0x00, 0x00, 0x14, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x00, 0x00, 0x00, 0x40,
        0x00, 0x08, 0x00,   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03};
    return bytes;
}

// A window over a simulated machine, with or without a programmer plugged in.
struct Rig {
    // Declared before `window`, which works on it: members are destroyed in reverse order, so the
    // window goes first.
    SimDeviceBackend backend;
    // Null when the rig was made without a version.
    std::shared_ptr<SimProgrammer> programmer;
    std::unique_ptr<CTarvexDlg> window;

    QPushButton* Button(int id) { return Control<QPushButton>(*window, id); }
    QCheckBox* Check(int id) { return Control<QCheckBox>(*window, id); }
    QTableWidget* View() { return Control<QTableWidget>(*window, ids::IDC_JOB_VIEW); }
    QLineEdit* PathBox() { return Control<QLineEdit>(*window, ids::IDC_PATH); }

    // Takes the first row whose label matches exactly; every row needs an item in its first
    // column.
    QString Row(const QString& label) {
        QTableWidget* view = View();
        for (int i = 0; i < view->rowCount(); ++i) {
            if (view->item(i, 0)->text() == label) {
                return view->item(i, 1)->text();
            }
        }
        // A text no row would show, so a failed comparison names the missing label.
        return QStringLiteral("<no row %1>").arg(label);
    }
};

// `prepare` runs before the programmer is plugged in and the window built, so faults and stored
// jobs are there for the window's first read. It is not called without a version. That read may
// still run on return; wait for IsBusy() to clear before counting exchanges.
inline std::unique_ptr<Rig> MakeRig(std::optional<uint32_t> version,
                                    const std::function<void(SimProgrammer&)>& prepare = {}) {
    auto rig = std::make_unique<Rig>();
    // Another HID device first: the search must pass over it.
    rig->backend.Plug({"sim:mouse", 0x046D, 0xC077});
    if (version) {
        rig->programmer = std::make_shared<SimProgrammer>(*version);
        if (prepare) {
            prepare(*rig->programmer);
        }
        rig->backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, rig->programmer);
    }
    rig->window = std::make_unique<CTarvexDlg>(rig->backend);
    rig->window->show();
    return rig;
}

// The job log's lines as JSON objects.
inline QList<QJsonObject> LogLines(const QString& path) {
    QList<QJsonObject> lines;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) {
        return lines;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        // The newline ending the last entry leaves an empty piece after the split. A line that is
        // not JSON still counts, as an empty object.
        if (!line.isEmpty()) {
            lines << QJsonDocument::fromJson(line).object();
        }
    }
    return lines;
}

// The programmer's storage begins with `image`: the whole image went in.
inline bool HoldsWholeImage(const SimProgrammer& programmer, const QByteArray& image) {
    const std::vector<uint8_t> storage = programmer.Storage();
    // Reads as many storage bytes as the image has, so storage must not be shorter. The cast
    // matters where char is signed: 0xFF would compare as -1 against 255. An empty image matches
    // anything.
    return std::equal(image.begin(), image.end(), storage.begin(),
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// Picks a series as a user would where the list is free and shows none (a
// fresh programmer of the newer kind names none, and 编程... then refuses).
inline void ChooseSeries(CTarvexDlg& w, int index = 0) {
    auto* series = w.findChild<QComboBox*>(ids::ControlName(ids::IDC_SERIES));
    if (series->isEnabled() && series->currentIndex() < 0) {
        series->setCurrentIndex(index);
    }
}

// Writes straight into storage, without exchanges, so it does not shift the numbers that faults
// are counted by. The zero ends the name.
inline void SeedJob(SimProgrammer& programmer, uint8_t series) {
    programmer.WriteStorage(STORE_JOB_RECORD, StoredRecord(series));
    programmer.WriteStorage(STORE_JOB_NAME, {'a', '.', 'h', 'e', 'x', 0});
}

}  // namespace apptest

using namespace apptest;

// QtTest runs the private slots in declaration order and calls a `_data` slot first to fill the
// rows of the case it is named after. A new case must be declared here to run at all.
class TestApp : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    // Runs before each case and again before each data row; cleanup() follows each of them, also
    // after a failed check.
    void init();
    void cleanup();

    void startupControls_data();
    void startupControls();
    void startupListsAndOrder();
    void windowsFitTheScreen();
    void menus();
    void altKeysOpenMenus_data();
    void altKeysOpenMenus();
    void escapeKeepsWindowOpen();
    void firmwareItem_data();
    void firmwareItem();
    void connectRead_data();
    void connectRead();
    void connectReadFailure_data();
    void connectReadFailure();
    void removalAndArrival();
    void searchAtStart_data();
    void searchAtStart();
    void secondProgrammerWaitsForAnArrival();
    void hotPlugThroughDeviceEvents();
    void removalDuringJob_data();
    void removalDuringJob();

    void openFile_data();
    void openFile();
    void failedLoadKeepsLoadedImage_data();
    void failedLoadKeepsLoadedImage();
    void dropFiles_data();
    void dropFiles();
    void typedCharacters_data();
    void typedCharacters();
    void addressDialog_data();
    void addressDialog();

    void optionsDialogDefaults();
    void optionsDialogConfirm_data();
    void optionsDialogConfirm();
    void optionsCancelAfterRefusalStoresNothing();
    void optionsThroughMenu();

    void readProtectClearsLock();
    void lockChipQuestion_data();
    void lockChipQuestion();
    void countLimit();

    void download_data();
    void download();
    void downloadFailure_data();
    void downloadFailure();
    void downloadFailureInEnglish();
    void downloadRefusesOversizedImage_data();
    void downloadRefusesOversizedImage();
    void downloadWithoutProgrammer();
    void downloadElfNamedByContent();
    void progressText_data();
    void progressText();
    void downloadCancel();

    void firmwareUpdate_data();
    void firmwareUpdate();
    void firmwareDialogStaysOpenWhileUpdating();

    void stationMode();
    void runningJobRefusesInputs();
    void lastPositionShowsBeforeJobEnds();
    void closingWhileJobRuns();
    void closingAsksWhileDownloading_data();
    void closingAsksWhileDownloading();
    void closingWhileJobWaitsForMessage();
    void arrivalWaitsForRunningJob();

    void aboutDialog_data();
    void aboutDialog();
    void aboutThroughMenu();
    void manualDialog();

    void appOptions_data();
    void appOptions();
    // Each programmer counts its own exchanges: "write:2@1" fails the second on programmer 1
    // alone, "read:3" without an index fails the third on both.
    void appSimFaults();
    // The highest number in the schedule sets the count: sim:2 makes three programmers, and sim:1,
    // not named, is there throughout. The first listing must come before sim:0 leaves at 200 ms.
    void appSimPlug();
    void withoutDisplay_data();
    void withoutDisplay();
    void chooseLanguage_data();
    void chooseLanguage();
    void languageMenu();
    void noUntranslatedText_data();
    // In Chinese, known names, hexadecimal numbers and paths are removed and two Latin letters in
    // a row then fail; a new product word that stays Latin belongs in `kept`. The minimum of 100
    // texts stops an empty collection from passing.
    void noUntranslatedText();

    // The fault on sim:1 is set by exchange number: 5 when the dialog opens, 5 at the start, 2
    // erases, the record, then the name as the 14th. Any exchange added to those steps moves it.
    void batchProgramming();
    void batchRefusesEmptyImage();
    void batchSaysWhyAProgrammerWillNotOpen();
    void windowLeavesArrivalsToTheOpenBatch();
    // Two entries split into three pieces, the last one empty. The second half logs to a folder to
    // make the write fail after a good download.
    void jobLogOfWindow();

    // test_app_mends.cpp
    void pathBoxShowsWhatIsProgrammed();
    void optionsRefuseWhatCannotWork_data();
    void optionsRefuseWhatCannotWork();
    void loadFailureSaysWhy_data();
    void loadFailureSaysWhy();
    void coreTextsTranslated();
    void jobViewAfterBatch_data();
    void jobViewAfterBatch();
    void tabLeavesJobView();
    void menuMnemonics_data();
    void menuMnemonics();
    void hexFieldsTakeEditChords();
    void focusLeavesDownloadAfterSuccess();
    void downloadButtonBackAtJobEnd();
    void loadResetsProgress();
    void openDialogStartsInLastFolder();
    void settingsUnderOurName_data();
    void settingsUnderOurName();
    void jobViewShowsNineRows_data();
    void jobViewShowsNineRows();
    void optionLabelsClearOfFields();
    void batchRowsShowPercentAndTimeLeft();

    // Sessions: a cancel from each place, and what it leaves.
    void cancelFromButtonIsLogged();
    void batchStopStopsEveryProgrammer();
    void batchRedoesOnlyTheFailedRows();
    void closingDuringDownloadCancelsAndLogs();

    // Serial numbers and job files.
    void optionsShowAndCheckTheRange_data();
    void optionsShowAndCheckTheRange();
    void downloadRefusesRollingOverImageBytes();
    void downloadAsksBeforeRepeatingSerials();
    void ledgerDialogListsAndMarksRepeats();
    void ledgerDialogChoosesTheLedger();
    void ledgerDialogNamesTheStation();
    void ledgerDialogListsTheJobFilesLedger();
    void batchGivesDisjointRanges();
    void jobFileSavedOpenedAndUsed();
    // test_app_files.cpp
    void unsupportedTypeNamesEveryType_data();
    void unsupportedTypeNamesEveryType();
    void openDialogRemembersFilter();
    void droppedJobFileOpensTheJob();

    // test_app_job_options.cpp: 编程 sends what the window shows.
    void jobOptionsAreShownNotEdited_data();
    void jobOptionsAreShownNotEdited();
    void jobOverlapCheckedOnReservedRange_data();
    void jobOverlapCheckedOnReservedRange();
    void jobChangedSinceOpenedIsRefused();
    void countBeyondInt32Refused_data();
    void countBeyondInt32Refused();
    void olderKindWritesNoSerials_data();
    void olderKindWritesNoSerials();
    void batchOlderKindWritesNoSerials();

    // test_app_series.cpp
    void downloadAsksForSeries_data();
    void downloadAsksForSeries();
    void erasedProgrammerHoldsNoJob_data();
    void erasedProgrammerHoldsNoJob();
    void logHasNoFirmwareWordOfOlderKind_data();
    void logHasNoFirmwareWordOfOlderKind();
    void batchAndCliHandOutTheSameRanges();
    void windowBatchAndCliLogTheSameLine();

    // test_app_desk.cpp
    void loadedInfoShowsWhatDownloads_data();
    void loadedInfoShowsWhatDownloads();
    void loadedInfoFollowsTheJobsSerials();
    void recentFilesKeptAcrossStarts();
    void saveJobProposesImageName();
    void commandLineOpensWhatItNames();
    void keysOpenAndProgram();
    void mnemonicsOnEveryControl_data();
    void mnemonicsOnEveryControl();
    void aboutAndFirmwareSayTheirVersions();
    void jobViewSerialsWhole();
    void recordsFolderNamedAndOpened();

  private:
    QString WriteFile(const QString& name, const QByteArray& content);
    void LoadThroughOpen(Rig& rig, const QString& path);
    // Opens the batch window through its command and runs `drive` inside its
    // modal run, then closes it; true when `drive` ran through without a
    // failed check.
    bool DriveBatch(CTarvexDlg& w, const std::function<void(CBatchDlg*)>& drive);

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_state;
    // Shared by all cases, which expect `entries` to start empty; noUntranslatedText leaves
    // `answer` false, so both must be reset between cases.
    MessageRecorder m_messages;
};
