// The whole road in the window: the app (root, home screen, recorder sheet, desktop-audio
// plug-in) against a running kivo-devserver with --auto-claim and a private PulseAudio whose
// virtual microphone hears espeak-ng. Pair from the sidebar, administer the workspace in
// Settings (system-audio policy, an invited member), record, watch the stages, find the
// note in the list and by search; then a recording killed mid-way is offered and recovered;
// last, a recording made while the server is down, the app closed and started again (the
// session kept in a private Secret Service), becomes a ready note by itself. Live mode whose
// token the server refuses records the microphone instead, and that recording becomes a note.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include <signal.h>

#include "auth/secret_service_fixture.h"
#include "cli/cli_test_harness.h"
#include "core/auth/token_storage.h"
#include "core/branding/kivo_switch.h"
#include "core/channels/binary_messenger.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/theme.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"
#include "devserver/devserver_process.h"
#include "features/admin_byok/admin_byok_screen.h"
#include "features/admin_byok/admin_byok_screen_state.h"
#include "features/admin_byok/invite_workspace_member_dialog.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_level_meter.h"
#include "features/home/recorder_sheet/voice_recorder_recording_bar.h"
#include "features/home/screen/kivo_home_controller.h"
#include "features/home/screen/kivo_home_screen.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/note_audio_player.h"
#include "features/note_detail/note_detail_screen.h"
#include "features/note_detail/note_detail_state.h"
#include "features/note_detail/transcript_list_model.h"
#include "features/note_detail/transcript_tab_view.h"
#include "features/settings/live_mode/gemini_live_mode_screen.h"
#include "host_audio/sound_server_fixture.h"
#include "kivo_app.h"
#include "screenshot_check.h"
#include "test_support.h"
#include "voice_activity/voice_activity_plugin.h"

using namespace kivo;
using kivo::test::DevServerProcess;
using kivo::test::SecretServiceFixture;
using kivo::test::SoundServerFixture;

namespace {

// Looks through the whole tree below root and also returns hidden widgets; null when no child has
// both this type and this name.
template <class T>
T* find(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

// isVisible() is also false when a parent is hidden, so a widget on a page that is not shown does
// not count.
bool visible(QWidget* root, const QString& name) {
  QWidget* w = find<QWidget>(root, name);
  return w && w->isVisible();
}

// Returns false while the button is missing, hidden or disabled, which lets qWaitFor() poll it:
// the button is pressed once, on the poll that returns true.
bool click(QWidget* root, const QString& name) {
  auto* button = find<QAbstractButton>(root, name);
  if (!button || !button->isVisible() || !button->isEnabled()) return false;
  button->click();
  return true;
}

// Answers the "Hentikan rekaman?" dialog; false when none comes up.
bool answerStopConfirmation(bool stop) {
  QMessageBox* box = nullptr;
  if (!QTest::qWaitFor(
          [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
              auto* candidate = qobject_cast<QMessageBox*>(w);
              if (candidate && candidate->isVisible() &&
                  candidate->objectName() == "recorder_stop_confirm_dialog") {
                box = candidate;
              }
            }
            return box != nullptr;
          },
          5000)) {
    return false;
  }
  return click(box, stop ? "recorder_stop_confirm_btn" : "recorder_stop_cancel_btn");
}

// The processing steps as they were ticked, and the upload's label as it counted.
struct StepWatch {
  QStringList ticked;
  QStringList uploadLabels;
  QMetaObject::Connection connection;

  explicit StepWatch(VoiceRecorderBottomSheetController* controller) {
    connection = QObject::connect(
        controller, &VoiceRecorderBottomSheetController::changed, controller, [this, controller] {
          const auto& steps = controller->processingChecklist();
          for (auto step : VoiceRecorderProcessingChecklist::steps()) {
            const QString key = VoiceRecorderProcessingChecklist::key(step);
            if (steps.isDone(step) && !ticked.contains(key)) ticked << key;
          }
          const QString upload = steps.label(RecorderProcessingStep::uploading);
          if (uploadLabels.isEmpty() || uploadLabels.last() != upload) {
            uploadLabels << upload;
          }
        });
  }
  ~StepWatch() { QObject::disconnect(connection); }
  StepWatch(const StepWatch&) = delete;
  StepWatch& operator=(const StepWatch&) = delete;
};

}  // namespace

class WindowRoadTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<SecretServiceFixture> secrets_;
  std::unique_ptr<SoundServerFixture> sound_;
  std::unique_ptr<DevServerProcess> server_;
  QString voiceWav_;
  // Outlives the single window: openWindow() hands the same messenger, with its plug-ins
  // registered, to the app again after a restart.
  std::shared_ptr<BinaryMessenger> messenger_;
  std::unique_ptr<host::DesktopAudioLoopbackPlugin> plugin_;
  std::unique_ptr<QMainWindow> window_;
  // Not owned here. This and home_ are set by openWindow() and must not be used once window_ is
  // gone, so closeWindow() clears them.
  ZiveRaBootstrapApp* root_ = nullptr;
  KivoHomeScreen* home_ = nullptr;

  // The names of the offline search hits on screen.
  QStringList visibleHits() const {
    QStringList names;
    for (QWidget* w : window_->findChildren<QWidget*>()) {
      if (w->objectName().startsWith("offline_hit_") && w->isVisible()) names << w->objectName();
    }
    return names;
  }

  QStringList tileIds() const {
    QStringList ids;
    for (QWidget* w : window_->findChildren<QWidget*>()) {
      // The title and subtitle labels share the prefix of the tiles and would otherwise be taken
      // for notes.
      if (w->objectName().startsWith("note_item_") && w->objectName() != "note_item_title" &&
          w->objectName() != "note_item_subtitle") {
        // The prefix is 10 characters long, so "note_item_abc" gives "abc".
        ids << w->objectName().mid(10);
      }
    }
    return ids;
  }

  // The app as kivo-ai starts it: a fresh registry on the dev server, the root and its home.
  void openWindow() {
    auto registry = std::make_unique<ServiceRegistry>();
    // The address must be set before the registry is moved into the app, which owns it from then
    // on.
    registry->overrideValue(apiBaseUrlProvider,
                            std::make_shared<const QString>(server_->baseUrl().toString()));
    window_ = std::make_unique<QMainWindow>();
    window_->resize(1440, 900);
    root_ = kivoAppMain(*window_, *messenger_, std::move(registry));
    // The home may be built some time after the root. If it never comes, this returns from the
    // helper only and home_ stays null, which cleanup() allows for.
    QVERIFY(QTest::qWaitFor([&] { return window_->findChild<KivoHomeScreen*>() != nullptr; }));
    home_ = window_->findChild<KivoHomeScreen*>();
  }

  void closeWindow() {
    window_.reset();
    root_ = nullptr;
    home_ = nullptr;
    // Lets pending events run, then carries out the deleteLater() calls, which processEvents()
    // leaves waiting. Without this, parts of the old window could live on beside the next one.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

private slots:
  void initTestCase() {
    // The session is kept where kivo-ai keeps it, in a Secret Service: a private one.
    secrets_ = std::make_unique<SecretServiceFixture>();
    QString secretError;
    QVERIFY2(secrets_->start(&secretError), qPrintable(secretError));
    // Has to happen before the window opens, as the app would otherwise look for its session in
    // another secret store.
    secrets_->useInThisProcess();
    sound_ = std::make_unique<SoundServerFixture>(SoundServerFixture::Kind::pulseAudio);
    QString error;
    if (!sound_->start(&error)) {
      // Only a missing program skips the tests; any other failure to start is an error.
      if (sound_->missingProgram()) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    voiceWav_ = sound_->workDir() + "/voice.wav";
    QProcess speak;
    speak.start("espeak-ng", {"-v", "en-us", "-s", "140", "-w", voiceWav_,
                              "Good morning everyone. Thank you for joining the planning "
                              "meeting. We will send the contract to the customer on Friday."});
    QVERIFY(speak.waitForFinished(30000) && speak.exitCode() == 0);
    server_ = std::make_unique<DevServerProcess>(
        kivo::test::freshScratchDir("window_road") + "/server", QStringList{"--auto-claim"});
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));

    // The messenger, the plug-ins and the theme are in place before openWindow(), so the app finds
    // them from its first use.
    messenger_ = std::make_shared<BinaryMessenger>();
    plugin_ = host::DesktopAudioLoopbackPlugin::registerWith(
        *messenger_, host::DesktopAudioFrameStream::shared());
    // As kivo-ai: the recording is trimmed by the host's voice-activity detector.
    host::VoiceActivityPlugin::registerWith(*messenger_);
    ui::applyAppTheme(*qApp);
    openWindow();
  }

  // Pair from the sidebar; the dev server plays the phone and claims the code by itself.
  void pairsFromTheSidebar() {
    QVERIFY(QTest::qWaitFor([&] { return click(window_.get(), "btn_desktop_pair_qr"); }, 10000));
    // Gives the pairing page time to draw before the screenshot is compared.
    QTest::qWait(300);
    KIVO_VERIFY_SCREENSHOT(*window_, "road_pairing",
                           {"desktop_qr_generator_screen", "desktop_qr_title"});
    auto tokens = root_->registry().read(tokenStorageProvider);
    // Completion is read from the token store and not from the page: the case goes on when an
    // access token that is not empty has been saved. The inner waitFor() turns the asynchronous
    // read into a value on each poll.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   const auto stored = kivo::test::waitFor(tokens->read());
                   return stored && !stored->accessToken.isEmpty();
                 },
                 30000),
             "pairing did not complete");
    // The pairing page is taken off by the test itself, because the next case starts from a
    // visible home.
    root_->popRoute();
    QVERIFY(QTest::qWaitFor([&] { return home_->isVisible(); }));
  }

  // Settings, as the workspace's owner: switching the system-audio policy off holds for the
  // recorder sheet at once (and on again for the rest of the road); an invited member shows
  // in the members card and the invitation in the audit log.
  void administersTheWorkspaceFromSettings() {
    QVERIFY(click(window_.get(), "home_tab_settings"));
    AdminByokSettingsScreen* admin = nullptr;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   admin = window_->findChild<AdminByokSettingsScreen*>();
                   return admin && admin->isVisible() && admin->state().aiSettings() &&
                          !admin->state().members().isEmpty();
                 },
                 15000),
             "the admin panel did not load");
    auto* policy = find<KivoSwitch>(admin, "admin_switch_allow_desktop_system_audio");
    QVERIFY(policy && policy->isChecked());
    QVERIFY(home_->controller().isSystemAudioAllowedForActiveWorkspace());

    const auto switchPolicy = [&](bool allowed) {
      QTest::mouseClick(policy, Qt::LeftButton);
      return QTest::qWaitFor(
          [&] {
            return !admin->state().policyUpdating() && policy->isChecked() == allowed &&
                   home_->controller().isSystemAudioAllowedForActiveWorkspace() == allowed;
          },
          10000);
    };
    const auto recorderAllowsSystemAudio = [&](bool expected) {
      home_->controller().openRecorderSheet();
      VoiceRecorderBottomSheet* sheet = nullptr;
      if (!QTest::qWaitFor(
              [&] { return (sheet = window_->findChild<VoiceRecorderBottomSheet*>()) != nullptr; },
              5000)) {
        return false;
      }
      const bool allows = sheet->controller()->allowsSystemAudio();
      if (!click(window_.get(), "recorder_close_btn")) return false;
      return QTest::qWaitFor(
                 [&] { return window_->findChild<VoiceRecorderBottomSheet*>() == nullptr; },
                 5000) &&
             allows == expected;
    };
    QVERIFY(switchPolicy(false));
    QVERIFY(admin->state().successMessage().value_or(QString()).startsWith(
        "Kebijakan System Audio Loopback dimatikan (Audit ID: "));
    QVERIFY(recorderAllowsSystemAudio(false));
    QVERIFY(switchPolicy(true));
    QVERIFY(recorderAllowsSystemAudio(true));

    QVERIFY(click(admin, "btn_invite_member"));
    InviteWorkspaceMemberDialog* dialog = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
          return (dialog = admin->findChild<InviteWorkspaceMemberDialog*>()) && dialog->isVisible();
        },
        5000));
    find<QLineEdit>(dialog, "invite_email_input")->setText("rina.road@kantor.test");
    find<QLineEdit>(dialog, "invite_display_name_input")->setText("Rina");
    QVERIFY(click(dialog, "btn_submit_invite_member"));
    const auto rowOf = [&](const QString& action) {
      for (QWidget* row : admin->findChildren<QWidget*>("admin_audit_row")) {
        auto* label = row->findChild<QLabel*>("audit_action");
        if (label && label->text() == action && row->isVisible()) return row;
      }
      return static_cast<QWidget*>(nullptr);
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   const auto& members = admin->state().members();
                   return std::any_of(members.begin(), members.end(),
                                      [](const WorkspaceMemberDto& m) {
                                        return m.email == "rina.road@kantor.test" &&
                                               m.role == RoleType::member;
                                      }) &&
                          rowOf("member.invite") != nullptr;
                 },
                 10000),
             "the invited member or its audit entry did not show");
    QCOMPARE(admin->state().successMessage().value_or(QString()),
             QString("Anggota rina.road@kantor.test ditambahkan sebagai member."));
    // The policy changes are in the log too, newest first.
    QVERIFY(rowOf("workspace.system_audio_policy") != nullptr);
    QTest::qWait(300);
    KIVO_VERIFY_SCREENSHOT(*window_, "road_settings",
                           {"kivo_settings_screen", "settings_title_bar", "pro_quota_card"});
    QVERIFY(click(window_.get(), "home_tab_all_notes"));
  }

  // Recorded with the sheet hidden for a while (the notes stay readable, the recording goes
  // on in the bar), ended from the bar; the steps tick as the dev server processes the note.
  void recordsAMeetingThatBecomesAReadyNote() {
    home_->controller().openRecorderSheet();
    QVERIFY(QTest::qWaitFor([&] { return click(window_.get(), "recorder_start_btn"); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recorder_stop_btn"); }, 15000));
    auto* sheetView = window_->findChild<VoiceRecorderBottomSheet*>();
    QVERIFY(sheetView && sheetView->controller());
    VoiceRecorderBottomSheetController* recorder = sheetView->controller();
    QString error;
    QVERIFY2(sound_->playVoice(voiceWav_, &error) > 0, qPrintable(error));

    // A stray Escape does not end the meeting's recording.
    QTest::keyClick(find<QWidget>(window_.get(), "recorder_pause_btn"), Qt::Key_Escape);
    QTest::qWait(300);
    QVERIFY(visible(window_.get(), "recorder_stop_btn"));
    QCOMPARE(recorder->stage(), RecorderPipelineStage::recording);
    QTest::qWait(3000);
    KIVO_VERIFY_SCREENSHOT(*window_, "road_recording",
                           {"recorder_recording_view", "recorder_elapsed_text", "recorder_stop_btn",
                            "recorder_hide_btn"});

    // Hidden to the bar: the home is usable, the clock and the level go on.
    QVERIFY(click(window_.get(), "recorder_hide_btn"));
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recording_bar"); }, 3000));
    QVERIFY(!visible(window_.get(), "recorder_stop_btn"));
    auto* barLevel = find<VoiceRecorderBottomSheetLevelMeter>(window_.get(), "recording_bar_level");
    QVERIFY(barLevel);
    const qint64 hiddenAt = recorder->elapsedSeconds();
    double barPeak = 0;
    QElapsedTimer hidden;
    hidden.start();
    while (hidden.elapsed() < 2500) {
      QTest::qWait(50);
      barPeak = std::max(barPeak, barLevel->level());
    }
    QVERIFY2(barPeak > 0.05, qPrintable(QString::number(barPeak)));
    QVERIFY(recorder->elapsedSeconds() >= hiddenAt + 2);
    QCOMPARE(find<QLabel>(window_.get(), "recording_bar_elapsed")->text(),
             VoiceRecorderBottomSheetController::_formatTime(recorder->elapsedSeconds()));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_recording_bar",
                           {"recording_bar", "recording_bar_elapsed", "recording_bar_stop_btn",
                            "recording_bar_open_btn", "desktop_pane_middle_list"});
    // "New Recording" meanwhile brings this recorder back rather than a second one.
    home_->controller().openRecorderSheet();
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recorder_stop_btn"); }, 3000));
    QCOMPARE(window_->findChildren<VoiceRecorderBottomSheet*>().size(), qsizetype(1));
    QVERIFY(!visible(window_.get(), "recording_bar"));
    QVERIFY(click(window_.get(), "recorder_hide_btn"));
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recording_bar"); }, 3000));
    QTest::qWait(2000);

    // The meeting ends: stopped from the bar, confirmed, processed on the sheet shown again.
    StepWatch steps(recorder);
    QVERIFY(click(window_.get(), "recording_bar_stop_btn"));
    QVERIFY(answerStopConfirmation(true));
    QVERIFY(
        QTest::qWaitFor([&] { return visible(window_.get(), "recorder_processing_view"); }, 10000));
    QVERIFY(!visible(window_.get(), "recording_bar"));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_processing",
                           {"recorder_processing_view", "recorder_progress_text",
                            "recorder_step_trim", "recorder_step_embed"});
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return visible(window_.get(), "recorder_completed_view") ||
                          visible(window_.get(), "recorder_error_view");
                 },
                 180000),
             "processing did not finish");
    auto* errorText = find<QLabel>(window_.get(), "recorder_error_text");
    QVERIFY2(visible(window_.get(), "recorder_completed_view"),
             errorText ? qPrintable(errorText->text()) : "error");
    KIVO_VERIFY_SCREENSHOT(*window_, "road_completed", {"recorder_completed_view"});
    // The dev server's real stages, ticked in their order, the upload counting to 100 %.
    QCOMPARE(steps.ticked,
             (QStringList{"trim", "pack", "upload", "transcribe", "summarize", "embed"}));
    QVERIFY2(steps.uploadLabels.contains(QStringLiteral("Mengunggah audio (100%)")),
             qPrintable(steps.uploadLabels.join(" | ")));
    // Closed with its own button: a key press would go to whatever page holds the focus.
    QVERIFY(click(window_.get(), "recorder_done_close_btn"));
    QVERIFY(
        QTest::qWaitFor([&] { return !visible(window_.get(), "recorder_completed_view"); }, 5000));

    // The note is in the list, synced and ready.
    QVERIFY(QTest::qWaitFor(
        [&] {
          const auto& notes = home_->controller().notes();
          return std::any_of(notes.begin(), notes.end(), [](const LocalNoteEntity& n) {
            return n.status == "ready" && n.syncStatus == "synced";
          });
        },
        30000));
    const LocalNoteEntity note = home_->controller().notes().first();
    QVERIFY(QTest::qWaitFor([&] { return tileIds().contains(note.id); }, 5000));

    // The offline search finds a word of its transcript.
    auto* input = find<QLineEdit>(window_.get(), "hybrid_search_input");
    QVERIFY(input);
    const QStringList words = {"morning", "contract", "friday", "meeting", "customer"};
    bool found = false;
    for (const QString& word : words) {
      input->setText(word);
      QVERIFY(click(window_.get(), "hybrid_search_submit"));
      found = QTest::qWaitFor([&] { return !visibleHits().isEmpty(); }, 3000);
      if (found) break;
    }
    const QStringList hits = visibleHits();
    QVERIFY2(found && !hits.isEmpty(), "no spoken word was found by the offline search");
    KIVO_VERIFY_SCREENSHOT(*window_, "road_search", {"hybrid_search_input", hits.first()});
  }

  // The ready note opens to its page: summary, transcript with speakers, a segment tap that
  // moves the position, playback, a chat answer citing the note, the spoken summary, and a move
  // into a folder that the folders section shows.
  void opensTheReadyNote() {
    const auto& notes = home_->controller().notes();
    auto ready = std::find_if(notes.begin(), notes.end(),
                              [](const LocalNoteEntity& n) { return n.status == "ready"; });
    QVERIFY(ready != notes.end());
    const LocalNoteEntity note = *ready;
    const QString workspace = home_->controller().activeWorkspaceId();
    // A folder to move the note into, made the way the folders section makes one.
    auto api = root_->registry().read(kivoApiClientProvider);
    const FolderDto folder =
        kivo::test::waitFor(api->createFolder(false, QStringLiteral("Proyek Jalan"), workspace));

    home_->controller().selectNoteForDesktop(note.id);
    NoteDetailScreen* page = nullptr;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   for (auto* p : window_->findChildren<NoteDetailScreen*>()) {
                     if (p->isVisible() && p->state().noteId() == note.id) page = p;
                   }
                   return page && page->state().detail().has_value();
                 },
                 20000),
             "the note page did not load its detail");
    auto* summary = find<QLabel>(page, "summary_markdown_text");
    QVERIFY(summary && !summary->text().isEmpty() &&
            summary->text() != "Belum ada ringkasan yang dihasilkan.");
    KIVO_VERIFY_SCREENSHOT(
        *window_, "road_note_summary",
        {"note_detail_title", "summary_markdown_text", "audio_sync_position_text"});

    // Transcript: at least one segment with its speaker; a tap moves the position and plays.
    page->selectTab(NoteDetailScreen::NoteDetailTab::transcript);
    auto* transcript = page->findChild<TranscriptTabView*>();
    QVERIFY(transcript);
    QVERIFY2(QTest::qWaitFor([&] { return transcript->model()->rowCount() > 0; }, 15000),
             "no transcript segment arrived");
    const QModelIndex first = transcript->model()->index(0, 0);
    QVERIFY(!first.data(TranscriptListModel::SpeakerRole).toString().isEmpty());
    QVERIFY(!first.data(TranscriptListModel::SegmentTextRole).toString().isEmpty());
    const int lastRow = transcript->model()->rowCount() - 1;
    const QModelIndex last = transcript->model()->index(lastRow, 0);
    const qint64 lastStart = last.data(TranscriptListModel::StartMsRole).toLongLong();
    AudioSyncController* audio = page->state().audioController();
    QVERIFY(audio);
    transcript->listView()->scrollTo(last);
    const QRect tile = transcript->listView()->visualRect(last);
    QTest::mouseClick(transcript->listView()->viewport(), Qt::LeftButton, {}, tile.center());
    const qint64 tappedAt = audio->currentTrimmedMs();
    if (lastStart > 0) QVERIFY2(tappedAt > 0, "a segment tap did not move the position");
    auto* player = page->findChild<NoteAudioPlayer*>("note_audio_player");
    QVERIFY(player);
    QVERIFY2(QTest::qWaitFor([&] { return player->isPlaying(); }, 20000), "playback did not start");
    QVERIFY2(QTest::qWaitFor([&] { return audio->currentTrimmedMs() >= tappedAt + 300; }, 15000),
             "the position does not advance while playing");
    KIVO_VERIFY_SCREENSHOT(*window_, "road_note_transcript",
                           {"talk_time_bar", "in_transcript_search_input", "note_play_pause_btn"});
    player->pause();

    // Chat: an answer that cites this note.
    page->selectTab(NoteDetailScreen::NoteDetailTab::chat);
    auto* input = find<QPlainTextEdit>(page, "chat_message_input");
    QVERIFY(input);
    // Asked in words the recogniser heard, so that retrieval has a passage to quote.
    input->setPlainText(first.data(TranscriptListModel::SegmentTextRole).toString());
    QVERIFY(click(page, "chat_send_btn"));
    if (!QTest::qWaitFor([&] { return find<QWidget>(page, "cited_note_chip_" + note.id); },
                         30000)) {
      QStringList bubbles;
      for (auto* label : page->findChildren<QLabel*>("chat_bubble_text")) bubbles << label->text();
      QFAIL(qPrintable("the chat answer does not cite the note: " + bubbles.join(" | ")));
    }
    QTest::qWait(300);  // the answer's bubble lays itself out
    KIVO_VERIFY_SCREENSHOT(*window_, "road_note_chat",
                           {"chat_message_input", "chat_send_btn", "cited_note_chip_" + note.id});

    // The spoken summary is made, then plays in the app.
    page->selectTab(NoteDetailScreen::NoteDetailTab::summary);
    QVERIFY(click(page, "btn_listen_summary_tts"));
    QVERIFY2(QTest::qWaitFor([&] { return visible(page, "tts_summary_player_banner"); }, 60000),
             "the spoken summary was not made");
    QVERIFY(click(page, "btn_play_tts_summary"));
    auto* tts = page->findChild<NoteAudioPlayer*>("tts_audio_player");
    QVERIFY(tts);
    QVERIFY2(QTest::qWaitFor([&] { return tts->isPlaying(); }, 20000),
             "the spoken summary does not play");
    tts->pause();

    // Mind map tab draws the server's map.
    page->selectTab(NoteDetailScreen::NoteDetailTab::mindmap);
    QVERIFY(QTest::qWaitFor([&] { return visible(page, "mindmap_tree_root"); }, 5000));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_note_mindmap",
                           {"mindmap_tree_root", "mindmap_share_btn"});

    // Move into the folder; the folders section lists the note under it.
    page->selectTab(NoteDetailScreen::NoteDetailTab::summary);
    QVERIFY(click(page, "btn_move_note_folder"));
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return find<QAbstractButton>(window_.get(), "move_folder_option_" + folder.id); },
            15000),
        "the folder dialog does not list the folder");
    find<QAbstractButton>(window_.get(), "move_folder_option_" + folder.id)->click();
    QVERIFY(click(window_.get(), "btn_confirm_move_folder"));
    auto* moveButton = find<QAbstractButton>(page, "btn_move_note_folder");
    QVERIFY2(QTest::qWaitFor([&] { return moveButton->text().contains("Proyek Jalan"); }, 15000),
             "the move did not finish");
    home_->controller().setTab(HomeTab::folders);
    QVERIFY2(
        QTest::qWaitFor([&] { return visible(window_.get(), "folder_card_" + folder.id); }, 15000),
        "the folders section does not show the folder");
    QTest::mouseClick(find<QWidget>(window_.get(), "folder_card_" + folder.id), Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([&] { return visible(window_.get(), "folder_note_card_" + note.id); },
                             10000),
             "the moved note is not in its folder");
    home_->controller().setTab(HomeTab::allNotes);

    // The narrow window shows the page pushed over the home, one screenshot per tab.
    window_->resize(420, 860);
    QTest::qWait(300);
    home_->controller().handleSelectNoteId(note.id);
    NoteDetailScreen* pushed = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
          for (auto* p : window_->findChildren<NoteDetailScreen*>()) {
            if (p->isVisible() && p != page && p->state().detail()) pushed = p;
          }
          return pushed != nullptr;
        },
        20000));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_note_narrow_summary",
                           {"note_detail_title", "summary_markdown_text"});
    pushed->selectTab(NoteDetailScreen::NoteDetailTab::transcript);
    QVERIFY(QTest::qWaitFor(
        [&] {
          auto* tab = pushed->findChild<TranscriptTabView*>();
          return tab && tab->isVisible() && tab->model()->rowCount() > 0;
        },
        15000));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_note_narrow_transcript", {"in_transcript_search_input"});
    pushed->selectTab(NoteDetailScreen::NoteDetailTab::chat);
    QVERIFY(QTest::qWaitFor([&] { return visible(pushed, "chat_message_input"); }, 5000));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_note_narrow_chat", {"chat_message_input"});
    pushed->selectTab(NoteDetailScreen::NoteDetailTab::mindmap);
    QVERIFY(QTest::qWaitFor([&] { return visible(pushed, "mindmap_tree_root"); }, 5000));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_note_narrow_mindmap", {"mindmap_tree_root"});
    root_->popRoute();
    window_->resize(1440, 900);
    QTest::qWait(300);
  }

  // Meeting mode: a meeting application plays while the user speaks. Its own audio and the
  // microphone are both recorded, and the sheet's two meters both move.
  void recordsBothSidesOfAMeeting() {
    QString error;
    const QString remoteWav = sound_->workDir() + "/remote.wav";
    QVERIFY2(SoundServerFixture::writeSineWav(remoteWav, 660, 30, &error), qPrintable(error));
    const qint64 app = sound_->startMeetingApp("kivo-meet-road", remoteWav, &error);
    QVERIFY2(app > 0, qPrintable(error));
    QVERIFY(sound_->sinkInputOf(app) >= 0);

    home_->controller().openRecorderSheet();
    QVERIFY(QTest::qWaitFor([&] { return click(window_.get(), "switch_desktop_system_audio"); },
                            10000));
    auto* targets = find<QComboBox>(window_.get(), "dropdown_target_process");
    QVERIFY(targets);
    int index = -1;
    const auto chooseMeetingApp = [&] {
      return QTest::qWaitFor(
          [&] {
            index = targets->findText("kivo-meet-road", Qt::MatchContains);
            return index >= 0;
          },
          10000);
    };
    QVERIFY2(chooseMeetingApp(), "the meeting application is not offered");
    targets->setCurrentIndex(index);
    emit targets->activated(index);
    QVERIFY(click(window_.get(), "checkbox_uupdp_consent"));

    // The meeting application closes between the choice and the start: the host refuses,
    // the sheet says so in words a person reads, and "Coba Lagi" brings the form back.
    sound_->stopProcess(app);
    QVERIFY(click(window_.get(), "recorder_start_btn"));
    QVERIFY2(QTest::qWaitFor([&] { return visible(window_.get(), "recorder_error_view"); }, 15000),
             "a start for a closed application did not fail");
    const QString startFailure = find<QLabel>(window_.get(), "recorder_error_text")->text();
    QVERIFY2(startFailure.startsWith(QStringLiteral("Gagal memulai rekaman: ")) &&
                 !startFailure.contains(QStringLiteral("Exception")) &&
                 !startFailure.contains(QStringLiteral("TARGET_PROCESS_NOT_FOUND")),
             qPrintable(startFailure));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_start_failed",
                           {"recorder_error_title", "recorder_error_text", "recorder_retry_btn"});
    const qint64 reopened = sound_->startMeetingApp("kivo-meet-road", remoteWav, &error);
    QVERIFY2(reopened > 0, qPrintable(error));
    QVERIFY(sound_->sinkInputOf(reopened) >= 0);
    QVERIFY(click(window_.get(), "recorder_retry_btn"));
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recorder_start_form"); }, 10000));
    // The list asked again finds it; should it still be on its way, refresh once more.
    if (!chooseMeetingApp()) {
      QVERIFY(click(window_.get(), "btn_refresh_target_processes"));
      QVERIFY2(chooseMeetingApp(), "the reopened meeting application is not offered");
    }
    targets->setCurrentIndex(index);
    emit targets->activated(index);
    // The form comes back while the sheet still settles (the session check, the list asked
    // again): start is offered once it has.
    QVERIFY2(QTest::qWaitFor([&] { return click(window_.get(), "recorder_start_btn"); }, 15000),
             "start was never offered again after the retry");
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recorder_stop_btn"); }, 15000));
    QVERIFY2(sound_->playVoice(voiceWav_, &error) > 0, qPrintable(error));

    auto* mic = find<VoiceRecorderBottomSheetLevelMeter>(window_.get(), "recorder_level_mic");
    auto* system = find<VoiceRecorderBottomSheetLevelMeter>(window_.get(), "recorder_level_system");
    QVERIFY(mic && system);
    double micPeak = 0;
    double systemPeak = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 6000) {
      QTest::qWait(50);
      micPeak = std::max(micPeak, mic->level());
      systemPeak = std::max(systemPeak, system->level());
    }
    KIVO_VERIFY_SCREENSHOT(*window_, "road_meeting",
                           {"recorder_level_mic", "recorder_level_system", "recorder_stop_btn"});
    QVERIFY2(micPeak > 0.05 && systemPeak > 0.05,
             qPrintable(
                 QStringLiteral("meters: microphone %1, system %2").arg(micPeak).arg(systemPeak)));

    QVERIFY(click(window_.get(), "recorder_stop_btn"));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return visible(window_.get(), "recorder_completed_view") ||
                          visible(window_.get(), "recorder_error_view");
                 },
                 180000),
             "processing did not finish");
    auto* errorText = find<QLabel>(window_.get(), "recorder_error_text");
    QVERIFY2(visible(window_.get(), "recorder_completed_view"),
             errorText ? qPrintable(errorText->text()) : "error");
    // Closed with its own button: a key press would go to whatever page holds the focus.
    QVERIFY(click(window_.get(), "recorder_done_close_btn"));
    QVERIFY(
        QTest::qWaitFor([&] { return !visible(window_.get(), "recorder_completed_view"); }, 5000));
    sound_->stopProcess(reopened);
  }

  // A recording killed mid-way (kivo-cli on the same data folder) is offered by the banner and
  // recovered into a ready note.
  void killedRecordingIsOfferedAndRecovered() {
    QProcess cli;
    QProcessEnvironment env = sound_->environment();
    env.insert("XDG_DATA_HOME", qEnvironmentVariable("XDG_DATA_HOME"));
    cli.setProcessEnvironment(env);
    cli.start(kivo::test::cliPath(),
              {"record", "--mic", "--seconds", "60", "--title", "Rapat Terputus"});
    QVERIFY(QTest::qWaitFor(
        [&] {
          cli.waitForReadyRead(100);
          return cli.readAllStandardError().contains("\"event\":\"started\"");
        },
        30000));
    QString error;
    // A hum of its own under the voice: the virtual microphone is clocked so evenly that the
    // same voice recorded twice can pack into the same bytes, and the server would rightly
    // take this recording for the earlier note.
    const QString hum = sound_->workDir() + "/killed_hum.wav";
    QVERIFY2(SoundServerFixture::writeSineWav(hum, 523.25, 12, &error), qPrintable(error));
    const qint64 humming = sound_->playVoice(hum, &error);
    QVERIFY2(humming > 0, qPrintable(error));
    QVERIFY2(sound_->playVoice(voiceWav_, &error) > 0, qPrintable(error));
    QTest::qWait(8000);
    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
    sound_->stopProcess(humming);
    QVERIFY(cli.waitForFinished(10000));

    const int notesBefore = home_->controller().notes().size();
    (void)home_->controller().loadDataForWorkspace(home_->controller().activeWorkspaceId());
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recover_recordings_banner"); },
                            20000));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_banner",
                           {"recover_recordings_banner", "recover_first_session_btn"});
    QVERIFY(click(window_.get(), "recover_first_session_btn"));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return !home_->controller().isRecovering() &&
                          home_->controller().notes().size() > notesBefore;
                 },
                 180000),
             "recovery did not finish");
    QVERIFY(home_->controller().recoverableSessions().isEmpty());
    QVERIFY(QTest::qWaitFor(
        [&] {
          const auto& notes = home_->controller().notes();
          return std::any_of(notes.begin(), notes.end(), [](const LocalNoteEntity& n) {
            return n.title == "Rapat Terputus" && n.status == "ready";
          });
        },
        10000));
    QString recoveredId;
    for (const LocalNoteEntity& n : home_->controller().notes()) {
      if (n.title == "Rapat Terputus") recoveredId = n.id;
    }
    QVERIFY(QTest::qWaitFor([&] { return tileIds().contains(recoveredId); }, 5000));
    KIVO_VERIFY_SCREENSHOT(*window_, "road_recovered", {"note_item_" + recoveredId});
  }

  // Live mode for the workspace's live note, which the server holds no note for: the token is
  // refused, the user confirms the disclosure, the microphone records, and once stopped the
  // recording takes the recorder's road to a ready note in the list.
  void liveModeFallbackBecomesANote() {
    const QString workspaceId = home_->controller().activeWorkspaceId();
    GeminiLiveModeConfig config;
    config.workspaceId = workspaceId;
    config.noteId = QStringLiteral("live_note_") + workspaceId;
    int notesCreated = 0;
    config.onNoteCreated = [&notesCreated, this](const NoteSyncResult&) {
      ++notesCreated;
      (void)home_->controller().loadDataForWorkspace(home_->controller().activeWorkspaceId());
    };
    root_->pushPage(new GeminiLiveModeScreen(root_->registry(), std::move(config)));
    QVERIFY(QTest::qWaitFor([&] { return click(window_.get(), "btn_start_live_ws"); }, 10000));
    QVERIFY2(QTest::qWaitFor([&] { return visible(window_.get(), "live_fallback_consent_card"); },
                             30000),
             "the live token was not refused");
    QVERIFY(visible(window_.get(), "live_ws_error_area"));
    auto* consent = find<QAbstractButton>(window_.get(), "checkbox_live_fallback_consent");
    QVERIFY(consent);
    consent->click();
    QVERIFY(click(window_.get(), "btn_confirm_live_fallback"));
    QVERIFY(
        QTest::qWaitFor([&] { return visible(window_.get(), "btn_stop_live_fallback"); }, 15000));
    QString error;
    // A tone of its own under the voice, so this recording does not pack into the bytes of an
    // earlier one.
    const QString hum = sound_->workDir() + "/live_hum.wav";
    QVERIFY2(SoundServerFixture::writeSineWav(hum, 659.25, 10, &error), qPrintable(error));
    const qint64 humming = sound_->playVoice(hum, &error);
    QVERIFY2(humming > 0, qPrintable(error));
    QVERIFY2(sound_->playVoice(voiceWav_, &error) > 0, qPrintable(error));
    QTest::qWait(8000);
    KIVO_VERIFY_SCREENSHOT(*window_, "road_live_fallback",
                           {"live_fallback_aac_active_banner", "btn_stop_live_fallback"});
    QVERIFY(click(window_.get(), "btn_stop_live_fallback"));
    sound_->stopProcess(humming);
    auto* message = find<QLabel>(window_.get(), "live_ws_status_message");
    QVERIFY(message);
    QVERIFY2(QTest::qWaitFor([&] { return visible(window_.get(), "btn_start_live_ws"); }, 180000),
             qPrintable(message->text()));
    QCOMPARE(message->text(), QStringLiteral("Rekaman fallback lokal berhasil disimpan."));
    QCOMPARE(notesCreated, 1);
    root_->popRoute();

    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   const auto& notes = home_->controller().notes();
                   return std::any_of(notes.begin(), notes.end(), [](const LocalNoteEntity& n) {
                     return n.title == "Live Fallback Recording" && n.status == "ready";
                   });
                 },
                 180000),
             "the live fallback recording did not become a ready note");
    QString noteId;
    for (const LocalNoteEntity& n : home_->controller().notes()) {
      if (n.title == "Live Fallback Recording") noteId = n.id;
    }
    QVERIFY(QTest::qWaitFor([&] { return tileIds().contains(noteId); }, 5000));
    // Handed to the sync engine: nothing of it is left for recovery.
    QVERIFY(home_->controller().recoverableSessions().isEmpty());
  }

  // The server goes away while a recording is on its road, and the app is closed before the
  // server is back. The next start (the same data folder, the session from the secret store,
  // no pairing) finishes the note by itself once the server answers again.
  void restartInTheMiddleFinishesByItself() {
    const QString title = QStringLiteral("Rapat Saat Server Mati");
    const QString serverData = server_->dataDir();
    const QString port = QString::number(server_->baseUrl().port());
    server_.reset();

    home_->controller().openRecorderSheet(title);
    if (!QTest::qWaitFor([&] { return click(window_.get(), "recorder_start_btn"); }, 10000)) {
      auto* start = find<QAbstractButton>(window_.get(), "recorder_start_btn");
      QStringList shown;
      for (QWidget* w : window_->findChildren<QWidget*>()) {
        if (w->isVisible() &&
            (w->objectName().startsWith("recorder") || w->objectName().contains("sheet") ||
             w->objectName().contains("error"))) {
          shown << w->objectName();
          if (auto* l = qobject_cast<QLabel*>(w)) shown << l->text();
        }
      }
      QFAIL(qPrintable(QStringLiteral("start button %1 visible=%2 enabled=%3; top levels: %4")
                           .arg(start ? "found" : "missing")
                           .arg(start && start->isVisible())
                           .arg(start && start->isEnabled())
                           .arg(shown.join(", "))));
    }
    QVERIFY(QTest::qWaitFor([&] { return visible(window_.get(), "recorder_stop_btn"); }, 15000));
    QString error;
    QVERIFY2(sound_->playVoice(voiceWav_, &error) > 0, qPrintable(error));
    QTest::qWait(8000);
    QVERIFY(click(window_.get(), "recorder_stop_btn"));
    QVERIFY2(QTest::qWaitFor([&] { return visible(window_.get(), "recorder_error_view"); }, 180000),
             "the road did not stop at the missing server");
    auto* errorText = find<QLabel>(window_.get(), "recorder_error_text");
    QVERIFY(errorText);
    QVERIFY2(errorText->text().contains(QStringLiteral("disinkronkan otomatis")),
             qPrintable(errorText->text()));
    // Not a failure to act on, and no transport text: the note syncs by itself, and trying
    // now is offered since the server may be back.
    QCOMPARE(find<QLabel>(window_.get(), "recorder_error_heading")->text(),
             QStringLiteral("Menunggu Sinkronisasi"));
    QVERIFY2(!errorText->text().contains(QStringLiteral("Error")) &&
                 !errorText->text().contains(QStringLiteral("Exception")),
             qPrintable(errorText->text()));
    QVERIFY(visible(window_.get(), "recorder_retry_btn"));
    // Owed to the scheduler, not offered for recovery a second time.
    QVERIFY(home_->controller().recoverableSessions().isEmpty());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window_.get(),
                    Qt::Key_Escape);

    closeWindow();
    server_ =
        std::make_unique<DevServerProcess>(serverData, QStringList{"--auto-claim", "--port", port});
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    openWindow();

    // Nobody pairs or presses anything: the stored session and the scheduler do it all.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   const auto& notes = home_->controller().notes();
                   return std::any_of(notes.begin(), notes.end(), [&](const LocalNoteEntity& n) {
                     return n.title == title && n.status == "ready" && n.syncStatus == "synced";
                   });
                 },
                 240000),
             "the owed recording did not become a ready note after the restart");
    QVERIFY(!find<QWidget>(window_.get(), "desktop_qr_generator_screen"));
    QString noteId;
    for (const LocalNoteEntity& n : home_->controller().notes()) {
      if (n.title == title) noteId = n.id;
    }
    QVERIFY(QTest::qWaitFor([&] { return tileIds().contains(noteId); }, 5000));
  }

  // A step that failed half-way leaves the home as the next one expects it.
  void cleanup() {
    // Qt Test calls this after each case, also a failed one, and the window or home may be missing
    // if openWindow() did not get through.
    if (!home_ || !window_) return;
    home_->controller().setTab(HomeTab::allNotes);
    // Restores the wide layout when a case ended while the window was still narrow.
    if (window_->width() != 1440) window_->resize(1440, 900);
  }

  void cleanupTestCase() {
    // Tears down in the reverse order of the set-up. The window goes first and its pending events
    // run while the plug-in, the messenger and the servers still exist, so late calls from the app
    // do not meet objects already destroyed.
    window_.reset();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    plugin_.reset();
    messenger_.reset();
    server_.reset();
    sound_.reset();
    secrets_.reset();
  }
};

KIVO_TEST_MAIN_GUI(WindowRoadTest)
#include "window_road_test.moc"
