/*
 * Builds the dialogs' widgets in code and turns what the user picks into values that can be read
 * after closing. Each constructor lays out its form and connects its buttons to accept(), reject()
 * or a handler that stores a result first. Results are written before accept(), so a slot on
 * finished() already sees them. The creation form is the one with a waiting phase: it validates,
 * runs the supplied coroutine, then either closes with the created template or stays open with an
 * error. The translation and folder forms store nothing on confirm and derive their answers from
 * the checked button of a QButtonGroup.
 */
#include "features/note_detail/note_detail_dialogs.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/ui/label_helpers.h"
#include "core/ui/line_icon.h"
#include "core/ui/theme.h"
#include "features/note_detail/note_detail_state.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

// A QLabel guesses its text format by default, so a template name such as "<b>Sync</b>" would be
// rendered as markup. Forcing plain text shows it as typed.
QLabel* plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* flatButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  return button;
}

// A row of choice chips of which exactly one is checked.
QButtonGroup* chipRow(const QList<std::pair<QString, QString>>& chips, QVBoxLayout* into,
                      QWidget* parent) {
  auto* group = new QButtonGroup(parent);
  // In an exclusive group, checking one chip unchecks the previous one, and clicking the checked
  // chip does not clear it.
  group->setExclusive(true);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  const ui::ColorScheme& c = ui::appScheme();
  // The first string is the visible text and the second the object name.
  // TranslateDialog::language() reads back the former and scope() the latter.
  for (const auto& [label, key] : chips) {
    auto* chip = new QPushButton(label, parent);
    chip->setObjectName(key);
    chip->setCheckable(true);
    chip->setProperty("chip", true);
    // The four colours fill %1 to %4 in order; %3 appears twice, so a checked chip's border takes
    // its background colour.
    chip->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                       " border-radius: 8px; padding: 4px 10px; min-height: 0; font-weight: 500; }"
                       "QPushButton:checked { background: %3; color: %4; border-color: %3; }")
            .arg(c.onSurface.name(), c.outline.name(), c.secondaryContainer.name(),
                 c.onSecondaryContainer.name()));
    group->addButton(chip);
    row->addWidget(chip);
  }
  row->addStretch();
  into->addLayout(row);
  // Together with exclusivity this keeps checkedButton() from being null, which language() and
  // scope() rely on. The list must not be empty, because first() needs an element.
  group->buttons().first()->setChecked(true);
  return group;
}

}  // namespace

// ---- Templates -----------------------------------------------------------------------------

