#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kivo {

class GoogleWorkspaceNotifier;

// The workspace's Google connection at a glance: status pill, account, scopes, Drive folder,
// the last error, and the button that connects or disconnects. While a consent waits for the
// browser the card shows the consent address (to copy when no browser opened) and "Batal".
//
// Keys: gws_connection_card, gws_status_pill, gws_account_line, gws_scope_line,
// gws_folder_line, gws_error_text, gws_connect_toggle_button, gws_consent_wait,
// gws_consent_url, gws_consent_copy_button, gws_consent_cancel_button.
class GoogleWorkspaceConnectionCard final : public QFrame {
  Q_OBJECT
public:
  explicit GoogleWorkspaceConnectionCard(std::shared_ptr<GoogleWorkspaceNotifier> notifier,
                                         QWidget* parent = nullptr);

  // "drive.file", "Calendar", "Docs", or the scope unchanged.
  [[nodiscard]] static QString _formatScopeLabel(const QString& scope);
  [[nodiscard]] static QString scopeLine(const QStringList& scopes);

private:
  void render();

  std::shared_ptr<GoogleWorkspaceNotifier> m_notifier;
  QLabel* m_iconBox;
  QLabel* m_pill;
  QLabel* m_account;
  QLabel* m_scopes;
  QLabel* m_folder;
  QLabel* m_error;
  QPushButton* m_toggle;
  QWidget* m_wait;
  QLineEdit* m_consentUrl;
};

}  // namespace kivo
