#pragma once

// The recorder sheet over real parts: a store on disk in the scratch folder, the capture
// service on an in-process messenger whose desktop-audio channels a test host answers, the
// real trimmer and packer (no native plug-ins, so both fall back to their in-app paths) and
// the sync engine against the scripted HTTP server.

#include "adts_test_frames.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/method_channel.h"
#include "core/database/local_kivo_database.h"
#include "core/sync/note_sync_engine.h"
#include "core/ui/bottom_sheet.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"
#include "features/home/recorder_sheet/voice_recorder_stop_confirmation.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/recorder/silero_vad_service.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QWidget>
#include <QtEndian>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kivo::test {

// These paths share the note id n_1 with the answers in scriptHappyServer; changing the id in one
// place breaks the chain of calls.
inline const QString kRecorderWs = QStringLiteral("ws_a");
inline const QString kNotePath = QStringLiteral("/v1/notes/n_1");
inline const QString kUploadPath = QStringLiteral("/upload/n_1");
inline const QString kTranscriptPath = QStringLiteral("/files/tr/n_1.jsonl");

// Writes two bytes per sample, low byte first whatever the machine's byte order: {1, 256} becomes
// 01 00 00 01. The buffer can start uninitialized because every byte is overwritten, and an empty
// input gives an empty array.
inline QByteArray littleEndianPcm(const std::vector<qint16>& samples) {
  QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
  if (!samples.empty()) {
    qToLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), bytes.data());
  }
  return bytes;
}

// `ms` of a constant tone sample at 48 kHz from the microphone (and, when asked, the same
// stretch of system audio at 44.1 kHz), as the host's frame stream sends it.
inline QVariantMap frameEvent(int ms, qint16 micLevel, std::optional<qint16> systemLevel = {}) {
  // 48 samples per millisecond make 960 samples, or 1920 bytes, for 20 ms. Both sample rates are
  // sent even when the event holds no system audio.
  QVariantMap event{
      {QStringLiteral("micPcm"), littleEndianPcm(std::vector<qint16>(size_t(48 * ms), micLevel))},
      {QStringLiteral("micSampleRateHz"), qint64(48000)},
      {QStringLiteral("loopbackSampleRateHz"), qint64(44100)},
  };
  if (systemLevel) {
    // The sample count is cut to a whole number: 20 ms give 882 samples, while 5 ms give 220 out
    // of 220.5. Without a system level the key is absent, not empty.
    event.insert(QStringLiteral("loopbackPcm"),
                 littleEndianPcm(std::vector<qint16>(size_t(44.1 * ms), *systemLevel)));
  }
  return event;
}

// Stands in for the host's desktop-audio plug-in: answers like the host unless a method is
// scripted, logs every call, serves the frame stream and encodes PCM into real ADTS frames
// (one per 1024 stereo frames) — or into bytes that hold no frame at all when asked.
struct TestAudioHost {
  BinaryMessenger* messenger;
  QStringList log;
  QList<MethodCall> calls;
  QMap<QString, std::function<void(const MethodCall&, MethodResult)>> scripted;
  std::optional<PlatformException> refuseListen;
  // The applications playing audio, as the host lists them: a meeting in Chrome and Zoom.
  QVariantList targets{
      QVariantMap{{"pid", 1001},
                  {"bundleOrExe", "com.google.Chrome"},
                  {"displayName", "Google Meet (Chrome)"}},
      QVariantMap{{"pid", 1002}, {"bundleOrExe", "us.zoom.xos"}, {"displayName", "Zoom Workplace"}},
  };
  bool frameless = false;
  EventSink sink;

