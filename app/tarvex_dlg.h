#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "app/job_runner.h"
#include "app/loaded_info.h"
#include "app/window_services.h"
#include "app/window_state.h"
#include "device/device_backend.h"
#include "image/image_buffer.h"
#include "job/download_plan.h"
#include "job/job_file.h"
#include "job/job_log.h"
#include "job/job_record.h"
#include "job/jobs.h"
#include "job/programmer_session.h"
#include "job/serial_plan.h"
#include "link/link.h"

class QAction;
class QActionGroup;
class QLabel;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace tarvex {

class CNumberEdit;
class DialogUnits;
class CStationView;
class ProgressReadout;

// Every image type the tool reads comes first, so that the dialog starts
// with all of them.
inline constexpr const char* OPEN_FILE_FILTER = QT_TRANSLATE_NOOP(
    "tarvex::CTarvexDlg",
    "映像文件(*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 *.s37 *.mot)|"
    "*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 *.s37 *.mot|所有文件(*.*)|*.*|"
    "hex文件(*.hex)|*.hex|bin文件(*.bin)|*.bin|elf文件(*.elf *.axf *.out)|*.elf *.axf *.out|"
    "srec文件(*.srec *.s19 *.s28 *.s37 *.mot)|*.srec *.s19 *.s28 *.s37 *.mot|");
// The folder of the file last loaded, where the open dialog starts.
inline constexpr const char* OPEN_FOLDER_SETTING = "ui/openFolder";
// The open dialog's filter last used, by its patterns, which do not change
// with the language.
inline constexpr const char* OPEN_FILTER_SETTING = "ui/openFilter";
// The ledger chosen in 工具 → 序列号记录 (never with a password); empty: the default.
inline constexpr const char* LEDGER_SETTING = "ledger/location";
// The station's name chosen there, which every run records; empty: the computer's.
inline constexpr const char* STATION_SETTING = "ledger/station";
inline constexpr const char* MSG_LOCK_CHIP =
    QT_TRANSLATE_NOOP("tarvex::CTarvexDlg", "锁死芯片后,将不能恢复!");
// %1 the largest count the record's field holds.
inline constexpr const char* MSG_COUNT_RANGE =
    QT_TRANSLATE_NOOP("tarvex::CTarvexDlg", "编程次数范围 0-%1");

// Dialog 102, the one window of the tool. It owns the programmer link, the
// version words read from it, the loaded image and the rolling-code settings.
// Jobs that talk to the programmer run one at a time on a worker; while one
// runs, nothing that would start another exchange or change a job's inputs
// can be used.
class CTarvexDlg : public QDialog, public WindowServices {
    Q_OBJECT
  public:
    explicit CTarvexDlg(DeviceBackend& backend, QWidget* parent = nullptr);
    ~CTarvexDlg() override;

    DeviceNotices& Notices() override { return m_notices; }
    QWidget* Widget() override { return this; }
    uint32_t Version() const override { return m_version; }
    uint32_t FirmwareVersion() const override { return m_firmwareVersion; }
    void SetFirmwareVersion(uint32_t firmwareVersion) override {
        m_firmwareVersion = firmwareVersion;
    }
    // The programmer's runner (none without a programmer), through which
    // every job on it runs, the dialogs' included.
    std::shared_ptr<JobRunner> Runner() const override { return m_runner; }
    std::shared_ptr<ProgrammerSession> Session() const {
        return m_runner ? m_runner->Session() : nullptr;
    }
    std::shared_ptr<ProgrammerLink> Link() const {
        return m_runner ? m_runner->Session()->Link() : nullptr;
    }
    QString DevicePath() const override { return m_devicePath; }
    const QString& FilePath() const { return m_filePath; }
    QString FileName() const override { return m_fileName; }
    const ImageBuffer& Image() const { return m_imageStore->image(); }
    const RollingCodeSettings& Rolling() const { return m_rolling; }
    bool ImageLoaded() const override { return m_imageLoaded; }
    DeviceBackend& Backend() { return m_backend; }

    // The options a download would take now, and the series chosen in the list.
    PanelOptions CurrentPanel() const;
    std::optional<uint8_t> ChosenSeries() const;

    // The job log (off unless set). A line that cannot be written is
    // reported by the caller; it never fails a job.
    void SetJobLog(JobLog log) {
        m_jobLog = std::move(log);
        UpdateRecordsItem();
    }
    bool AppendJobLog(const JobLogEntry& entry, QString& error) const override;
    // The serial ledger: `location` (empty: the default one, the
    // simulator's own when `simulated`).
    void SetLedger(std::string location, bool simulated);
    // Where the ledger is, as the window names it.
    std::string LedgerLocation() const;
    // The ledger the open job file names; empty without one.
    std::string JobFileLedger() const;
    // The name every run records its ranges under (empty: this computer's);
    // one CheckStationName lets stand.
    void SetStationName(std::string name) { m_stationName = std::move(name); }
    // Where 文件 → 打开记录文件夹 goes: the job log's folder, else the ledger's.
    QString RecordsFolder() const;