TemplatesDialog::TemplatesDialog(const QList<CustomTemplateDto>& templates, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("custom_templates_dialog"));
  setWindowTitle(QStringLiteral("Custom Templates Workspace"));
  auto* layout = new QVBoxLayout(this);
  auto* title = plain(QStringLiteral("Custom Templates Workspace"), this);
  QFont titleFont = title->font();
  // The title scales with the dialog's font: 10 pt text gives a 13 pt title.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title->setFont(titleFont);
  layout->addWidget(title);

  if (templates.isEmpty()) {
    auto* empty = ui::wrappedLabel(
        QStringLiteral("Belum ada Custom Template di workspace ini. Buat template pertama Anda "
                       "untuk format ringkasan standar tim."),
        this);
    empty->setFixedWidth(440);
    layout->addWidget(empty);
  } else {
    // Created without a parent because QScrollArea::setWidget() below takes ownership of it.
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    for (qsizetype i = 0; i < templates.size(); ++i) {
      const CustomTemplateDto& t = templates[i];
      if (i > 0) {
        auto* divider = new QFrame(list);
        divider->setFrameShape(QFrame::HLine);
        rows->addWidget(divider);
      }
      auto* row = new QHBoxLayout;
      auto* texts = new QVBoxLayout;
      auto* name = plain(t.name, list);
      QFont bold = name->font();
      bold.setWeight(QFont::DemiBold);
      name->setFont(bold);
      texts->addWidget(name);
      // At most two lines of the prompt, the rest elided.
      auto* prompt = plain(QString(), list);
      // The first line is filled greedily, word by word, and measured in the label's own font.
      // With a 4 px space and words of 200, 90 and 80 px, the line grows to 200, then 294; the
      // third word would make 378, so the loop stops with used at 2.
      const QFontMetrics metrics(prompt->font());
      // simplified() turns line breaks and runs of spaces into single spaces, so the split yields
      // no empty words between others. A blank prompt gives one empty word and therefore an empty
      // label.
      const QStringList words = t.systemPrompt.simplified().split(QLatin1Char(' '));
      QString firstLine;
      qsizetype used = 0;
      for (; used < words.size(); ++used) {
        const QString next =
            firstLine.isEmpty() ? words[used] : firstLine + QLatin1Char(' ') + words[used];
        // A first word wider than 300 px is still taken. Without the second condition the loop
        // would stop at once and leave the first line empty.
        if (metrics.horizontalAdvance(next) > 300 && !firstLine.isEmpty()) break;
        firstLine = next;
      }
      // Once every word fits on the first line, mid() returns an empty list, and the label gets no
      // line break or second line.
      const QString rest = QStringList(words.mid(used)).join(QLatin1Char(' '));
      prompt->setText(rest.isEmpty() ? firstLine
                                     : firstLine + QLatin1Char('\n') +
                                           metrics.elidedText(rest, Qt::ElideRight, 300));
      prompt->setToolTip(t.systemPrompt);
      texts->addWidget(prompt);
      row->addLayout(texts, 1);
      auto* apply = new QPushButton(QStringLiteral("Terapkan"), list);
      apply->setObjectName(QStringLiteral("apply_template_") + t.id);
      // The template is captured by value, because the reference t points into the caller's list,
      // which need not live as long as the dialog. Choice and template are set before accept(),
      // since that call emits finished().
      connect(apply, &QPushButton::clicked, this, [this, t] {
        m_choice = Choice::apply;
        m_chosen = t;
        accept();
      });
      m_applyButtons << apply;
      row->addWidget(apply);
      rows->addLayout(row);
    }
    auto* scroll = new QScrollArea(this);
    // The rows' layout is already set on the list at this point, as QScrollArea requires for the
    // content to be sized properly.
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(440);
    scroll->setMaximumHeight(260);
    layout->addWidget(scroll);
  }

  auto* actions = new QHBoxLayout;
  actions->addStretch();
  auto* close = flatButton(QStringLiteral("Tutup"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto* create = new QPushButton(QStringLiteral("Buat Template"), this);
  // The plus is drawn in the icon grid's coordinates, centred on (12, 12), and not in the 16
  // pixels of the finished icon.
  create->setIcon(QIcon(ui::paintLineIcon(16, [](QPainter& p) {
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 5), QPointF(12, 19));
    p.drawLine(QPointF(5, 12), QPointF(19, 12));
  })));
  create->setObjectName(QStringLiteral("btn_open_create_template"));
  // Applying and creating both end in accept(), so the dialog's result code cannot tell them
  // apart; choice() does. Rejecting leaves it at closed.
  connect(create, &QPushButton::clicked, this, [this] {
    m_choice = Choice::create;
    accept();
  });
  actions->addWidget(close);
  actions->addWidget(create);
  layout->addLayout(actions);
}

// Touches the buttons of the template rows alone, so closing and creating stay available. With no
// templates the list is empty and the call has no effect.
void TemplatesDialog::setApplyEnabled(bool enabled) {
  for (QPushButton* button : m_applyButtons) button->setEnabled(enabled);
}

// ---- Create template -----------------------------------------------------------------------

CreateTemplateDialog::CreateTemplateDialog(Creator creator, QWidget* parent)
    : QDialog(parent),
      m_creator(std::move(creator)),
      m_name(new QLineEdit(this)),
      m_prompt(new QPlainTextEdit(this)),
      m_error(ui::wrappedLabel(QString(), this)),
      m_cancel(flatButton(QStringLiteral("Batal"), this)),
      m_saveButton(new QPushButton(QStringLiteral("Simpan Template"), this)) {
  setObjectName(QStringLiteral("create_template_dialog"));
  setWindowTitle(QStringLiteral("Buat Custom Template"));
  auto* outer = new QVBoxLayout(this);
  auto* title = plain(QStringLiteral("Buat Custom Template"), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title->setFont(titleFont);
  outer->addWidget(title);

  // The input fields were created as children of the dialog in the initialiser list. Adding them
  // to this widget's layout moves them under it, so they scroll with the form.
  auto* body = new QWidget;
  body->setFixedWidth(420);
  auto* fields = new QVBoxLayout(body);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->addWidget(plain(QStringLiteral("Nama Template"), body));
  m_name->setObjectName(QStringLiteral("template_name_input"));
  m_name->setPlaceholderText(QStringLiteral("Executive Weekly Sync"));
  m_name->setAccessibleName(QStringLiteral("Nama Template"));
  fields->addWidget(m_name);
  fields->addWidget(plain(QStringLiteral("Instruksi System Prompt"), body));
  m_prompt->setObjectName(QStringLiteral("template_prompt_input"));
  m_prompt->setPlaceholderText(
      QStringLiteral("Ringkas keputusan kunci, risiko, dan pemilik tugas."));
  m_prompt->setAccessibleName(QStringLiteral("Instruksi System Prompt"));
  // Tab moves on to the next control; otherwise the editor would keep it and insert a tab
  // character.
  m_prompt->setTabChangesFocus(true);
  // The editor's height follows its font: with a line spacing of 16 px it ranges from 68 px (3
  // lines plus 20) to 100 px (5 lines plus 20).
  const int line = QFontMetrics(m_prompt->font()).lineSpacing();
  m_prompt->setMinimumHeight(3 * line + 20);
  m_prompt->setMaximumHeight(5 * line + 20);
  fields->addWidget(m_prompt);
  m_error->setObjectName(QStringLiteral("create_template_error"));
  ui::setInk(m_error, ui::appScheme().error);
  // The explicit hide() is also what errorText() tests, so a fresh dialog reports no error.
  m_error->hide();
  fields->addWidget(m_error);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(body);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);

  auto* actions = new QHBoxLayout;
  actions->addStretch();
  m_saveButton->setObjectName(QStringLiteral("btn_save_custom_template"));
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_saveButton, &QPushButton::clicked, this, &CreateTemplateDialog::_save);
  actions->addWidget(m_cancel);
  actions->addWidget(m_saveButton);
  outer->addLayout(actions);
}

