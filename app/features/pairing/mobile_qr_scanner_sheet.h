#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace kivo {

class KivoApiClient;
class MobileQrScannerSheetState;
class ServiceRegistry;

namespace ui {
class BottomSheet;
}

// The phone side of device pairing: the user pastes the URI the desktop shows, checks who
// asks for access, confirms the code is on their own screen and claims the session for the
// workspace. Text input only; there is no camera.
class MobileQrScannerSheet final : public QWidget {
  Q_OBJECT
public:
  MobileQrScannerSheet(std::shared_ptr<KivoApiClient> api, QString workspaceId,
                       QWidget* parent = nullptr);
  ~MobileQrScannerSheet() override;

  [[nodiscard]] MobileQrScannerSheetState* state() const { return m_state; }

private:
  // "Label : value", the label column 120 px wide and the value in monospace.
  [[nodiscard]] QWidget* _buildVerificationRow(const QString& label, const QString& value) const;
  void _buildHeader(QVBoxLayout* layout);
  void _buildInput(QVBoxLayout* layout);
  void _buildWarningCard(QVBoxLayout* layout);
  void _buildConfirmation(QVBoxLayout* layout);
  void _refresh();
  void _refreshVerificationRows();
  void _refreshClaimButton();
  void _close();

  MobileQrScannerSheetState* m_state;
  QWidget* m_successBanner = nullptr;
  QLabel* m_successText = nullptr;
  QWidget* m_errorCard = nullptr;
  QLabel* m_errorText = nullptr;
  QLineEdit* _payloadController = nullptr;
  QPushButton* m_parseButton = nullptr;
  QWidget* m_verification = nullptr;
  QVBoxLayout* m_verificationRows = nullptr;
  QCheckBox* m_confirmBox = nullptr;
  QPushButton* m_claimButton = nullptr;
  QTimer* m_spinner = nullptr;
  int m_spinnerAngle = 0;
};

// Opens the sheet over the window of `caller` as a modal bottom sheet that may take the full
// height. The API client comes from the registry; the sheet is deleted when it closes.
ui::BottomSheet* showMobileQrScannerSheet(ServiceRegistry& registry, QString workspaceId,
                                          QWidget* caller);

}  // namespace kivo
