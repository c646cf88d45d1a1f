#pragma once

#include <QString>
#include <optional>

namespace tarvex {

// The window speaks Chinese (the reference texts) or English.
enum class UiLanguage { Chinese, English };

// Where the user's choice from the 工具 menu is kept ("zh", "en"; none:
// follow the system).
inline constexpr const char* LANGUAGE_SETTING = "ui/language";

// "zh", "zh_CN", "zh-TW", ... are Chinese; "en..." English; anything else none.
std::optional<UiLanguage> ParseLanguage(const QString& name);

// The command line's --lang first, then the stored choice, then the system's
// language: Chinese for zh*, English for anything else.
UiLanguage ChooseLanguage(const QString& option, const QString& stored,
                          const QString& systemLanguage);

// The system's first user-interface language, as QLocale names it.
QString SystemLanguageName();

// Loads the translations of `language` (ours and the toolkit's), replacing
// those of an earlier call. Widgets made afterwards speak it.
void InstallLanguage(UiLanguage language);

// What the last InstallLanguage installed (Chinese before any).
UiLanguage CurrentLanguage();

}  // namespace tarvex
