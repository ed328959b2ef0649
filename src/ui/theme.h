#pragma once

// Colours and font sizes of the desktop window. The grey shades are the X11
// "grayN" colours the design names; sizes are in pixels.

#include <QColor>
#include <QFont>
#include <QString>

namespace kestrun::theme {

// X11 "grayN" for the shades used here.
inline QColor gray(int n) {
  switch (n) {
    case 14: return QColor(0x24, 0x24, 0x24);
    case 17: return QColor(0x2b, 0x2b, 0x2b);
    case 30: return QColor(0x4d, 0x4d, 0x4d);
    case 35: return QColor(0x59, 0x59, 0x59);
    case 40: return QColor(0x66, 0x66, 0x66);
    case 50: return QColor(0x7f, 0x7f, 0x7f);
    case 60: return QColor(0x99, 0x99, 0x99);
    case 70: return QColor(0xb3, 0xb3, 0xb3);
    case 90: return QColor(0xe5, 0xe5, 0xe5);
    default: return QColor::fromRgb(n * 255 / 100, n * 255 / 100, n * 255 / 100);
  }
}

inline const QColor kWindow = gray(14);
inline const QColor kPanel = gray(17);
inline const QColor kTextBox = QColor(0x1d, 0x1e, 0x1e);
inline const QColor kText = QColor(0xdc, 0xe4, 0xee);
inline const QColor kAccent = QColor(0x1f, 0x6a, 0xa5);        // blue buttons and highlights
inline const QColor kAccentHover = QColor(0x14, 0x48, 0x70);
inline const QColor kDropIdle = gray(35);                      // drop zone border
inline const QColor kDropActive = QColor(0x7c, 0x6f, 0xf7);    // while a drag is over it
inline const QColor kWaveBackground = QColor(0x1a, 0x1a, 0x1a);

// A font of the default family at `pixel_size`, optionally bold.
inline QFont font(int pixel_size, bool bold = false) {
  QFont f;
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

// "#rrggbb" for style sheets.
inline QString css(const QColor& color) { return color.name(QColor::HexRgb); }

}  // namespace kestrun::theme
