#pragma once

#include <QString>
#include <string>

namespace tarvex {

// The core takes every path as UTF-8 and opens it through the platform's wide
// calls on Windows. QFile::encodeName would give the ANSI code page there,
// which cannot hold every name (Chinese under code page 1252, "é" under 936).
inline std::string CorePath(const QString& path) {
    return path.toStdString();
}

inline QString QtPath(const std::string& path) {
    return QString::fromStdString(path);
}

}  // namespace tarvex
