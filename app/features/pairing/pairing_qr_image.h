#pragma once

#include <QImage>
#include <QRgb>
#include <QString>
#include <QWidget>

namespace kivo {

// The pairing URI as a standard QR symbol (error correction M, 8-bit mode) that any phone
// camera or reader decodes, on a square white canvas with a quiet zone of at least four
// modules. The picture is dimmed to grey once the session is no longer pending so an
// expired or used code does not invite a scan.
class PairingQrImage final : public QWidget {
  Q_OBJECT
public:
  static constexpr int kCanvasSide = 200;
  static constexpr int kQuietZoneModules = 4;
  static constexpr QRgb kDarkColor = 0xFF111827;
  static constexpr QRgb kDimmedColor = 0xFF9CA3AF;
  static constexpr QRgb kLightColor = 0xFFFFFFFF;

  explicit PairingQrImage(QWidget* parent = nullptr);

  // The square picture of `text` at `sidePixels` device pixels. Modules are whole pixels,
  // centred, with the leftover as extra quiet zone. An empty text, or one too long for any
  // QR version, gives a blank canvas.
  [[nodiscard]] static QImage render(const QString& text, bool dimmed,
                                     int sidePixels = kCanvasSide);

  [[nodiscard]] const QString& text() const noexcept { return m_text; }
  [[nodiscard]] bool isDimmed() const noexcept { return m_dimmed; }
  // Repaints only when the text or the dimmed flag really changes.
  void setText(const QString& text);
  void setDimmed(bool dimmed);

  [[nodiscard]] QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString m_text;
  bool m_dimmed = false;
  // Rendered at the screen's pixel density and kept until the inputs change.
  QImage m_cache;
};

}  // namespace kivo
