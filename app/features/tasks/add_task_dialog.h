#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace kivo {

// "Tambah Tugas Baru": one title field. "Simpan" or the field's Enter closes it with the
// trimmed title (which may be empty); "Batal", Escape or closing the window gives nothing.
class AddTaskDialog final : public QDialog {
  Q_OBJECT
public:
  static constexpr const char* kTitle = "Tambah Tugas Baru";
  static constexpr const char* kHint = "Judul tindak lanjut / tugas...";
  static constexpr const char* kSave = "Simpan";
  static constexpr const char* kCancel = "Batal";

  explicit AddTaskDialog(QWidget* parent = nullptr);

  // Set once the dialog has closed through "Simpan" or Enter.
  [[nodiscard]] const std::optional<QString>& result() const { return m_result; }

signals:
  // Emitted once as the dialog closes, with result().
  void closedWith(const std::optional<QString>& title);

protected:
  void showEvent(QShowEvent* event) override;

private:
  void _save();

  QLineEdit* m_field;
  std::optional<QString> m_result;
};

}  // namespace kivo
