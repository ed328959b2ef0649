#pragma once

// Colours and font sizes of the desktop window. The grey shades are the X11
// "grayN" colours the design names; sizes are in pixels.

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QString>

namespace kestrun::theme {

// X11 "grayN" for the shades used here.
inline QColor gray(int n) {
  switch (n) {
    case 14:
      return QColor(0x24, 0x24, 0x24);
    case 17:
      return QColor(0x2b, 0x2b, 0x2b);
    case 30:
      return QColor(0x4d, 0x4d, 0x4d);
    case 35:
      return QColor(0x59, 0x59, 0x59);
    case 40:
      return QColor(0x66, 0x66, 0x66);
    case 50:
      return QColor(0x7f, 0x7f, 0x7f);
    case 60:
      return QColor(0x99, 0x99, 0x99);
    case 70:
      return QColor(0xb3, 0xb3, 0xb3);
    case 90:
      return QColor(0xe5, 0xe5, 0xe5);
    default:
      return QColor::fromRgb(n * 255 / 100, n * 255 / 100, n * 255 / 100);
  }
}

inline const QColor kWindow = gray(14);
inline const QColor kPanel = gray(17);
inline const QColor kTextBox = QColor(0x1d, 0x1e, 0x1e);
inline const QColor kText = QColor(0xdc, 0xe4, 0xee);
inline const QColor kAccent = QColor(0x1f, 0x6a, 0xa5);  // blue buttons and highlights
inline const QColor kAccentHover = QColor(0x14, 0x48, 0x70);
inline const QColor kDropIdle = gray(35);                    // drop zone border
inline const QColor kDropActive = QColor(0x7c, 0x6f, 0xf7);  // while a drag is over it
inline const QColor kWaveBackground = QColor(0x1a, 0x1a, 0x1a);
inline const QColor kWavePeak = QColor(0x4a, 0x9e, 0xff);
inline const QColor kWavePlayed = QColor(0x88, 0x88, 0x88);  // peaks left of the playhead
inline const QColor kStartHandle = QColor(0x22, 0xdd, 0x66);
inline const QColor kEndHandle = QColor(0xdd, 0x44, 0x44);
// The timeline markers' colours on the waveform: bars, subdivision points
// (the beats between bars), sections; and the cuts of the last job.
inline const QColor kBarMarker = QColor(0xf2, 0xc9, 0x4c);
inline const QColor kSubdivisionMarker = QColor(0xe8, 0x5c, 0x5c);
inline const QColor kSectionMarker = QColor(0x4c, 0xd3, 0x7e);
inline const QColor kCutTick = QColor(0xe0, 0xe0, 0xff);
inline const QColor kStepNumber = QColor(0x7c, 0x6f, 0xf7);  // post-export dialog
inline const QColor kOkButton = QColor(0x22, 0xaa, 0x44);
inline const QColor kOkButtonHover = QColor(0x1a, 0x88, 0x33);
inline const QColor kBanner = QColor(0x1f, 0x6f, 0x3f);  // update banner
inline const QColor kBannerCloseHover = QColor(0x15, 0x50, 0x30);

// A font of the default family at `pixel_size`, optionally bold.
inline QFont font(int pixel_size, bool bold = false) {
  QFont f;
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

// "Menlo" at `pixel_size` where it exists, otherwise the system's monospace font.
inline QFont mono_font(int pixel_size) {
  QFont f = font(pixel_size);
  f.setFamilies({"Menlo", QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
  f.setStyleHint(QFont::Monospace);
  return f;
}

// "#rrggbb" for style sheets.
inline QString css(const QColor& color) { return color.name(QColor::HexRgb); }

}  // namespace kestrun::theme
