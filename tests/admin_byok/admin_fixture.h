#pragma once

// The admin screen's fixture: a registry whose API client talks to a scripted server, the
// server's usual answers for one workspace, and lookups of controls by key.
#include "core/auth/token_storage.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QtTest/QtTest>

#include <memory>

namespace kivo::test {

inline const QString kSettingsPath = QStringLiteral("/v1/settings/ai");
inline const QString kWorkspacesPath = QStringLiteral("/v1/workspaces");
inline const QString kMetricsPath = QStringLiteral("/v1/workspaces/ws_a/metrics");
inline const QString kMembersPath = QStringLiteral("/v1/workspaces/ws_a/members");
inline const QString kAuditPath = QStringLiteral("/v1/workspaces/ws_a/audit-logs");
inline const QString kPolicyPath = QStringLiteral("/v1/workspaces/ws_a/system-audio-policy");
inline const QString kKeyPath = QStringLiteral("/v1/settings/ai/byok-key");
inline const QString kTestKeyPath = QStringLiteral("/v1/settings/ai/test-key");

inline Json settingsJson(Json overrides = Json::object()) {
  Json s{{"can_use_pro", true},
         {"can_use_byok", true},
         {"active_ai_mode", "pro"},
         {"has_byok_key", true},
         {"byok_masked_preview", "AIza••••••••x9Qk"},
         {"key_tier", "unknown"},
         {"workspace_type", "office"},
         {"daily_pro_quota_mins", 120},
         {"used_pro_mins_today", 30},
         {"quota_reset_date", "2027-01-05"}};
  for (auto it = overrides.begin(); it != overrides.end(); ++it) s[it.key()] = it.value();
  return s;
}

inline Json workspacesJson(bool allowSystemAudio) {
  return {{"workspaces", Json::array({{{"id", "ws_a"},
                                       {"slug", "a"},
                                       {"name", "Kantor A"},
                                       {"type", "office"},
                                       {"role", "admin"},
                                       {"effective_can_use_pro", true},
                                       {"effective_can_use_byok", true},
                                       {"allow_desktop_system_audio", allowSystemAudio}}})}};
}

inline Json memberJson(const char* userId, const char* email, const char* role = nullptr,
                       const char* displayName = nullptr) {
  Json m{{"workspace_id", "ws_a"}, {"user_id", userId}, {"email", email}};
  if (role) m["role"] = role;
  if (displayName) m["display_name"] = displayName;
  return m;
}

inline Json auditJson(const char* id, const char* action, const char* createdAt) {
  return {{"id", id},
          {"workspace_id", "ws_a"},
          {"actor_user_id", "u_owner"},
          {"actor_email", "owner@kantor.test"},
          {"action", action},
          {"target_user_id", "u_2"},
          {"created_at", createdAt}};
}

struct AdminFixture {
  ApiFixture api;
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();

  AdminFixture() {
    api.signIn();
    registry->overrideValue(tokenStorageProvider,
                            std::static_pointer_cast<TokenStorage>(api.tokens));
    registry->overrideValue(kivoApiClientProvider, std::shared_ptr<KivoApiClient>(
                                                       api.client.get(), [](KivoApiClient*) {}));
    api.server.always(
        "GET", QStringLiteral("/v1/integrations/google/status"),
        ScriptedResponse::json(200, {{"workspace_id", "ws_a"}, {"connected", false}}));
  }

  // The usual answers of a loaded admin screen; each can be replaced by a queued answer.
  void scriptDefaults(bool allowSystemAudio = false, Json settings = settingsJson()) {
    api.server.always("GET", kSettingsPath, ScriptedResponse::json(200, settings));
    api.server.always("GET", kWorkspacesPath,
                      ScriptedResponse::json(200, workspacesJson(allowSystemAudio)));
    api.server.always("GET", kMetricsPath, ScriptedResponse::json(200, {{"workspace_id", "ws_a"}}));
    api.server.always(
        "GET", kMembersPath,
        ScriptedResponse::json(
            200,
            {{"members", Json::array({memberJson("u_owner", "owner@kantor.test", "owner", "Olivia"),
                                      memberJson("u_2", "budi@kantor.test")})}}));
    api.server.always("GET", kAuditPath, ScriptedResponse::json(200, {{"logs", Json::array()}}));
  }
};

template <class T>
T* child(QObject* root, const QString& name) {
  return root->findChild<T*>(name);
}

inline bool shown(QWidget* root, const QString& name) {
  auto* w = root->findChild<QWidget*>(name);
  return w && w->isVisibleTo(root);
}

inline QString textOf(QWidget* root, const QString& name) {
  auto* label = root->findChild<QLabel*>(name);
  return label ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

inline QStringList labelTexts(QWidget* root) {
  QStringList out;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (l->isVisibleTo(root)) out << l->text();
  }
  return out;
}

}  // namespace kivo::test