  explicit TestAudioHost(BinaryMessenger* m) : messenger(m) {
    // The channel object is a temporary; the handler stays registered with the messenger under the
    // channel name after it is gone.
    MethodChannel(messenger, QString::fromLatin1(DesktopAudioLoopbackService::kMethodChannelName))
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          // Logging comes before the lookup of scripted answers, so scripted calls appear in the
          // log as well.
          log.append(call.method);
          calls.append(call);
          if (auto it = scripted.constFind(call.method); it != scripted.constEnd()) {
            (*it)(call, result);
            return;
          }
          answer(call, result);
        });
    EventChannel(messenger, QString::fromLatin1(DesktopAudioLoopbackService::kFrameChannelName))
        .setStreamHandler(StreamHandler{
            [this](const QVariant&, EventSink newSink) -> std::optional<PlatformException> {
              log.append(QStringLiteral("listen"));
              if (refuseListen) return refuseListen;
              sink = newSink;
              return std::nullopt;
            },
            [this](const QVariant&) -> std::optional<PlatformException> {
              log.append(QStringLiteral("cancel"));
              // Dropping the sink means later events no longer go to a listener that has
              // cancelled.
              sink = EventSink();
              return std::nullopt;
            },
        });
  }

  void answer(const MethodCall& call, MethodResult result) {
    if (call.method == QLatin1String("listTargetProcesses")) {
      result.success(targets);
    } else if (call.method == QLatin1String("encodeStereoPcm16ToAdts")) {
      const QByteArray pcm = call.arguments.toMap().value(QStringLiteral("pcm")).toByteArray();
      // A stereo 16-bit frame is 4 bytes, and the count is rounded up to blocks of 1024. 4096
      // bytes give (1024 + 1023) / 1024 = 1, 4100 bytes give 2, and empty input still gives 1.
      const qsizetype frames = std::max<qsizetype>(1, (pcm.size() / 4 + 1023) / 1024);
      QByteArray out;
      for (qsizetype i = 0; i < frames; ++i) {
        out += frameless ? QByteArray("no audio frame here") : adtsFrame(24, 3, 2, char(i));
      }
      result.success(out);
    } else {
      // Methods without an answer of their own succeed with true, so a test scripts only the calls
      // it wants to behave differently.
      result.success(true);
    }
  }

  [[nodiscard]] QList<QVariantMap> argumentsOf(const QString& method) const {
    QList<QVariantMap> out;
    for (const MethodCall& call : calls) {
      if (call.method == method) out << call.arguments.toMap();
    }
    return out;
  }

  // Needs the sink stored by a listen, so events are meant for the time between listen and cancel.
  void send(const QVariantMap& event) const { sink.success(event); }
};

// A server that answers every call of a full sync successfully.
inline void scriptHappyServer(ScriptedHttpServer& s) {
  // The upload address points back at this same server, so the PUT that follows the creation is
  // also answered and recorded here.
  s.always("POST", QStringLiteral("/v1/notes"),
           ScriptedResponse::json(201, Json{{"note_id", "n_1"},
                                            {"deduplicated", false},
                                            {"status", "uploading"},
                                            {"presigned_put_url", s.url(kUploadPath).toStdString()},
                                            {"r2_audio_key", "audio/n_1.m4a"}}));
  s.always("PUT", kUploadPath, ScriptedResponse::empty(200));
  s.always("POST", kNotePath + "/transcribe",
           ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                            {"status", "transcribed"},
                                            {"r2_transcript_key", "tr/n_1.jsonl"},
                                            {"ai_key_source_used", "pool"}}));
  // The key matches the r2_transcript_key from the transcribe answer, and the address leads to the
  // transcript scripted next.
  s.always("GET", kNotePath + "/playback-url",
           ScriptedResponse::json(200, Json{{"url", s.url(kTranscriptPath).toStdString()},
                                            {"expires_in_sec", 300},
                                            {"key", "tr/n_1.jsonl"}}));
  // The transcript is JSON Lines: one object per line, here a single utterance ending in a
  // newline.
  s.always("GET", kTranscriptPath,
           ScriptedResponse::text(
               200, "{\"speaker\":\"Ani\",\"start_ms\":0,\"end_ms\":900,\"text\":\"Halo\"}\n"));
  s.always("POST", kNotePath + "/summarize",
           ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                            {"status", "summarized"},
                                            {"summary_text", "Ringkas."},
                                            {"action_items_count", 0},
                                            {"model_used", "m"},
                                            {"ai_key_source_used", "pool"}}));
  s.always("POST", kNotePath + "/embed",
           ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                            {"status", "ready"},
                                            {"chunks_saved", 1},
                                            {"embedding_dimensions", 256},
                                            {"ai_key_source_used", "pool"}}));
  // The final state of the note, with its summary and an empty list of action items, read back
  // after the processing steps.
  s.always("GET", kNotePath,
           ScriptedResponse::json(200, Json{{"note",
                                             {{"id", "n_1"},
                                              {"workspace_id", "ws_a"},
                                              {"title", "Rapat"},
                                              {"source_type", "mic"},
                                              {"status", "ready"},
                                              {"duration_sec", 1},
                                              {"original_duration_sec", 1},
                                              {"updated_at", "2030-01-02T03:04:05.678Z"}}},
                                            {"summary", {{"summary_text", "Ringkas."}}},
                                            {"action_items", Json::array()}}));
}

// Joins the test function and the data row, then turns every character outside letters, digits and
// underscore into "_": function `saves` with row "no mic" gives saves_no_mic. Rows that differ
// only in punctuation would share a name. It needs a running test to name.
inline QString scratchNameForCurrentTest() {
  QString name = QString::fromLatin1(QTest::currentTestFunction());
  if (const char* tag = QTest::currentDataTag())
    name += QLatin1Char('_') + QString::fromLatin1(tag);
  return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
}

