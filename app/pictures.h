#pragma once

#include <QIcon>
#include <QPixmap>

namespace tarvex {

// Icon 127: a black chip, a square package with three pins on each side and
// a white pin-1 dot, 32 x 32.
QPixmap ChipIconPixmap();
QIcon ChipIcon();

// Bitmap 134: the programmer's 2 x 5 box header seen from the front, 153 x 66,
// with the key notch, a red pin-1 mark and the blue numbers of pins 1 to 4.
QPixmap ConnectorPixmap();

}  // namespace tarvex