    // A download run of the loaded file with the settings shown, on
    // `programmers` in that order: the core's run, which reserves their
    // numbers in the ledger (and an open job file's) before any is written
    // and asks its questions through the programmers' sinks. None when the
    // file or the plan is refused; `owner` has said why.
    std::shared_ptr<DownloadRun> NewRun(const std::vector<std::string>& programmers,
                                        QWidget* owner) override;
    std::shared_ptr<DownloadRun> NewStationRun(const std::string& programmer,
                                               const std::string& identity,
                                               std::optional<int32_t> first,
                                               QWidget* owner) override;
    std::optional<SerialCursor> StationCursor() const override;
    void EndRun(DownloadRun& run, QWidget* owner) override;
    // 作业 → 自动编程: station mode, off by default (tarvex_dlg_station.cpp).
    bool StationOn() const { return m_station != nullptr; }
    CStationView* StationView() const { return m_station; }
    void OnStationMode(bool on);
    // The series 编程... stores, by the core's rule: the list's choice, the
    // fixed one of a programmer of the older kind; none when neither names
    // one, after telling the user to choose it in the list.
    std::optional<uint8_t> DownloadSeries();
    // The open job file (empty: none), as the log names it.
    const QString& JobFilePath() const { return m_jobFilePath; }
    // While a job file is open its settings are shown, not edited: the
    // download reserves its numbers from the file.
    bool JobHoldsSettings() const;
    // The window's programmer is of the older kind, which ignores the
    // record's rolling code.
    bool ProgrammerWritesNoSerials() const;

    // A job is using the programmer, here or in a dialog of this window.
    bool IsBusy() const override;
    // A download runs; button 4 then cancels it.
    bool IsDownloading() const { return m_state.Downloading(); }
    // What the window's programmer is busy with.
    const WindowState& State() const { return m_state; }
    // A dialog's job on this window's session has started or ended: the
    // controls follow, and a read that waited for the session runs.
    void SessionJobChanged() override;

    // Present a job read from the programmer.
    void ShowJob(const std::string& name, const RecordAsRead& record);
    void SelectSeries(uint8_t series);

  public slots:
    void OnOpenFile();
    // 文件 → 打开作业...: the job's image, pinned, and its settings.
    void OnOpenJob();
    // Opens the job file at `path`; false when refused (the user has been told).
    bool OpenJobFile(const QString& path);
    // An image or, by its extension, a job file, as a drop, 最近打开 and the
    // command line open it; false when nothing was opened (the user has been told).
    bool OpenPath(const QString& path);
    // 文件 → 保存作业...: the loaded image and the settings as a new job file.
    void OnSaveJob();
    void OnDownload();
    // Button 4 reads 取消 while a download runs: the job stops after the
    // exchange in flight.
    void OnCancelDownload();
    void OnOptions();
    void OnManual();
    void OnFirmware();
    void OnBatch();
    // 工具 → 序列号记录: the ledger's ranges.
    void OnLedger();
    void OnAbout();
    void OnReadProtect();
    void OnLockChip();
    void OnCountLimit();
    // Hot-plug: a device of any kind has arrived; a device at `path` is gone.
    void OnDeviceArrival();
    void OnDeviceRemoval(const QString& path);
    // The close box ends here; while a job writes to the programmer the user
    // is asked first.
    void reject() override;

  signals:
    // Hot-plug as this window was told of it, for the dialogs that follow it.
    void deviceArrived();
    void deviceRemoved(const QString& path);

  protected:
    // Escape does not close the one window of the tool.
    void keyPressEvent(QKeyEvent* event) override;
    // Drops are taken as copies: the file stays where it was.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    class WindowSink;

    // What this window's connect-time read got, as far as it read.
    ConnectReadResult WindowRead() const;

