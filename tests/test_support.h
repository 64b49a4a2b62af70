#pragma once

#include <QString>
#include <QtTest/QtTest>

namespace kivo::test {

// Points XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR at a fresh folder
// under KIVO_TEST_SCRATCH (or the system temp dir) so no test touches the user's data.
// Must run before the QCoreApplication is created. Returns the scratch root.
QString prepareScratchEnvironment(const char* testName);

// A fresh, empty sub-folder of the scratch root.
QString freshScratchDir(const QString& name);

// Ends the global thread pool's threads before exit, so that no pooled thread is still
// tearing down its per-thread library state (OpenSSL's) while the libraries' exit handlers run.
void joinPoolThreads();

}  // namespace kivo::test

#define KIVO_TEST_MAIN_IMPL(TestObject, AppClass)                  \
  int main(int argc, char** argv) {                                \
    kivo::test::prepareScratchEnvironment(#TestObject);            \
    AppClass app(argc, argv);                                      \
    app.setAttribute(Qt::AA_Use96Dpi, true);                       \
    TestObject tc;                                                 \
    QTEST_SET_MAIN_SOURCE_PATH                                     \
    const int status = QTest::qExec(&tc, argc, argv);              \
    kivo::test::joinPoolThreads();                                 \
    return status;                                                 \
  }

// Core-only tests (no widgets) and widget tests respectively.
#define KIVO_TEST_MAIN_CORE(TestObject) KIVO_TEST_MAIN_IMPL(TestObject, QCoreApplication)
#define KIVO_TEST_MAIN_GUI(TestObject) KIVO_TEST_MAIN_IMPL(TestObject, QApplication)
