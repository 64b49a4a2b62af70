#pragma once

#include <QFrame>

#include <functional>

namespace kivo {

// The settings screen's pairing card: scan a code on this device (the phone side) or show
// this desktop's code. Keys qr_pairing_preview_card, btn_open_desktop_qr_generator,
// btn_preview_qr_scan.
class QrPairingPreviewCard final : public QFrame {
  Q_OBJECT
public:
  static constexpr const char* kBody =
      "Hubungkan aplikasi seluler Anda dengan aplikasi desktop Linux atau Web Kivo AI secara "
      "aman tanpa memasukkan kata sandi berulang.";

  QrPairingPreviewCard(std::function<void()> onScan, std::function<void()> onShowDesktopCode,
                       QWidget* parent = nullptr);
};

}  // namespace kivo
