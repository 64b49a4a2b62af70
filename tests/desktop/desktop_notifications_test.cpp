#include "core/database/local_kivo_database.h"
#include "core/desktop/desktop_notifier.h"
#include "core/desktop/sync_notifications.h"
#include "main_host_window.h"
#include "private_desktop_session.h"
#include "test_support.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QSignalSpy>

using namespace kivo;

namespace {

const QString kBusName = QStringLiteral("kivo-notifications-test");

}  // namespace

// Notifications reach a real notification server (the stand-in) on a private session bus.
class DesktopNotificationsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::PrivateDesktopSession> m_session;
  std::unique_ptr<DesktopNotifier> m_notifier;

  // What the server received after the first `seen` notifications, up to a sentinel sent
  // last: the bus keeps one connection's messages in order, so when the sentinel is there,
  // everything sent before it is too, and nothing else is on its way.
  int m_sentinels = 0;
  void receivedSince(qsizetype seen, QList<QJsonObject>& got) {
    const QString sentinel = QStringLiteral("sentinel %1").arg(++m_sentinels);
    m_notifier->notify(sentinel, {});
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->notifications().isEmpty() &&
                                 m_session->notifications().last().value("summary") == sentinel,
                             10000);
    got = m_session->notifications().mid(seen);
    got.removeLast();
  }

