#include "app/ui_services.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>

#include "app/core_text.h"

namespace tarvex {
namespace {

class QtMessageBoxService : public MessageBoxService {
  public:
    // Blocks in exec() until the box is closed. An OK box returns true however it was closed; a
    // Yes/No box returns true only for Yes, so closing it any other way counts as No.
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
            case MessageIcon::Information:
                icon = QMessageBox::Information;
                break;
            case MessageIcon::Question:
                icon = QMessageBox::Question;
                break;
        }
        const bool yesNo = request.buttons == MessageButtons::YesNo;
        QMessageBox box(icon, request.caption, request.text,
                        yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        request.owner);
        if (yesNo) {
            box.setDefaultButton(request.defaultNo ? QMessageBox::No : QMessageBox::Yes);
        }
        const int answer = box.exec();
        return yesNo ? answer == QMessageBox::Yes : true;
    }
};

QtMessageBoxService g_qtMessages;
// Starts at g_qtMessages and is never null, which lets Messages() dereference it unchecked.
MessageBoxService* g_messages = &g_qtMessages;
OpenFileChooser g_chooser;
ModalRunner g_modalRunner;

QString InfoCaption() {
    return CoreText(MessageId::CaptionInfo);
}

// The file dialog's sizes and dates come from the system's locale; when the
// window speaks another language they would read "18 bytes" or "PM" under a
// Chinese window. This shows them in the window's language.
class LocalizedFileColumns : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Only size (column 1) and date (column 3) are rebuilt here; names, types and roles other than
    // the display text pass through unchanged. So does everything when the source is not a
    // QFileSystemModel, since size() and lastModified() need one.
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || index.column() == 0 ||
            index.column() == 2) {
            return QIdentityProxyModel::data(index, role);
        }
        const QModelIndex source = mapToSource(index);
        // A default-built QLocale is the application's default locale, the same one
        // PrepareFileDialog compares with the system's.
        const QLocale locale;
        if (index.column() == 1) {
            return files->isDir(source) ? QVariant(QString())
                                        : QVariant(locale.formattedDataSize(files->size(source)));
        }
        return locale.toString(files->lastModified(source), QLocale::ShortFormat);
    }
};

}  // namespace

void InstallMessageBoxService(MessageBoxService* service) {
    g_messages = service != nullptr ? service : &g_qtMessages;
}

MessageBoxService& Messages() {
    return *g_messages;
}

QString ErrorCaption() {
    // Looked up on each call, so it follows the translators installed at that moment; without a
    // match translate() returns the source text itself.
    return QCoreApplication::translate("CoreText", "错误");
}

void ShowFailure(QWidget* owner, const QString& text) {
    // The braces fill MessageRequest by position. Text comes before caption and both are QString,
    // so swapping them would still compile.
    Messages().Show({owner, text, ErrorCaption(), MessageIcon::Error, MessageButtons::Ok});
}

void ShowExclamation(QWidget* owner, const QString& text) {
    Messages().Show({owner, text, InfoCaption(), MessageIcon::Exclamation, MessageButtons::Ok});
}

void ShowInformation(QWidget* owner, const QString& text) {
    Messages().Show({owner, text, InfoCaption(), MessageIcon::Information, MessageButtons::Ok});
}

bool AskYesNo(QWidget* owner, const QString& text, const QString& caption, bool defaultNo) {
    return Messages().Show(
        {owner, text, caption, MessageIcon::Question, MessageButtons::YesNo, defaultNo});
}

bool ShowJobMessage(QWidget* owner, const Message& value, MessageKind kind) {
    const QString message = CoreText(value);
    switch (kind) {
        case MessageKind::Error:
            ShowFailure(owner, message);
            return true;
        case MessageKind::Completion:
            ShowInformation(owner, message);
            return true;
        case MessageKind::Question:
            return AskYesNo(owner, message, CoreText(MessageId::CaptionQuestion));
    }
    return false;
}

void InstallOpenFileChooser(OpenFileChooser chooser) {
    g_chooser = std::move(chooser);
}

QString ChooseFileToOpen(QWidget* parent, const QString& filter, const QString& folder,
                         QString* selectedFilter) {
    if (g_chooser) {
        return g_chooser(parent, filter);
    }
    // The first filter is preselected unless another is asked for.
    QFileDialog dialog(parent, QString(), folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (selectedFilter != nullptr && !selectedFilter->isEmpty() &&
        filter.split(QStringLiteral(";;")).contains(*selectedFilter)) {
        dialog.selectNameFilter(*selectedFilter);
    }
    PrepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    if (selectedFilter != nullptr) {
        *selectedFilter = dialog.selectedNameFilter();
    }
    return dialog.selectedFiles().front();
}

namespace {
SaveFileChooser g_saveChooser;
ProposingSaveFileChooser g_proposingSaveChooser;
}  // namespace

void InstallSaveFileChooser(SaveFileChooser chooser) {
    g_saveChooser = std::move(chooser);
}

void InstallProposingSaveFileChooser(ProposingSaveFileChooser chooser) {
    g_proposingSaveChooser = std::move(chooser);
}

QString ChooseFileToSave(QWidget* parent, const QString& filter, const QString& folder) {
    if (g_proposingSaveChooser) {
        return g_proposingSaveChooser(parent, filter, folder);
    }
    if (g_saveChooser) {
        return g_saveChooser(parent, filter);
    }
    QFileDialog dialog(parent, QString(), folder, filter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    PrepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().front();
}

void PrepareFileDialog(QFileDialog& dialog) {
    // A proxy makes the dialog the toolkit's own, so it is set only where the
    // system's locale speaks another language than the window.
    if (QLocale::system().language() != QLocale().language()) {
        // The dialog is the proxy's parent and deletes it.
        dialog.setProxyModel(new LocalizedFileColumns(&dialog));
    }
}

QString QtFileFilter(const QString& pairs) {
    // "Hex|*.hex|All|*.*|" splits into four parts, the empty one after the last bar being dropped,
    // and becomes "Hex (*.hex);;All (*)".
    const QStringList parts = pairs.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList filters;
    // Both i and i + 1 must be in range, so a last name without a pattern is left out.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        const QString& pattern = parts[i + 1];
        const QString qtPattern = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
        const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
        // A name that already shows its pattern is not given a second one: "All (*.*)" with "*.*"
        // becomes "All (*)", not "All (*.*) (*)".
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