// The sheet open over a 420 px wide window, with everything it drives.
struct RecorderSheetRig {
  // Members are built in this order and destroyed in reverse, so each part follows what it needs:
  // the folder before the database, the messenger before the host and the channels, the API before
  // the sync engine.
  QString dir = freshScratchDir(scratchNameForCurrentTest());
  ApiFixture api;
  std::shared_ptr<BinaryMessenger> messenger = std::make_shared<BinaryMessenger>();
  TestAudioHost host{messenger.get()};
  std::shared_ptr<LocalKivoDatabase> db =
      LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
  std::shared_ptr<SileroVadService> vad =
      std::make_shared<SileroVadService>(std::make_shared<HybridSileroVadClassifier>(MethodChannel(
          messenger.get(), QString::fromLatin1(HybridSileroVadClassifier::kChannelName))));
  std::shared_ptr<NativeAudioRemuxer> remuxer = std::make_shared<NativeAudioRemuxer>(
      MethodChannel(messenger.get(), QString::fromLatin1(NativeAudioRemuxer::kChannelName)));
  // The client belongs to `api`, hence the empty deleter. `api` is declared earlier and so
  // outlives this engine member.
  std::shared_ptr<NoteSyncEngine> engine = std::make_shared<NoteSyncEngine>(
      db, std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}));
  QWidget window;
  // The sheet can close and delete itself during a test; QPointer then reads as null instead of
  // dangling.
  QPointer<ui::BottomSheet> sheet;
  QPointer<VoiceRecorderBottomSheet> view;
  QPointer<VoiceRecorderBottomSheetController> controller;
  QList<NoteSyncResult> completions;
  // When set, the sheet checks this session before it records and offers pairing without one.
  std::shared_ptr<TokenStorage> tokens;
  int pairingRequests = 0;
  // Frame events the capture service wrote or lost.
  int blocksHandled = 0;

  RecorderSheetRig() {
    api.signIn();
    window.resize(420, 900);
    window.show();
  }

  // Teardown runs in steps: dismiss the sheet if it is still there, let the event loop run until
  // the controller is gone, then close the database. Closing it earlier would take the store away
  // while the session is still being stopped. After 10 seconds it warns and goes on.
  ~RecorderSheetRig() {
    if (sheet) sheet->dismiss();
    // The controller stops the session and releases the recorder before it goes.
    if (!QTest::qWaitFor([this] { return controller.isNull(); }, 10000)) {
      qWarning("the recorder controller did not finish closing");
    }
    db->closeNow();
  }

  // Opens the sheet and returns once it has asked for the target list. Set `tokens`, host scripts
  // and server answers that the opening depends on beforehand, since the parameters are filled in
  // here.
  void open(bool allowSystemAudio = true, std::optional<QString> initialTitle = std::nullopt) {
    VoiceRecorderSheetParams params;
    params.workspaceId = kRecorderWs;
    params.database = db;
    params.vadService = vad;
    params.remuxer = remuxer;
    params.syncEngine = engine;
    params.initialTitle = std::move(initialTitle);
    params.allowDesktopSystemAudio = allowSystemAudio;
    params.onCompleted = [this](NoteSyncResult result) { completions << result; };
    params.messenger = messenger;
    params.tokens = tokens;
    params.onPairingRequested = [this] { ++pairingRequests; };
    sheet = showVoiceRecorderBottomSheet(&window, std::move(params));
    view = qobject_cast<VoiceRecorderBottomSheet*>(sheet->content());
    controller = view->controller();
    // `view` is the context object, so the connection ends with the view and the counter is not
    // touched afterwards. Written and lost blocks both count, otherwise feed() would time out
    // whenever a write fails.
    QObject::connect(controller->captureService(), &DesktopAudioLoopbackService::blockIngested,
                     view, [this] { ++blocksHandled; });
    QObject::connect(controller->captureService(), &DesktopAudioLoopbackService::ingestFailed, view,
                     [this] { ++blocksHandled; });
    // The target list is asked for as the sheet opens.
    (void)QTest::qWaitFor(
        [this] { return host.log.contains(QStringLiteral("listTargetProcesses")); });
    // The log entry shows that the request was made; this runs events still queued at that point,
    // so the sheet can take in the answer.
    QCoreApplication::processEvents();
  }

  // A missing widget ends the whole test program through qFatal, so callers can use the result
  // without a null check. Calling it before open() ends the same way.
  template <class W = QWidget>
  W* find(const QString& name) const {
    W* w = view ? view->findChild<W*>(name) : nullptr;
    if (!w) qFatal("no widget %s", qPrintable(name));
    return w;
  }
  [[nodiscard]] bool shown(const QString& name) const { return find<QWidget>(name)->isVisible(); }
  [[nodiscard]] QString text(const QString& name) const { return find<QLabel>(name)->text(); }
  // Triggers the button directly instead of sending mouse events, so it works without regard to
  // position, but a disabled button ignores it.
  void click(const QString& name) const { find<QAbstractButton>(name)->click(); }

  // Visible labels and buttons of the sheet narrower than their text needs (clipped).
  [[nodiscard]] QStringList clippedTexts() const {
    QStringList clipped;
    if (view->width() > window.width()) clipped << QStringLiteral("the sheet itself");
    for (const QLabel* label : view->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(view) || label->text().isEmpty()) continue;
      // A wrapping label may be narrower than its text as long as it is tall enough for the lines
      // at its current width, so it is measured by height; a single-line label is measured by
      // width.
      const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                          : label->width() >= label->sizeHint().width();
      if (!fits) clipped << label->text();
    }
    for (const QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
      if (button->isVisibleTo(view) && button->width() < button->sizeHint().width()) {
        clipped << button->accessibleName();
      }
    }
    return clipped;
  }

  // The sheet refits its panel to new content on the next turn of the event loop; pictures
  // and size checks wait for that.
  static void settle() { QTest::qWait(200); }

  // The "Hentikan rekaman?" dialog on screen, or null.
  [[nodiscard]] static QMessageBox* stopConfirmation() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box && box->isVisible() &&
          box->objectName() == QLatin1String("recorder_stop_confirm_dialog")) {
        return box;
      }
    }
    return nullptr;
  }
  // Answers the dialog on screen: "Hentikan" or "Lanjutkan Merekam". False when none shows.
  [[nodiscard]] static bool answerStopConfirmation(bool stop) {
    if (!QTest::qWaitFor([] { return stopConfirmation() != nullptr; }, 3000)) return false;
    QMessageBox* box = stopConfirmation();
    if (box->text() != VoiceRecorderStopConfirmation::kQuestion) return false;
    auto* button =
        box->findChild<QAbstractButton*>(stop ? QStringLiteral("recorder_stop_confirm_btn")
                                              : QStringLiteral("recorder_stop_cancel_btn"));
    if (!button) return false;
    button->click();
    return QTest::qWaitFor([] { return stopConfirmation() == nullptr; }, 3000);
  }

  [[nodiscard]] RecorderPipelineStage stage() const { return controller->stage(); }
  [[nodiscard]] CrashSafeAacRecorder* recorder() const { return controller->recorder(); }

  // Starts a microphone recording from the start form and waits until it runs.
  bool startMicRecording() {
    // Starting is asynchronous, so the click alone is not enough. Returns false if the recording
    // stage is not reached within 5 seconds.
    click(QStringLiteral("recorder_start_btn"));
    return QTest::qWaitFor([this] { return stage() == RecorderPipelineStage::recording; }, 5000);
  }

  // Sends frame events and waits until the capture service has written (or lost) them all.
  bool feed(const QVariantMap& event, int times = 1) {
    // The target is fixed before sending, because blocks may already be counted while the loop
    // runs. With 7 handled so far and 3 to send, it waits for 10.
    const int target = blocksHandled + times;
    for (int i = 0; i < times; ++i) host.send(event);
    return QTest::qWaitFor([&] { return blocksHandled >= target; }, 10000);
  }

  // Waits for the database's answer. It looks in the workspace the sheet was opened with, so a
  // session stored under another workspace would not be found.
  [[nodiscard]] std::optional<LocalRecordingSessionEntity> session(const QString& id) {
    return kivo::test::waitFor(db->getRecordingSession(id, kRecorderWs));
  }
};

// The texts of the target drop-down's entries, and which of them can be chosen.
inline QStringList dropdownItems(const RecorderSheetRig& rig) {
  auto* box = rig.find<QComboBox>(QStringLiteral("dropdown_target_process"));
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}
inline QList<bool> dropdownEnabled(const RecorderSheetRig& rig) {
  auto* box = rig.find<QComboBox>(QStringLiteral("dropdown_target_process"));
  auto* model = qobject_cast<QStandardItemModel*>(box->model());
  QList<bool> enabled;
  for (int i = 0; i < box->count(); ++i) enabled << (model && model->item(i)->isEnabled());
  return enabled;
}

// One application playing audio, as the host lists it.
inline QVariantMap playingApp(int pid, const char* bundle, const char* name) {
  return {{"pid", pid}, {"bundleOrExe", bundle}, {"displayName", name}};
}

}  // namespace kivo::test
