#pragma once

#include <QString>
#include <functional>
#include <string>

#include "job/job_sink.h"

class QDialog;
class QFileDialog;
class QWidget;

namespace tarvex {

inline constexpr const char* APP_TITLE = "Tarvex";

enum class MessageIcon { None, Error, Exclamation, Information, Question };
enum class MessageButtons { Ok, YesNo };

struct MessageRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    // For a question: Enter answers No, so that a key pressed in passing
    // cannot confirm what the question guards.
    bool defaultNo = false;
};

// Every message box of the program goes through here, on the GUI thread.
class MessageBoxService {
  public:
    virtual ~MessageBoxService() = default;
    // True when the user answered OK or Yes.
    virtual bool Show(const MessageRequest& request) = 0;
};

// Replaces the service (nullptr: plain QMessageBox again). The caller keeps
// ownership.
void InstallMessageBoxService(MessageBoxService* service);
MessageBoxService& Messages();

// The conventions of the tool's boxes.
void ShowFailure(QWidget* owner, const QString& text);      // 错误, error icon
void ShowExclamation(QWidget* owner, const QString& text);  // 信息, exclamation icon: refused input
void ShowInformation(QWidget* owner, const QString& text);  // 信息, information icon: done
bool AskYesNo(QWidget* owner, const QString& text, const QString& caption, bool defaultNo = false);
// The caption of every failure box.
QString ErrorCaption();
// A job's message in the window's language, in the box its kind calls for.
bool ShowJobMessage(QWidget* owner, const Message& message, MessageKind kind);

// The open-file dialog. `filter` is in Qt's form, its first entry
// preselected, or the entry `selectedFilter` names when it is one; once a
// file is chosen, `selectedFilter` names the entry in use. The dialog starts
// in `folder` (empty: the working folder). The chooser returns the chosen
// path or an empty string when cancelled.
using OpenFileChooser = std::function<QString(QWidget* parent, const QString& filter)>;
void InstallOpenFileChooser(OpenFileChooser chooser);  // empty: QFileDialog again
QString ChooseFileToOpen(QWidget* parent, const QString& filter, const QString& folder = {},
                         QString* selectedFilter = nullptr);
// The save-file dialog, as the open one; it asks before replacing a file.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& filter)>;
void InstallSaveFileChooser(SaveFileChooser chooser);  // empty: QFileDialog again
// One that also sees where the dialog would start: `proposed`, a folder or
// the path of a file proposed there. Taken before the one above.
using ProposingSaveFileChooser =
    std::function<QString(QWidget* parent, const QString& filter, const QString& proposed)>;
void InstallProposingSaveFileChooser(ProposingSaveFileChooser chooser);  // empty: none
// `folder` may name a file in it, whose name the dialog proposes.
QString ChooseFileToSave(QWidget* parent, const QString& filter, const QString& folder = {});
// Shows sizes and dates in the window's language (see ChooseFileToOpen).
void PrepareFileDialog(QFileDialog& dialog);

// "name|pattern|name|pattern|" into Qt's "name (pattern);;...". "*.*" becomes
// "*", which on this platform also matches names without a dot.
QString QtFileFilter(const QString& pairs);

// Runs a modal dialog and returns its result; tests drive the dialog instead.
using ModalRunner = std::function<int(QDialog& dialog)>;
void InstallModalRunner(ModalRunner runner);  // empty: QDialog::exec again
int RunModal(QDialog& dialog);

}  // namespace tarvex
