// The main window's station mode: the 作业 menu with its 自动编程 item, and
// the station view it opens. While the station is on, the window starts no
// job of its own and its job's inputs stay as they are: every programmer
// plugged in is prepared with them.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "app/resource_ids.h"
#include "app/station_view.h"
#include "app/tarvex_dlg.h"

namespace tarvex {

QMenu* CTarvexDlg::CreateStationMenu() {
    QMenu* job = m_menuBar->addMenu(tr("作业(J)"));
    job->setObjectName(QStringLiteral("menuJob"));
    m_stationAction = job->addAction(tr("自动编程(&A)"));
    m_stationAction->setObjectName(ids::CommandName(ids::ID_JOB_STATION));
    m_stationAction->setCheckable(true);
    m_stationAction->setChecked(false);
    m_stationAction->setToolTip(tr("每台插上的编程器都编程一次当前作业"));
    connect(m_stationAction, &QAction::triggered, this, &CTarvexDlg::OnStationMode);
    return job;
}

void CTarvexDlg::OnStationMode(bool on) {
    if (!on) {
        if (m_station) {
            // Preparations running end first; the view then ends the station.
            m_station->Stop();
            m_stationAction->setChecked(m_station != nullptr);
        }
        return;
    }
    if (m_station || IsBusy() || m_state.Closing() || !m_imageLoaded) {
        m_stationAction->setChecked(m_station != nullptr);
        return;
    }
    if (!m_state.Start(WindowState::Mode::Station)) {
        m_stationAction->setChecked(false);
        return;
    }
    m_station = new CStationView(*this, m_backend);
    connect(m_station, &CStationView::runningChanged, this, [this] {
        if (m_station && !m_station->Running() && m_station->Stopping()) {
            EndStation();
        }
    });
    m_station->show();
    UpdateTitle();
    UpdateJobControls();
}

void CTarvexDlg::EndStation() {
    CStationView* station = m_station;
    m_station = nullptr;
    m_state.End(WindowState::Mode::Station);
    station->hide();
    station->deleteLater();
    m_stationAction->setChecked(false);
    UpdateTitle();
    OnJobFinished();
    SearchForProgrammer();
}

void CTarvexDlg::DropStation() {
    delete m_station;
    m_station = nullptr;
    // One that ended and waits for its deferred delete goes now, while this
    // window's session it looks at is still there.
    for (CStationView* ended : findChildren<CStationView*>(Qt::FindDirectChildrenOnly)) {
        delete ended;
    }
}

}  // namespace tarvex
