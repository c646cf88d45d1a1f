/*
 * Settles which language the window speaks and swaps the application's translators to match.
 * ChooseLanguage turns up to three language names into one value through ParseLanguage.
 * InstallLanguage remembers that value, drops the previous translators, sets the default QLocale
 * and loads the catalogues; CurrentLanguage reads the value back. The translator list and the
 * current language are process-wide, so a second InstallLanguage call replaces the first one's
 * result.
 */
#include "app/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <vector>

namespace tarvex {

namespace {

// Owns the translators: installTranslator takes no ownership, so an object must live here for as
// long as it is installed.
std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

void Load(const QString& name, const QString& directory) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(name, directory)) {
        QCoreApplication::installTranslator(translator.get());
        Installed().push_back(std::move(translator));
    }
}

}  // namespace

std::optional<UiLanguage> ParseLanguage(const QString& name) {
    const QString lower = name.trimmed().toLower();
    if (lower.startsWith(QLatin1String("zh"))) {
        return UiLanguage::Chinese;
    }
    if (lower.startsWith(QLatin1String("en"))) {
        return UiLanguage::English;
    }
    return std::nullopt;
}

UiLanguage ChooseLanguage(const QString& option, const QString& stored,
                          const QString& systemLanguage) {
    // A name that ParseLanguage does not know, such as "fr", counts as no choice and passes the
    // turn to the next.
    for (const QString& choice : {option, stored}) {
        if (std::optional<UiLanguage> language = ParseLanguage(choice)) {
            return *language;
        }
    }
    return ParseLanguage(systemLanguage) == UiLanguage::Chinese ? UiLanguage::Chinese
                                                                : UiLanguage::English;
}

QString SystemLanguageName() {
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QLocale::system().name() : languages.front();
}

namespace {
UiLanguage g_language = UiLanguage::Chinese;
}  // namespace

UiLanguage CurrentLanguage() {
    return g_language;
}

void InstallLanguage(UiLanguage language) {
    g_language = language;
    for (const std::unique_ptr<QTranslator>& translator : Installed()) {
        QCoreApplication::removeTranslator(translator.get());
    }
    Installed().clear();
    const QString ours = QStringLiteral(":/i18n");
    if (language == UiLanguage::Chinese) {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // Ours after the toolkit's: it fills what the toolkit's lacks.
        Load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        // Qt asks the translator installed last first, so an entry here wins over the toolkit's.
        Load(QStringLiteral("qt_fill_zh_CN"), ours);
    } else {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Load(QStringLiteral("tarvex_en"), ours);
    }
}

}  // namespace tarvex
