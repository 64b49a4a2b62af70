// Writes the application icon into an icon-theme tree: the scalable SVG and a PNG for each
// size given, drawn from the brand mark.
//
//   kivo-render-icons OUT_DIR NAME SIZE...
//   → OUT_DIR/hicolor/scalable/apps/NAME.svg, OUT_DIR/hicolor/SxS/apps/NAME.png

#include "core/branding/kivo_app_icon.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: kivo-render-icons OUT_DIR NAME SIZE...\n", stderr);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);

  const QString scalableDir = out + QStringLiteral("/hicolor/scalable/apps");
  QFile svg(scalableDir + QLatin1Char('/') + name + QStringLiteral(".svg"));
  if (!QDir().mkpath(scalableDir) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      svg.write(kivo::app_icon::svg().toUtf8()) < 0) {
    std::fprintf(stderr, "kivo-render-icons: cannot write %s\n", qPrintable(svg.fileName()));
    return 1;
  }
  svg.close();

  for (int i = 3; i < argc; ++i) {
    bool ok = false;
    const int side = QString::fromLatin1(argv[i]).toInt(&ok);
    if (!ok || side < 1 || side > 1024) {
      std::fprintf(stderr, "kivo-render-icons: bad size %s\n", argv[i]);
      return 2;
    }
    const QString dir = out + QStringLiteral("/hicolor/%1x%1/apps").arg(side);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QImageWriter writer(file, "png");
    if (!QDir().mkpath(dir) || !writer.write(kivo::app_icon::render(side))) {
      std::fprintf(stderr, "kivo-render-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
