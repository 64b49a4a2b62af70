#pragma once

// Pictures of screens that a test both checks and, when asked, keeps for a person to look at.
#include <QString>
#include <QStringList>
#include <QtTest/QtTest>

class QWidget;

namespace kivo::test {

// What is wrong with a picture of `widget`, or "" when nothing is: the picture is blank (one
// colour, or all but a few pixels of one), or a widget named in `shown` is missing under
// `widget`, hidden, or outside the picture. When KIVO_SCREENSHOT_DIR names a folder, the
// picture is also saved there as `name`.png.
QString screenshotProblem(QWidget& widget, const QString& name, const QStringList& shown);

}  // namespace kivo::test

// Checks a picture of `widget` with screenshotProblem and fails the test with its text.
#define KIVO_VERIFY_SCREENSHOT(widget, name, ...)                                                \
  do {                                                                                           \
    const QString screenshotProblem_ = kivo::test::screenshotProblem(widget, name, __VA_ARGS__); \
    QVERIFY2(screenshotProblem_.isEmpty(), qPrintable(screenshotProblem_));                      \
  } while (false)