private slots:
  void initTestCase() {
    m_session = std::make_unique<test::PrivateDesktopSession>();
    QString error;
    QVERIFY2(m_session->start(&error), qPrintable(error));
    QDBusConnection bus = QDBusConnection::connectToBus(m_session->busAddress(), kBusName);
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    m_notifier = std::make_unique<DesktopNotifier>(bus);
  }
  void cleanupTestCase() {
    m_notifier.reset();
    QDBusConnection::disconnectFromBus(kBusName);
    m_session.reset();  // stops the stand-in and the bus
  }

  void syncEventsThatReachTheDesktop_data() {
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("windowInFront");
    QTest::addColumn<QString>("summary");  // empty: no notification
    QTest::newRow("last stage done, window behind") << "embed"
                                                    << "completed" << false << "Catatan siap";
    QTest::newRow("last stage done, window in front") << "embed"
                                                      << "completed" << true << "";
    QTest::newRow("an earlier stage done") << "transcribe"
                                           << "completed" << false << "";
    QTest::newRow("a stage refused") << "summarize"
                                     << "failed" << false << "Sinkronisasi gagal";
    QTest::newRow("the upload refused") << "upload"
                                        << "failed" << false << "Sinkronisasi gagal";
    QTest::newRow("refused, window in front") << "summarize"
                                              << "failed" << true << "";
    QTest::newRow("retried later by itself") << "transcribe"
                                             << "retryable_error" << false << "";
  }
  void syncEventsThatReachTheDesktop() {
    QFETCH(QString, stage);
    QFETCH(QString, outcome);
    QFETCH(bool, windowInFront);
    QFETCH(QString, summary);
    SyncNotifications notifications(m_notifier.get(), {},
                                    [windowInFront] { return windowInFront; });
    const qsizetype seen = m_session->notifications().size();
    notifications.onStageFinished(
        QStringLiteral("ws_personal"), QStringLiteral("note_1"), stage, outcome,
        outcome == QLatin1String("failed") ? QStringLiteral("AI_QUOTA_EXCEEDED") : QString());
    QList<QJsonObject> got;
    receivedSince(seen, got);
    if (QTest::currentTestFailed()) return;
    if (summary.isEmpty()) {
      QVERIFY2(got.isEmpty(),
               qPrintable(got.isEmpty() ? QString() : got.first().value("summary").toString()));
      return;
    }
    QCOMPARE(got.size(), 1);
    const QJsonObject n = got.first();
    QCOMPARE(n.value("summary").toString(), summary);
    QCOMPARE(n.value("app_name").toString(), QStringLiteral("Kivo AI"));
    QCOMPARE(n.value("app_icon").toString(), QStringLiteral("ai.kivo.KivoAI"));
    QCOMPARE(n.value("hints").toObject().value("desktop-entry").toString(),
             QStringLiteral("ai.kivo.KivoAI"));
    QVERIFY(n.value("body").toString().contains(QStringLiteral("Catatan tanpa judul")));
    if (outcome == QLatin1String("failed")) {
      QVERIFY(n.value("body").toString().contains(QStringLiteral("AI_QUOTA_EXCEEDED")));
    }
  }

  // The note's own title, from the local store, names it.
  void readyNoteIsNamedByItsTitle() {
    auto db = LocalKivoDatabase::openAt(test::freshScratchDir(QStringLiteral("db")) +
                                        QStringLiteral("/notes.sqlite"));
    LocalNoteEntity note;
    note.id = QStringLiteral("note_7");
    note.workspaceId = QStringLiteral("ws_personal");
    note.title = QStringLiteral("Rapat anggaran");
    note.sourceType = QStringLiteral("mic");
    note.status = QStringLiteral("ready");
    note.updatedAt = QStringLiteral("2027-01-04T10:00:00.000Z");
    test::waitFor(db->upsertLocalNote(note));
    SyncNotifications notifications(
        m_notifier.get(), [db] { return db; }, [] { return false; });
    const qsizetype seen = m_session->notifications().size();
    notifications.onStageFinished(QStringLiteral("ws_personal"), QStringLiteral("note_7"),
                                  QStringLiteral("embed"), QStringLiteral("completed"), {});
    QTRY_VERIFY_WITH_TIMEOUT(m_session->notifications().size() > seen, 10000);
    QCOMPARE(m_session->notifications().at(seen).value("body").toString(),
             QStringLiteral(
                 "\u201CRapat anggaran\u201D selesai diproses: transkrip dan ringkasan tersedia."));
    db->closeNow();
  }

  // Closing the window over a running recording hides it and says so; clicking the
  // notification brings the window back. Without a recording, closing closes.
  void closingOverARunningRecording() {
    bool recording = true;
    host::MainHostWindow window;
    window.setCloseGuard([&recording] { return recording; },
                         [this] {
                           m_notifier->notify(
                               QString::fromUtf8(host::MainHostWindow::kStillRecordingSummary),
                               QString::fromUtf8(host::MainHostWindow::kStillRecordingBody),
                               DesktopNotifier::Urgency::Critical);
                         });
    QObject::connect(m_notifier.get(), &DesktopNotifier::activated, &window,
                     [&window] { window.bringToFront(); });
    QSignalSpy delivered(m_notifier.get(), &DesktopNotifier::delivered);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const qsizetype seen = m_session->notifications().size();
    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    QTRY_COMPARE(m_session->notifications().size(), seen + 1);
    const QJsonObject n = m_session->notifications().at(seen);
    QCOMPARE(n.value("summary").toString(), QStringLiteral("Rekaman masih berjalan"));
    QCOMPARE(n.value("hints").toObject().value("urgency").toInt(), 2);
    QVERIFY(n.value("actions").toArray().contains(QStringLiteral("default")));
    QTRY_COMPARE(delivered.size(), 1);

    // Another program's notification being clicked is not ours.
    QSignalSpy activated(m_notifier.get(), &DesktopNotifier::activated);
    m_session->invokeAction(static_cast<uint>(n.value("id").toInt()) + 1000,
                            QStringLiteral("default"));
    m_session->invokeAction(static_cast<uint>(n.value("id").toInt()), QStringLiteral("default"));
    QTRY_COMPARE(activated.size(), 1);
    QTRY_VERIFY(window.isVisible());

    recording = false;
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QList<QJsonObject> after;
    receivedSince(m_session->notifications().size(), after);
    QVERIFY(after.isEmpty());
  }
};

KIVO_TEST_MAIN_GUI(DesktopNotificationsTest)
#include "desktop_notifications_test.moc"
