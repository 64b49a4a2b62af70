// One executable for the wire-record tables of the note actions and chat, the Google Workspace
// connection and calendar, and workspace administration: each family is its own QtTest class,
// and the run fails when any of them fails.
#include "test_support.h"

#include <QCoreApplication>

#include <memory>

namespace kivo::test {
std::unique_ptr<QObject> makeNoteActionModelsTest();
std::unique_ptr<QObject> makeGoogleModelsTest();
std::unique_ptr<QObject> makeAdminModelsTest();
}  // namespace kivo::test

int main(int argc, char** argv) {
  kivo::test::prepareScratchEnvironment("models_admin_test");
  QCoreApplication app(argc, argv);
  int failures = 0;
  for (const auto& make : {kivo::test::makeNoteActionModelsTest, kivo::test::makeGoogleModelsTest,
                           kivo::test::makeAdminModelsTest}) {
    const std::unique_ptr<QObject> test = make();
    failures += QTest::qExec(test.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
