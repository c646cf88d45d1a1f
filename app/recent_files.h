#pragma once

#include <QString>
#include <QStringList>

namespace tarvex {

// The settings key of 文件 → 最近打开: the paths, the latest first.
inline constexpr const char* RECENT_FILES_SETTING = "ui/recentFiles";
inline constexpr int RECENT_FILES_MAX = 8;

// The images and job files opened last, kept in the settings across starts.
// A path is kept once, by its absolute form (case aside on Windows).
class RecentFiles {
  public:
    static QStringList List();
    // Moves `path` to the top, dropping the oldest past RECENT_FILES_MAX.
    static void Add(const QString& path);
    static void Remove(const QString& path);
    static void Clear();
};

}  // namespace tarvex
