#include "app/ui_services.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace tarvex {
namespace {

class QtMessageBoxService : public MessageBoxService {
  public:
    bool Show(const MessageRequest& request) override {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (request.icon) {
            case MessageIcon::None:
                break;
            case MessageIcon::Error:
                icon = QMessageBox::Critical;
                break;
            case MessageIcon::Exclamation:
                icon = QMessageBox::Warning;
                break;
            case MessageIcon::Question:
                icon = QMessageBox::Question;
                break;
        }
        const bool yesNo = request.buttons == MessageButtons::YesNo;
        QMessageBox box(icon, request.caption, request.text,
                        yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        request.owner);
        const int answer = box.exec();
        return yesNo ? answer == QMessageBox::Yes : true;
    }
};

QtMessageBoxService g_qtMessages;
MessageBoxService* g_messages = &g_qtMessages;
OpenFileChooser g_chooser;
ModalRunner g_modalRunner;

const QString CAPTION_INFO_TEXT = QString::fromUtf8(CAPTION_INFO);

}  // namespace

void InstallMessageBoxService(MessageBoxService* service) {
    g_messages = service != nullptr ? service : &g_qtMessages;
}

MessageBoxService& Messages() {
    return *g_messages;
}

void ShowFailure(QWidget* owner, const QString& text) {
    Messages().Show({owner, text, CAPTION_INFO_TEXT, MessageIcon::Error, MessageButtons::Ok});
}

void ShowExclamation(QWidget* owner, const QString& text) {
    Messages().Show({owner, text, CAPTION_INFO_TEXT, MessageIcon::Exclamation, MessageButtons::Ok});
}

bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) {
    return Messages().Show({owner, text, caption, MessageIcon::Question, MessageButtons::YesNo});
}

bool ShowJobMessage(QWidget* owner, const std::string& text, MessageKind kind) {
    const QString message = QString::fromStdString(text);
    switch (kind) {
        case MessageKind::Error:
            ShowFailure(owner, message);
            return true;
        case MessageKind::Completion:
            ShowExclamation(owner, message);
            return true;
        case MessageKind::Question:
            return AskYesNo(owner, message, QString::fromUtf8(CAPTION_QUESTION));
    }
    return false;
}

void InstallOpenFileChooser(OpenFileChooser chooser) {
    g_chooser = std::move(chooser);
}

QString ChooseFileToOpen(QWidget* parent, const QString& filter) {
    if (g_chooser) {
        return g_chooser(parent, filter);
    }
    // The first filter, all files, is preselected.
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString QtFileFilter(const QString& pairs) {
    const QStringList parts = pairs.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        const QString& pattern = parts[i + 1];
        const QString qtPattern = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
        const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
        if (name.contains(shown)) {
            name.replace(shown, QLatin1Char('(') + qtPattern + QLatin1Char(')'));
        } else {
            name += QStringLiteral(" (") + qtPattern + QLatin1Char(')');
        }
        filters << name;
    }
    return filters.join(QStringLiteral(";;"));
}

void InstallModalRunner(ModalRunner runner) {
    g_modalRunner = std::move(runner);
}

int RunModal(QDialog& dialog) {
    return g_modalRunner ? g_modalRunner(dialog) : dialog.exec();
}

}  // namespace tarvex