// isHidden() is true only for a label hidden itself, whereas isVisible() would also be false while
// the dialog is not on screen. An error is thus reported even before the dialog is shown.
QString CreateTemplateDialog::errorText() const {
  return m_error->isHidden() ? QString() : m_error->text();
}

// Checks the trimmed input before anything is started. On a validation error no coroutine runs,
// the buttons stay enabled and the typed text is kept.
void CreateTemplateDialog::_save() {
  const QString name = m_name->text().trimmed();
  const QString prompt = m_prompt->toPlainText().trimmed();
  if (const auto error = NoteDetailState::templateInputError(name, prompt)) {
    _showError(*error);
    return;
  }
  spawn(_create(name, prompt), this);
}

// The strings are taken by value so that they live in the coroutine frame. References to the
// locals of _save() would dangle after the first suspension.
QCoro::Task<void> CreateTemplateDialog::_create(QString name, QString prompt) {
  // The dialog can be destroyed while the creator is awaited. The guard is therefore made before
  // the wait, and both paths after it check the guard before touching a member.
  const LifetimeGuard guard(this);
  // With the save button disabled, a second click cannot start another creation during the wait.
  // Success leaves the buttons disabled, as the dialog closes.
  _setSaving(true);
  m_error->hide();
  try {
    CustomTemplateDto created = co_await m_creator(name, prompt);
    if (guard.isGone()) co_return;
    // Stored before accept(), so created() is filled by the time finished() is emitted.
    m_created = std::move(created);
    accept();
  } catch (...) {
    // The failure path resumes from the same wait, so it needs its own check. If the dialog still
    // exists, it stays open with its fields untouched for another try.
    if (guard.isGone()) co_return;
    _setSaving(false);
    // The namespace has to be spelled out, because the member errorText() hides the free function
    // of the same name inside this class.
    _showError(kivo::errorText(std::current_exception()));
  }
}

void CreateTemplateDialog::_setSaving(bool saving) {
  m_cancel->setEnabled(!saving);
  m_saveButton->setEnabled(!saving);
}

void CreateTemplateDialog::_showError(const QString& text) {
  m_error->setText(text);
  m_error->show();
}

// ---- Translate -----------------------------------------------------------------------------

