#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace kivo::ui {

struct BottomSheetOptions {
  // When true the sheet may grow to the window's full height; otherwise it stops at 9/16 of
  // it. Content taller than the sheet scrolls either way.
  bool fullHeight = false;
  // A tap on the dimmed area or Escape closes the sheet.
  bool dismissible = true;
  int cornerRadius = 20;
  // Sheets on wide windows stay readable instead of stretching edge to edge.
  int maxWidth = 640;
};

// A modal sheet rising from the bottom of a window: a scrim over the whole window swallows
// clicks and keeps focus inside the sheet; the panel has rounded top corners and keeps clear
// of the on-screen keyboard. The sheet owns its content and deletes itself once dismissed.
class BottomSheet final : public QWidget {
  Q_OBJECT
public:
  // Shows `content` over the window that holds `host` and takes ownership of it.
  static BottomSheet* open(QWidget* content, QWidget* host, BottomSheetOptions options = {});
  // The sheet that shows `widget`, or null.
  [[nodiscard]] static BottomSheet* enclosing(const QWidget* widget);

  ~BottomSheet() override;

  [[nodiscard]] QWidget* content() const { return m_content; }
  [[nodiscard]] QWidget* panel() const { return m_panel; }
  [[nodiscard]] const BottomSheetOptions& options() const { return m_options; }
  [[nodiscard]] bool isDismissed() const { return m_dismissed; }

  // Hides the sheet and deletes it (and its content) from the event loop. Idempotent.
  void dismiss();
  // Whether a tap on the dimmed area or Escape closes the sheet from now on; a sheet whose
  // content must not be lost by a stray key press turns it off for as long as that holds.
  void setDismissible(bool dismissible) { m_options.dismissible = dismissible; }

signals:
  void dismissed();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  BottomSheet(QWidget* window, QWidget* content, BottomSheetOptions options);
  void _layoutPanel();
  void _keepFocusInside(QWidget* now);

  BottomSheetOptions m_options;
  QWidget* m_panel;
  QScrollArea* m_scroll;
  QPointer<QWidget> m_content;
  QPointer<QWidget> m_focusBefore;
  QMetaObject::Connection m_focusWatch;
  bool m_dismissed = false;
};

}  // namespace kivo::ui
