#pragma once

#include "core/async/wait_for.h"

#include <QString>
#include <QtTest/QtTest>

#include <chrono>
#include <source_location>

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

// Long enough for any single step a test waits on (a sanitized build on a loaded machine);
// a step that really takes longer says so at its call site.
inline constexpr std::chrono::milliseconds kDefaultWaitDeadline{std::chrono::seconds(30)};

// Records a failure naming the wait that ran out and aborts the running test function.
[[noreturn]] void failWaitDeadline(std::chrono::milliseconds deadline, const std::source_location& where);

// Runs a task to completion like kivo::waitFor, but never waits past its deadline: a hung
// task fails the test with the file, line and function of the wait instead of sitting out
// CTest's timeout in silence.
template <class T>
T waitFor(QCoro::Task<T> task, std::chrono::milliseconds deadline = kDefaultWaitDeadline,
          std::source_location where = std::source_location::current()) {
  try {
    return kivo::waitFor(std::move(task), deadline);
  } catch (const WaitDeadlineExceeded&) {
    failWaitDeadline(deadline, where);
  }
}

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
