// The wire-record tables' checks, and the main of each record-table executable: it runs every
// family registered with KIVO_RECORD_TABLES and fails when any of them fails.
#include "record_tables.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <vector>

namespace kivo::test {

namespace {

// The list is a function-local static, so it is built on first use and is ready for registrations
// made during static initialization, whatever order the source files are initialized in.
std::vector<TableFactory>& registeredTables() {
  static std::vector<TableFactory> factories;
  return factories;
}

}  // namespace

RecordTables::RecordTables(TableFactory make) {
  registeredTables().push_back(make);
}

QString readOutcome(const Reader& reader, const wire::Json& json) {
  try {
    reader(json);
    return {};
  } catch (const WireTypeError& e) {
    return e.key();
  } catch (const FormatException&) {
    return QStringLiteral("FormatException");
  }
}

void addRejectColumns() {
  QTest::addColumn<QString>("record");
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("failingKey");  // empty: the read succeeds
}

void rejectRow(const char* name, const QString& record, const QByteArray& json,
               const QString& failingKey) {
  QTest::newRow(name) << record << json << failingKey;
}

void checkRejectRow(const Readers& readers) {
  QFETCH(QString, record);
  QFETCH(QByteArray, json);
  QFETCH(QString, failingKey);
  // An unknown name must stop here: value() would return an empty std::function, and calling that
  // throws.
  QVERIFY2(readers.contains(record), qPrintable(record));
  // The text is parsed before readOutcome enters its try block, so malformed row JSON escapes as a
  // parser exception and is not reported as a read outcome.
  QCOMPARE(readOutcome(readers.value(record), parseJson(json)), failingKey);
}

void addReadColumns() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QVariant>("expected");
}

void addWriteColumns() {
  QTest::addColumn<QVariant>("request");
  QTest::addColumn<QString>("json");
}

}  // namespace kivo::test

int main(int argc, char** argv) {
  const QByteArray name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
  kivo::test::prepareScratchEnvironment(name.constData());
  QCoreApplication app(argc, argv);
  int failures = 0;
  for (const kivo::test::TableFactory make : kivo::test::registeredTables()) {
    const std::unique_ptr<QObject> tables = make();
    // qExec returns the count of failed tests, so one failing family does not keep later ones from
    // running.
    failures += QTest::qExec(tables.get(), argc, argv);
  }
  // An empty registry also exits with 1, so an executable that registered no family cannot pass.
  return failures == 0 && !kivo::test::registeredTables().empty() ? 0 : 1;
}
