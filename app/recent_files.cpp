/*
 * Reads and writes a list of file paths in QSettings, newest first. Nothing is cached: Add and
 * Remove fetch the list through List, change that copy and write it back whole with Store, so
 * duplicates or surplus entries in the settings go with the next change.
 */
#include "app/recent_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

#include "platform/paths.h"

namespace tarvex {

namespace {

QString Key() {
    return QString::fromLatin1(RECENT_FILES_SETTING);
}

// Kept as the window keeps paths, '/' between folders; shown the system's way.
QString Absolute(const QString& path) {
    return QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath();
}

bool SamePath(const QString& a, const QString& b) {
    return a.compare(b, FileNamesHaveCase() ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

void Store(const QStringList& paths) {
    QSettings settings;
    if (paths.isEmpty()) {
        settings.remove(Key());
    } else {
        settings.setValue(Key(), paths);
    }
}

}  // namespace

QStringList RecentFiles::List() {
    QStringList paths;
    // Whatever the settings hold, at most the newest RECENT_FILES_MAX, each once.
    for (const QString& path : QSettings().value(Key()).toStringList()) {
        if (path.isEmpty() || paths.size() >= RECENT_FILES_MAX ||
            std::any_of(paths.begin(), paths.end(),
                        [&path](const QString& p) { return SamePath(p, path); })) {
            continue;
        }
        paths << path;
    }
    return paths;
}

void RecentFiles::Add(const QString& path) {
    const QString absolute = Absolute(path);
    QStringList paths = List();
    // Taken out before it is put in front, so opening a listed file again moves it. A new path on
    // a full list of 8 makes 9 entries, and mid drops the last.
    paths.removeIf([&absolute](const QString& p) { return SamePath(p, absolute); });
    paths.prepend(absolute);
    Store(paths.mid(0, RECENT_FILES_MAX));
}

void RecentFiles::Remove(const QString& path) {
    // absoluteFilePath does not need the file to exist, so the entry of a deleted file can still
    // be matched and removed.
    const QString absolute = Absolute(path);
    QStringList paths = List();
    paths.removeIf([&absolute](const QString& p) { return SamePath(p, absolute); });
    Store(paths);
}

void RecentFiles::Clear() {
    Store({});
}

}  // namespace tarvex
