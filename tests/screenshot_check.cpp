/*
 * Grabs a widget as a picture and describes in one line of text what is wrong with it, an empty
 * string meaning nothing. The pixels and the widget tree are checked separately and their findings
 * collected, so one problem does not hide the other. Saving comes after both checks, so a picture
 * that failed them is still written.
 */
#include "screenshot_check.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QWidget>

namespace kivo::test {

namespace {

// At least this share of the picture must differ from its most common colour (the
// background): a blank page with a stray pixel or a thin border does not count as content.
// The sparsest real screen (a section with a heading and one card) is about 4%.
constexpr double kMinContentShare = 0.01;

QString blankness(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) {
    return QStringLiteral("the picture is empty");
  }
  QHash<QRgb, qsizetype> counts;
  // Fixes the layout to one 32-bit QRgb per pixel, which the cast of each scan line relies on.
  const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) ++counts[line[x]];
  }
  qsizetype background = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) background = qMax(background, *it);
  const qsizetype total = qsizetype(rgb.width()) * rgb.height();
  const double content = double(total - background) / double(total);
  // In a picture of 100 by 100 pixels, at least 100 must differ from the commonest colour.
  if (counts.size() < 2 || content < kMinContentShare) {
    return QStringLiteral("the picture is blank: %1 colours, %2% of it off the background")
        .arg(counts.size())
        .arg(content * 100, 0, 'f', 3);
  }
  return {};
}

QString missingParts(QWidget& widget, const QStringList& shown) {
  QStringList problems;
  for (const QString& name : shown) {
    // findChild searches descendants only, so the widget's own name is compared first.
    auto* part = widget.objectName() == name ? &widget : widget.findChild<QWidget*>(name);
    if (!part) {
      problems << name + QStringLiteral(" is missing");
    } else if (!part->isVisible()) {
      // isVisible is also false when a parent of the part is hidden.
      problems << name + QStringLiteral(" is hidden");
    } else if (part != &widget &&
               !QRect(part->mapTo(&widget, QPoint()), part->size()).intersects(widget.rect())) {
      // Touching the picture is enough; a part that is partly cut off passes.
      problems << name + QStringLiteral(" is outside the picture");
    }
  }
  return problems.join(QStringLiteral("; "));
}

}  // namespace

QString screenshotProblem(QWidget& widget, const QString& name, const QStringList& shown) {
  const QImage image = widget.grab().toImage();
  QStringList problems;
  if (const QString blank = blankness(image); !blank.isEmpty()) problems << blank;
  if (const QString missing = missingParts(widget, shown); !missing.isEmpty()) problems << missing;

  const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!QDir().mkpath(dir) || !image.save(path)) problems << QStringLiteral("cannot save ") + path;
  }
  if (problems.isEmpty()) return {};
  return name + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
}

}  // namespace kivo::test