    void CreateControls();
    void PlaceControls(QWidget* client, const DialogUnits& du);
    void SetUpControls(QWidget* client);
    void SetUpJobView(QWidget* client);
    void SetTabOrderAndSignals();
    void CreateMenu();
    QMenu* CreateFileMenu();
    QMenu* CreateToolsMenu();
    void CreateLanguageMenu(QMenu* tools);
    void CreateHelpMenu();
    void AddMenuLetterKeys(std::initializer_list<QMenu*> menus);
    void OnHelpMenuShow();
    void OnLanguageChosen(QAction* action);
    void OnDownloadButton();
    void SearchForProgrammer();
    void TakeProgrammer(const FoundProgrammer& found);
    void StartConnectRead();
    void OnJobFinished();
    // After a job that wrote to this window's programmer and did not show
    // what it read back: the view is read again, or says that no complete
    // job is left.
    // `sent`: the download began (a refused or declined one sent nothing).
    void AfterJobOnProgrammer(const DownloadResult& result, bool sent,
                              const std::shared_ptr<ProgrammerLink>& link);
    void StartJobReread();
    void ShowNoCompleteJob(JobHolds holds);
    void UpdateJobControls();
    bool JobLinkIsCurrent() const;
    void LetLeavingRunnerGo();
    // `binAddress`: a job's, instead of asking; `pin`: the job whose image
    // this must be. False when nothing was loaded (the user has been told).
    bool LoadFile(const QString& path, const QString& name, const QString& extension,
                  std::optional<uint32_t> binAddress = std::nullopt, const JobFile* pin = nullptr);
    void ApplyJob(const JobFile& job);
    // The count box holds a number the record's field can; else `owner` says
    // the range.
    bool CountFits(QWidget* owner) const;
    void UpdateTitle();
    // The line under the path box: the loaded image's facts; with a job file
    // open, the file group's title names it and its next download's numbers.
    void ShowLoadedInfo();
    // The controls of the desk's aids that follow the job state.
    void UpdateDeskControls();
    // An image opened by itself, which closes an open job.
    bool OpenImageFile(const QString& path);
    // 文件 → 最近打开: `path` goes to its top; the menu follows the list.
    void Remember(const QString& path);
    void FillRecentMenu();
    void OnRecentChosen(const QString& path);
    void UpdateRecordsItem();
    void OnOpenRecordsFolder();
    void Shutdown();
    std::shared_ptr<DownloadRun> MakeRun(const std::vector<std::string>& programmers,
                                         std::vector<std::string> identities,
                                         std::optional<int32_t> first, QWidget* owner);
    // 作业 with its 自动编程 item, for CreateMenu.
    QMenu* CreateStationMenu();
    void EndStation();
    // For a closing window: its preparations waited for, their links closed.
    void DropStation();

    DeviceBackend& m_backend;
    QString m_devicePath;
    QString m_filePath;
    QString m_fileName;
    // A load fills the scratch storage and only a successful one swaps it in.
    std::unique_ptr<ImageStorage> m_imageStore;
    std::unique_ptr<ImageStorage> m_scratchStore;
    bool m_imageLoaded = false;
    std::string m_fileSha256;  // of the loaded file's bytes, as they were read
    uint64_t m_fileSize = 0;
    bool m_fileIsBin = false;
    LoadedImageFacts m_loadedFacts;
    QString m_jobFilePath;  // the open job, or empty
    uint32_t m_version = 0;
    uint32_t m_firmwareVersion = 0;
    RollingCodeSettings m_rolling;
    QIcon m_hIcon;
    JobLog m_jobLog;
    std::string m_ledger;  // empty: the default one
    bool m_simulatedLedger = false;
    std::string m_ledgerPassword;  // a server's, typed in 序列号记录: in memory only
    std::string m_stationName;     // empty: this computer's name
    DeviceNotices m_notices;

    std::unique_ptr<WindowSink> m_sink;
    // The programmer's; and the one of a programmer pulled out while its job
    // still ends, kept until that job has been presented.
    std::shared_ptr<JobRunner> m_runner;
    std::shared_ptr<JobRunner> m_leaving;
    WindowState m_state;
    // The running download, ended (its log line written) when it is done,
    // also when the window closes under it.
    std::shared_ptr<DownloadRun> m_run;

    QMenuBar* m_menuBar = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_openJobAction = nullptr;
    QAction* m_saveJobAction = nullptr;
    QAction* m_optionsAction = nullptr;
    QAction* m_firmwareAction = nullptr;
    QAction* m_batchAction = nullptr;
    QAction* m_downloadAction = nullptr;
    QAction* m_recordsAction = nullptr;
    QMenu* m_recentMenu = nullptr;
    QAction* m_stationAction = nullptr;
    CStationView* m_station = nullptr;  // while station mode is on
    QPushButton* m_open = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_erase = nullptr;
    QComboBox* m_device = nullptr;
    QComboBox* m_series = nullptr;
    QLineEdit* m_path = nullptr;
    QLabel* m_loadedInfo = nullptr;    // what was loaded, under the path box
    QGroupBox* m_fileGroup = nullptr;  // titled with an open job and its next serials
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    std::unique_ptr<ProgressReadout> m_readout;
    QActionGroup* m_languages = nullptr;
    QTableWidget* m_jobView = nullptr;
    QCheckBox* m_readProtect = nullptr;
    QCheckBox* m_verify = nullptr;
    QCheckBox* m_restart = nullptr;
    QRadioButton* m_fullErase = nullptr;
    QRadioButton* m_sectorErase = nullptr;
    CNumberEdit* m_count = nullptr;
    QCheckBox* m_countLimit = nullptr;
    QCheckBox* m_lockChip = nullptr;
};

}  // namespace tarvex
