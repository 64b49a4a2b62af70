#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kivo {

class NoteDetailState;

// The Summary tab: the row of AI actions (each with its own spinner while it runs), the
// result cards of those actions, the summary and the action items with their local ticks.
// Texts from the server are shown as plain text.
class SummaryTabView final : public QWidget {
  Q_OBJECT
public:
  explicit SummaryTabView(NoteDetailState& state, QWidget* parent = nullptr);

  // The templates dialog flow: the list request, then the dialog.
  void openCustomTemplates();
  void openCreateTemplate();
  void openTranslate();
  void openMoveToFolder();

private:
  class ActionButton;

  void _refresh();
  void _refreshActionItems();
  QCoro::Task<void> _templatesFlow();
  QCoro::Task<void> _moveFlow();
  void _snackbar(const QString& text);

  NoteDetailState& m_state;
  ActionButton* m_deep;
  ActionButton* m_export;
  ActionButton* m_templates;
  ActionButton* m_tts;
  ActionButton* m_translate;
  ActionButton* m_email;
  ActionButton* m_move;
  QLabel* m_modelBadge;

  QFrame* m_ttsBanner;
  QLabel* m_ttsTitle;
  QLabel* m_ttsLine;
  QFrame* m_translateCard;
  QLabel* m_translateHeader;
  QLabel* m_translateSummary;
  QLabel* m_translateTranscriptHeading;
  QLabel* m_translateTranscript;
  QFrame* m_emailCard;
  QLabel* m_emailSubject;
  QLabel* m_emailBody;
  QFrame* m_exportBanner;
  QLabel* m_exportTitle;
  QLabel* m_exportUrl;
  QFrame* m_exportErrorBanner;
  QLabel* m_exportError;
  QLabel* m_summaryText;
  QLabel* m_actionItemsHeading;
  QVBoxLayout* m_actionItemsLayout;
  QList<QCheckBox*> m_actionItemBoxes;
  QStringList m_shownActionItems;
};

}  // namespace kivo
