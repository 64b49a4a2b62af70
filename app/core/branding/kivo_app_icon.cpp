#include "core/branding/kivo_app_icon.h"

#include "core/branding/kivo_brand_mark.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kivo::app_icon {

namespace {

constexpr QRgb kTile = 0xFFFFFFFF;
constexpr QRgb kTileEdge = 0xFFD9DCF2;  // a faint indigo rim keeps the tile apart from white panels

QString number(qreal value) {
  return QString::number(value, 'g', 6);
}

QString svgPathData(const QPainterPath& path) {
  QStringList parts;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        parts << QStringLiteral("M%1 %2").arg(number(e.x), number(e.y));
        break;
      case QPainterPath::LineToElement:
        parts << QStringLiteral("L%1 %2").arg(number(e.x), number(e.y));
        break;
      case QPainterPath::CurveToElement: {
        const QPainterPath::Element c2 = path.elementAt(i + 1);
        const QPainterPath::Element end = path.elementAt(i + 2);
        parts << QStringLiteral("C%1 %2 %3 %4 %5 %6")
                     .arg(number(e.x), number(e.y), number(c2.x), number(c2.y), number(end.x),
                          number(end.y));
        i += 2;
        break;
      }
      case QPainterPath::CurveToDataElement:
        break;
    }
  }
  return parts.join(QLatin1Char(' '));
}

}  // namespace

QImage render(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const qreal s = side;
  const qreal edge = std::max<qreal>(1.0, s / 64.0);
  p.setPen(QPen(QColor::fromRgba(kTileEdge), edge));
  p.setBrush(QColor::fromRgba(kTile));
  const QRectF tile(edge / 2, edge / 2, s - edge, s - edge);
  p.drawRoundedRect(tile, s * kCornerShare, s * kCornerShare);
  p.translate(s * kMarginShare, s * kMarginShare);
  KivoMonogramPainter(QColor::fromRgba(KivoBrandMark::kPrimary),
                      QColor::fromRgba(KivoBrandMark::kAccent))
      .paint(p, QSizeF(s * (1 - 2 * kMarginShare), s * (1 - 2 * kMarginShare)));
  p.end();
  return image;
}

QString svg() {
  const qreal side = KivoMonogramPainter::kDesignSide;
  const qreal scale = 1 - 2 * kMarginShare;
  auto hex = [](QRgb rgb) { return QColor::fromRgba(rgb).name(QColor::HexRgb); };
  QString accents;
  for (const QPainterPath& accent : KivoMonogramPainter::accentPaths()) {
    accents += QStringLiteral(
                   "    <path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"%3\" "
                   "stroke-linecap=\"round\"/>\n")
                   .arg(svgPathData(accent), hex(KivoBrandMark::kAccent),
                        number(KivoMonogramPainter::kAccentWidth));
  }
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
             "viewBox=\"0 0 %1 %1\">\n"
             "  <title>Kivo AI</title>\n"
             "  <rect x=\"0.625\" y=\"0.625\" width=\"%2\" height=\"%2\" rx=\"%3\" fill=\"%4\" "
             "stroke=\"%5\" stroke-width=\"1.25\"/>\n"
             "  <g transform=\"translate(%6 %6) scale(%7)\">\n"
             "    <path d=\"%8\" fill=\"none\" stroke=\"%9\" stroke-width=\"%10\" "
             "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n")
             .arg(number(side), number(side - 1.25), number(side * kCornerShare), hex(kTile),
                  hex(kTileEdge), number(side * kMarginShare), number(scale),
                  svgPathData(KivoMonogramPainter::primaryPath()), hex(KivoBrandMark::kPrimary))
             .arg(number(KivoMonogramPainter::kPrimaryWidth)) +
         accents + QStringLiteral("  </g>\n</svg>\n");
}

QIcon windowIcon() {
  const QString name = QString::fromLatin1(kIconName);
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(render(side)));
  return icon;
}

}  // namespace kivo::app_icon