TranslateDialog::TranslateDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("translate_dialog"));
  setWindowTitle(QStringLiteral("Terjemahkan Catatan"));
  auto* layout = new QVBoxLayout(this);
  auto* title = plain(QStringLiteral("Terjemahkan Catatan"), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title->setFont(titleFont);
  layout->addWidget(title);
  auto* content = new QWidget(this);
  content->setFixedWidth(360);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 0, 0, 0);
  body->addWidget(plain(QStringLiteral("Pilih Bahasa Tujuan:"), content));
  QList<std::pair<QString, QString>> languages;
  for (const QString& language : {QStringLiteral("English"), QStringLiteral("Bahasa Indonesia"),
                                  QStringLiteral("Japanese"), QStringLiteral("Mandarin")}) {
    // The object name is derived from the label: "Bahasa Indonesia" becomes
    // "translate_lang_bahasa_indonesia".
    languages.append(
        {language, QStringLiteral("translate_lang_") +
                       language.toLower().replace(QLatin1Char(' '), QLatin1Char('_'))});
  }
  m_languages = chipRow(languages, body, content);
  body->addWidget(plain(QStringLiteral("Cakupan Terjemahan:"), content));
  m_scopes =
      chipRow({{QStringLiteral("Ringkasan"), QStringLiteral("translate_scope_summary")},
               {QStringLiteral("Ringkasan + Transkrip"), QStringLiteral("translate_scope_both")}},
              body, content);
  layout->addWidget(content);

  auto* actions = new QHBoxLayout;
  actions->addStretch();
  auto* cancel = flatButton(QStringLiteral("Batal"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* confirm = new QPushButton(QStringLiteral("Terjemahkan"), this);
  confirm->setObjectName(QStringLiteral("btn_confirm_translate"));
  connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(cancel);
  actions->addWidget(confirm);
  layout->addLayout(actions);
}

// The label doubles as the returned value, so rewording or translating a chip also changes what
// callers receive.
QString TranslateDialog::language() const {
  return m_languages->checkedButton()->text();
}

// Compares the object name and not the label, so the visible text can change freely. The name must
// match the one given in the constructor; any other name yields "summary".
QString TranslateDialog::scope() const {
  return m_scopes->checkedButton()->objectName() == QStringLiteral("translate_scope_both")
             ? QStringLiteral("both")
             : QStringLiteral("summary");
}

// ---- Move to folder ------------------------------------------------------------------------

MoveToFolderDialog::MoveToFolderDialog(const QList<FolderDto>& folders,
                                       std::optional<QString> current, QWidget* parent)
    : QDialog(parent), m_options(new QButtonGroup(this)), m_folders(folders) {
  setObjectName(QStringLiteral("move_folder_dialog"));
  setWindowTitle(QStringLiteral("Pindahkan ke Folder Tim"));
  auto* layout = new QVBoxLayout(this);
  auto* title = plain(QStringLiteral("Pindahkan ke Folder Tim"), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title->setFont(titleFont);
  layout->addWidget(title);

  auto* list = new QWidget;
  list->setFixedWidth(340);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  m_options->setExclusive(true);
  // The id is the folder's index in the list and is what selectedFolderId() looks up later.
  const auto addOption = [&](int id, const QString& key, const QString& name,
                             const QString& subtitle) {
    auto* option = new QRadioButton(name, list);
    option->setObjectName(key);
    // The subtitle is a separate label that is not tied to the radio button, so assistive tools
    // get it through the description instead.
    option->setAccessibleDescription(subtitle);
    m_options->addButton(option, id);
    rows->addWidget(option);
    if (!subtitle.isEmpty()) {
      auto* sub = plain(subtitle, list);
      sub->setContentsMargins(26, 0, 0, 4);
      ui::setInk(sub, ui::appScheme().onSurfaceVariant);
      rows->addWidget(sub);
    }
    return option;
  };
  // QButtonGroup treats -1 as a request to assign an id itself and picks a negative one, starting
  // at -2. The root option therefore never collides with a folder index.
  QRadioButton* root = addOption(-1, QStringLiteral("move_folder_option_root"),
                                 QStringLiteral("Tanpa Folder (Root Workspace)"), QString());
  // The root is checked first. A matching folder in the loop takes the check over through
  // exclusivity, so without a match the root simply stays selected.
  root->setChecked(true);
  for (int i = 0; i < folders.size(); ++i) {
    const FolderDto& folder = folders[i];
    QRadioButton* option = addOption(
        i, QStringLiteral("move_folder_option_") + folder.id, folder.name,
        folder.isShared ? QStringLiteral("Shared Folder") : QStringLiteral("Folder Pribadi"));
    if (current && *current == folder.id) option->setChecked(true);
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The area is 20 px wider than the list, which leaves room for a vertical scroll bar beside the
  // rows.
  scroll->setFixedWidth(360);
  scroll->setMaximumHeight(360);
  layout->addWidget(scroll);

  auto* actions = new QHBoxLayout;
  actions->addStretch();
  auto* cancel = flatButton(QStringLiteral("Batal"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* confirm = new QPushButton(QStringLiteral("Pindahkan"), this);
  confirm->setObjectName(QStringLiteral("btn_confirm_move_folder"));
  connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(cancel);
  actions->addWidget(confirm);
  layout->addLayout(actions);
}

// Indexes the dialog's own copy of the folders, which has the order used when the options were
// added. With three folders, id 2 gives the third one's id, while the root's negative id gives
// none, as would -1 when nothing is checked.
std::optional<QString> MoveToFolderDialog::selectedFolderId() const {
  const int id = m_options->checkedId();
  if (id < 0 || id >= m_folders.size()) return std::nullopt;
  return m_folders[id].id;
}

}  // namespace kivo
