#pragma once

#include "features/home/folders/shared_folders_tab_view_state.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace kivo {

class KivoSwitch;

// "Buat Folder Catatan": a folder name and whether the whole workspace shares the folder.
// Closes with the trimmed name and the switch value on "Simpan" (only with a non-blank
// name), or with nothing on "Batal", Escape or the window's close button.
class CreateFolderDialog final : public QDialog {
  Q_OBJECT
public:
  static constexpr int kWidth = 360;

  explicit CreateFolderDialog(bool initialShared, QWidget* parent = nullptr);

  [[nodiscard]] bool isShared() const;
  [[nodiscard]] QString nameText() const;
  // The result once closed (none until then, and none when cancelled).
  [[nodiscard]] const std::optional<CreateFolderResult>& result() const { return m_result; }

signals:
  // Once, when the dialog closes.
  void closedWith(std::optional<kivo::CreateFolderResult> result);

protected:
  void done(int code) override;

private:
  void save();

  QLineEdit* m_name;
  KivoSwitch* _isShared;
  std::optional<CreateFolderResult> m_result;
  bool m_closed = false;
};

}  // namespace kivo
