// One executable for the wire-record tables of notes, search, pairing, live mode and folders:
// each family is its own QtTest class, and the run fails when any of them fails.
#include "test_support.h"

#include <QCoreApplication>

#include <memory>

namespace kivo::test {
std::unique_ptr<QObject> makeNoteModelsTest();
std::unique_ptr<QObject> makePairingModelsTest();
std::unique_ptr<QObject> makeSearchLiveFolderModelsTest();
}  // namespace kivo::test

int main(int argc, char** argv) {
  kivo::test::prepareScratchEnvironment("models_notes_test");
  QCoreApplication app(argc, argv);
  int failures = 0;
  for (const auto& make : {kivo::test::makeNoteModelsTest, kivo::test::makePairingModelsTest,
                           kivo::test::makeSearchLiveFolderModelsTest}) {
    const std::unique_ptr<QObject> test = make();
    failures += QTest::qExec(test.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
