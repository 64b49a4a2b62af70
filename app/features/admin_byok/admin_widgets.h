#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Pieces the admin screen's cards share: the card frame, its header, chips and the named
// colours of the administration panel.
namespace kivo::admin_widgets {

inline constexpr QRgb kGreen = 0xFF1E8E3E;
inline constexpr QRgb kGreenContainer = 0xFFE6F4EA;
inline constexpr QRgb kAmber = 0xFFB06000;
inline constexpr QRgb kAmberContainer = 0xFFFEF7E0;
inline constexpr QRgb kRed = 0xFFD93025;
inline constexpr QRgb kRedContainer = 0xFFFCE8E6;
inline constexpr QRgb kBlue = 0xFF1A73E8;
inline constexpr QRgb kTeal = 0xFF00897B;
inline constexpr QRgb kPurple = 0xFF7B1FA2;

// A rounded, outlined card named `key`; its column has the card's padding.
[[nodiscard]] QFrame* card(const QString& key, QWidget* parent);
[[nodiscard]] QVBoxLayout* cardColumn(QFrame* card);
// An icon (may be null) and a bold title in a row.
[[nodiscard]] QWidget* header(const QPixmap& icon, const QString& title, QWidget* parent);
[[nodiscard]] QLabel* text(const QString& text, QWidget* parent);
[[nodiscard]] QLabel* mono(const QString& text, QWidget* parent);
// A checkable chip (exclusive groups keep one on).
[[nodiscard]] QPushButton* chip(const QString& text, const QString& key, QWidget* parent);
// A small rounded badge in `ink` on `container`.
void styleBadge(QLabel* badge, const QColor& ink, const QColor& container);
// A progress bar's chunk colour and height.
[[nodiscard]] QString progressStyle(const QColor& chunk, int height);

// Two line icons of the admin cards that the other icon sets lack.
enum class Glyph { analytics, personRemove };
[[nodiscard]] QPixmap pixmap(Glyph glyph, const QColor& color, int size = 20);

}  // namespace kivo::admin_widgets
