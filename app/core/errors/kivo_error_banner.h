#pragma once

#include "core/errors/error_code.h"
#include "core/errors/error_ux_mapper.h"
#include "core/errors/kivo_api_exception.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kivo {

// An inline card that explains a server error where it happened: icon, title, the code's wire
// name, the message, and the suggested action as a button on the right. It keeps only its
// inputs; what it shows always comes straight from ErrorUxMapper.
class KivoErrorBanner final : public QWidget {
  Q_OBJECT
public:
  using ActionCallback = std::function<void()>;

  // Without a callback the action button is still shown (the user learns what would help)
  // but disabled, since there is nothing this screen can do about it.
  explicit KivoErrorBanner(ErrorCode code, std::optional<KivoApiException> exception = std::nullopt,
                           ActionCallback onAction = {}, QWidget* parent = nullptr);
  // For a description made elsewhere: a failure that never reached the server
  // (describeFailure) or a screen's own wording of a refusal.
  explicit KivoErrorBanner(ErrorUxDescriptor description, ActionCallback onAction = {},
                           QWidget* parent = nullptr);

  [[nodiscard]] ErrorCode code() const noexcept { return m_code; }
  [[nodiscard]] ErrorUxDescriptor description() const;
  // Null only when the description has no action label and there is no callback.
  [[nodiscard]] QPushButton* actionButton() const noexcept { return m_action; }

  [[nodiscard]] static QString objectNameFor(ErrorCode code);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void build();
  void triggerAction();

  ErrorCode m_code;
  std::optional<KivoApiException> m_exception;
  std::optional<ErrorUxDescriptor> m_described;
  ActionCallback m_onAction;
  QPushButton* m_action = nullptr;
};

}  // namespace kivo
