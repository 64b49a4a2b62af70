#pragma once

// A home screen's services for one test: a real local store in the test's own folder and a
// scripted server standing in for the Kivo server (no watch paired: its channel has no
// handler).
#include <QCoreApplication>
#include <QtTest>
#include <memory>

#include "core/auth/token_storage.h"
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "network/scripted_http_server.h"
#include "test_support.h"

namespace kivo::test {

inline LocalNoteEntity homeNote(const QString& id, const QString& workspace, qint64 durationSec,
                                const QString& title = QStringLiteral("Rapat"),
                                const QString& status = QStringLiteral("ready")) {
  LocalNoteEntity n;
  n.id = id;
  n.workspaceId = workspace;
  n.title = title;
  n.sourceType = QStringLiteral("mic");
  n.status = status;
  n.durationSec = durationSec;
  n.syncStatus = QStringLiteral("synced");
  n.updatedAt = QStringLiteral("2026-01-01T10:00:00.000Z");
  return n;
}

struct HomeFixture {
  ScriptedHttpServer server;
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
  std::shared_ptr<LocalKivoDatabase> db;
  QString dir;

  // `baseUrl`: another server than the scripted one (a dev server, or a port nobody serves).
  explicit HomeFixture(const QString& name, const QString& baseUrl = {}) {
    if (!server.listen()) qFatal("scripted server could not listen");
    dir = freshScratchDir(name);
    db = LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
    registry->overrideValue(localDatabaseProvider, db);
    registry->overrideValue(
        apiBaseUrlProvider,
        std::make_shared<const QString>(baseUrl.isEmpty() ? server.baseUrl() : baseUrl));
    registry->overrideValue(binaryMessengerProvider, std::make_shared<BinaryMessenger>());
  }
  ~HomeFixture() {
    // Loads still in flight finish (and find their screen gone) before the services go.
    QTest::qWait(300);
    registry->dispose();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    registry.reset();
    db->closeNow();
  }

  void signIn(const QString& workspaceId = QStringLiteral("ws_personal"),
              const QString& accessToken = QStringLiteral("at-1"),
              const QString& refreshToken = QStringLiteral("rt-1")) {
    kivo::test::waitFor(registry->read(tokenStorageProvider)
                            ->write(AuthCredentials{accessToken, refreshToken, workspaceId}));
  }
  void seed(const QList<LocalNoteEntity>& notes) {
    for (const LocalNoteEntity& n : notes) kivo::test::waitFor(db->upsertLocalNote(n));
  }
};

}  // namespace kivo::test
