#include "features/pairing/pairing_qr_image.h"

#include <QLoggingCategory>
#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

Q_LOGGING_CATEGORY(lcPairingQr, "kivo.pairing.qr")

namespace kivo {

namespace {

struct QrCodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeDeleter>;

QrCodePtr encode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library pick the smallest symbol that holds the bytes; 8-bit mode
  // keeps the URI byte for byte (no Kanji or alphanumeric reinterpretation).
  return QrCodePtr(QRcode_encodeData(static_cast<int>(bytes.size()),
                                     reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                     QR_ECLEVEL_M));
}

}  // namespace

PairingQrImage::PairingQrImage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desktop_qr_image"));
  setFixedSize(kCanvasSide, kCanvasSide);
}

QImage PairingQrImage::render(const QString& text, bool dimmed, int sidePixels) {
  QImage image(sidePixels, sidePixels, QImage::Format_ARGB32);
  image.fill(kLightColor);
  if (text.isEmpty()) return image;

  const QrCodePtr code = encode(text);
  if (!code) {
    // Only a text beyond the largest symbol gets here; the URI itself is not logged.
    qCWarning(lcPairingQr) << "pairing URI of" << text.size() << "characters cannot be encoded";
    return image;
  }

  const int modules = code->width;
  const int withQuietZone = modules + 2 * kQuietZoneModules;
  // Whole pixels per module keep every edge sharp for camera readers; if even one pixel per
  // module does not fit, fall back to fractional modules rather than cropping.
  const double scale = sidePixels >= withQuietZone
                           ? std::floor(static_cast<double>(sidePixels) / withQuietZone)
                           : static_cast<double>(sidePixels) / withQuietZone;
  const bool wholePixels = scale >= 1.0;
  const double origin = wholePixels ? std::floor((sidePixels - modules * scale) / 2.0)
                                    : (sidePixels - modules * scale) / 2.0;

  QPainter painter(&image);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(dimmed ? kDimmedColor : kDarkColor));
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      // Bit 0 of each byte is the module's colour; the other bits are encoder bookkeeping.
      if ((code->data[row * modules + column] & 1) == 0) continue;
      painter.drawRect(QRectF(origin + column * scale, origin + row * scale, scale, scale));
    }
  }
  return image;
}

void PairingQrImage::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  m_cache = {};
  update();
}

void PairingQrImage::setDimmed(bool dimmed) {
  if (dimmed == m_dimmed) return;
  m_dimmed = dimmed;
  m_cache = {};
  update();
}

QSize PairingQrImage::sizeHint() const {
  return {kCanvasSide, kCanvasSide};
}

void PairingQrImage::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  const int side = static_cast<int>(std::lround(kCanvasSide * ratio));
  if (m_cache.isNull() || m_cache.width() != side) {
    m_cache = render(m_text, m_dimmed, side);
    m_cache.setDevicePixelRatio(ratio);
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), m_cache);
}

}  // namespace kivo
