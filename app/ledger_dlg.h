#pragma once

#include <QDialog>
#include <string>

#include "ledger/ledger.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace tarvex {

// 工具 → 序列号记录: the serial ledger's ranges, newest first by rolling
// address and width, filtered by job and by address, with every range that
// repeats another marked (those recorded on purpose as allowed).
class CLedgerDlg : public QDialog {
    Q_OBJECT
  public:
    // Columns of the list.
    enum Column {
        COL_TIME,
        COL_SLOT,
        COL_SERIALS,
        COL_STATION,
        COL_PROGRAMMER,
        COL_FILE,
        COL_JOB,
        COL_OUTCOME,
        COL_OVERLAP,
        COL_COUNT
    };
    // At most this many ranges are listed; a filter finds the others.
    static constexpr int kShownMax = 5000;

    // `password`: for a server, kept in memory for the session (never stored);
    // `station`: the name the window's runs are recorded under (empty: this
    // computer's).
    CLedgerDlg(const std::string& ledger, bool simulated, QWidget* parent,
               const std::string& password = {}, const std::string& station = {});

    // An open job file that names its own ledger: its runs are recorded
    // there, whatever is chosen here, so that one is listed. `jobName` as
    // the window shows the job file.
    void ShowJobLedger(const std::string& jobLedger, const QString& jobName);

    // Reads the ledger again with the filter as it stands.
    void Reload();

    // 使用: the ledger the window should use from now on (empty: the
    // default one), the password typed for it and the station's name
    // (empty: this computer's); none until it is pressed with a name that
    // may stand.
    bool Chosen() const { return m_chosen; }
    std::string ChosenLedger() const;
    std::string ChosenPassword() const;
    std::string ChosenStation() const { return m_station; }

  private:
    // One range's row; true when it repeats another.
    bool AddRow(const ListedRange& listed);

    void Use();
    // The ledger listed: the job file's, else the one chosen.
    const std::string& Listed() const { return m_jobLedger.empty() ? m_ledger : m_jobLedger; }
    void ShowWhere();

    std::string m_ledger;
    std::string m_jobLedger;
    QString m_jobName;
    std::string m_password;
    std::string m_station;
    bool m_simulated = false;
    bool m_chosen = false;
    QLineEdit* m_location = nullptr;
    QLineEdit* m_secret = nullptr;
    QLineEdit* m_stationName = nullptr;
    QLabel* m_where = nullptr;
    QComboBox* m_job = nullptr;
    QLineEdit* m_address = nullptr;
    QTableWidget* m_list = nullptr;
    QLabel* m_note = nullptr;
};

}  // namespace tarvex
