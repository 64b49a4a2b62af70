#include "features/recorder/desktop_audio_loopback_service.h"

#include "adts_test_frames.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/method_channel.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "desktop_audio/aac_adts_encoder.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/audio_capture_target_process.h"
#include "features/recorder/audio_capture_unavailable_exception.h"
#include "features/recorder/audio_gap_dto.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/pcm_audio_resampler_and_mixer.h"
#include "features/recorder/recorder_providers.h"
#include "sinad.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using kivo::AudioCaptureTargetProcess;
using kivo::AudioGapDto;
using kivo::BinaryMessenger;
using kivo::CaptureAppCategory;
using kivo::CrashSafeAacRecorder;
using kivo::DesktopAudioLoopbackService;
using kivo::EventChannel;
using kivo::EventSink;
using kivo::LocalKivoDatabase;
using kivo::MethodCall;
using kivo::MethodChannel;
using kivo::MethodResult;
using kivo::PlatformException;
using kivo::StreamHandler;

// These two types travel inside QVariant as test table columns, and the vector also as a decoder
// input, which needs them registered as metatypes.
Q_DECLARE_METATYPE(kivo::CaptureAppCategory)
Q_DECLARE_METATYPE(std::vector<qint16>)

namespace {

// Sessions are started and queried under the same workspace id; the chunk and gap lookups in the
// rig pass it along with the session id.
const QString kWs = QStringLiteral("ws_personal");

// Two bytes per sample, low byte first: 258 becomes 02 01. The result does not depend on the byte
// order of the machine running the test.
QByteArray littleEndian(const std::vector<qint16>& samples) {
  // An empty vector may have a null data pointer, so it returns before the conversion touches it.
  if (samples.empty()) return QByteArray();
  // Left uninitialised because the conversion below overwrites every byte.
  QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
  qToLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), bytes.data());
  return bytes;
}

// One frame event as the host's frame stream sends it.
QVariantMap frameEvent(const std::vector<qint16>& mic, const std::vector<qint16>& loopback = {},
                       qint64 micRate = 48000, qint64 loopbackRate = 44100) {
  // All four keys are present in every event built here; a source without audio has an empty byte
  // array. Tests that need a key to be absent build their map by hand.
  return {
      {QStringLiteral("micPcm"), littleEndian(mic)},
      {QStringLiteral("loopbackPcm"), littleEndian(loopback)},
      {QStringLiteral("micSampleRateHz"), micRate},
      {QStringLiteral("loopbackSampleRateHz"), loopbackRate},
  };
}

// Stands in for the host's desktop audio plug-in on a real in-process messenger: logs every
// call and listen/cancel in arrival order and answers like the host unless a test scripts
// another answer. Its encoder returns real ADTS frames, one per 1024 stereo frames of input,
// whose payload bytes start at the block's first left sample, so tests can read back which
// block landed where.
struct FakeHost {
  // Not owned. The handlers registered on it also capture this fake by pointer, so the fake must
  // stay at one address while the messenger can still call it.
  BinaryMessenger* messenger;
  // Method calls and stream events share one list, so a test can compare their relative order,
  // such as "listen" before "startMicrophoneCapture".
  QStringList log;
  // Same order as the method entries in the log, but with the arguments kept.
  QList<MethodCall> calls;
  // Looked up when a call arrives, not when the handler is registered, so an entry can be added
  // before or after serving starts. An entry that never answers leaves its call pending.
  QMap<QString, std::function<void(const MethodCall&, MethodResult)>> scripted;
  // When set, a listen attempt is logged but refused with this error, and the sink stays as it
  // was.
  std::optional<PlatformException> refuseListen;
  // Active from an accepted listen until the cancel. The default microphone answer depends on it.
  EventSink sink;
  // Encode answers come after these delays (by call index); missing entries answer at once.
  QList<int> encodeDelaysMs;
  // Zero-based call indexes, so {1} fails the second block.
  QList<int> failingEncodes;
  // Counts only the calls that reach encode(). A scripted encoder that answers by itself does not
  // move it.
  int encodeCalls = 0;

  explicit FakeHost(BinaryMessenger* m) : messenger(m) {}

  // Kept apart from serveFrames so that a test can model a platform that has the methods but no
  // frame stream, or neither.
  void serveMethods() {
    MethodChannel(messenger, QString::fromLatin1(DesktopAudioLoopbackService::kMethodChannelName))
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          log.append(call.method);
          calls.append(call);
          // A scripted answer replaces the default one completely; the call has already been
          // logged by then, so the log is the same either way.
          if (auto it = scripted.constFind(call.method); it != scripted.constEnd()) {
            (*it)(call, result);
            return;
          }
          answerLikeTheHost(call, result);
        });
  }

  void serveFrames() {
    EventChannel(messenger, QString::fromLatin1(DesktopAudioLoopbackService::kFrameChannelName))
        .setStreamHandler(StreamHandler{
            [this](const QVariant&, EventSink newSink) -> std::optional<PlatformException> {
              log.append(QStringLiteral("listen"));
              // Returning the error before storing the sink means a refused listener never counts
              // as one.
              if (refuseListen) return refuseListen;
              sink = newSink;
              return std::nullopt;
            },
            [this](const QVariant&) -> std::optional<PlatformException> {
              log.append(QStringLiteral("cancel"));
              // A default-constructed sink is inactive, so a microphone start after the cancel is
              // turned down again.
              sink = EventSink();
              return std::nullopt;
            },
        });
  }

  void serveAll() {
    serveMethods();
    serveFrames();
  }

  void answerLikeTheHost(const MethodCall& call, MethodResult result) {
    // This check makes the order of the service's steps matter: asking for the microphone before
    // listening for frames fails here just as it would on the host.
    if (call.method == QLatin1String("startMicrophoneCapture") && !sink.isActive()) {
      result.error(QStringLiteral("FRAME_STREAM_NOT_READY"),
                   QStringLiteral("EventChannel frame audio belum dilanggan; mikrofon tidak "
                                  "dimulai."));
      return;
    }
    if (call.method == QLatin1String("encodeStereoPcm16ToAdts")) {
      encode(call, result);
      return;
    }
    if (call.method == QLatin1String("listTargetProcesses")) {
      result.success(QVariantList());
      return;
    }
    // Everything else, including the start, stop, rebind and drain calls, is simply confirmed.
    result.success(true);
  }

  // Turns a block of PCM into recognisable ADTS frames. The answer may be delayed or refused
  // according to the call's index, which lets tests force answers to come back out of order.
  void encode(const MethodCall& call, MethodResult result) {
    // Taken before the failure check, so a refused call uses up its index too.
    const int index = encodeCalls++;
    if (failingEncodes.contains(index)) {
      result.error(QStringLiteral("AAC_ENCODE_FAILED"), QStringLiteral("converter refused"));
      return;
    }
    const QByteArray pcm = call.arguments.toMap().value(QStringLiteral("pcm")).toByteArray();
    // Four bytes make one stereo frame: two channels of two bytes each.
    const qsizetype stereoFrames = pcm.size() / 4;
    // This is the low byte of the first left sample. A microphone block filled with 3 is marked 3;
    // sample values from 1 to 20 give a distinct mark per block.
    const char fill = pcm.isEmpty() ? char(0) : pcm.at(0);
    QByteArray adts;
    // Rounds up to whole AAC frames: 2400 stereo frames give (2400 + 1023) / 1024 = 3. An empty
    // input still gives one.
    for (qsizetype i = 0; i < std::max<qsizetype>(1, (stereoFrames + 1023) / 1024); ++i) {
      adts += kivo::test::adtsFrame(8, 3, 2, fill);
    }
    // Indexes past the end of the list get -1, which means answer within the call. A listed delay
    // of 0 would still go through the event loop.
    const int delay = index < encodeDelaysMs.size() ? encodeDelaysMs[index] : -1;
    if (delay < 0) {
      result.success(adts);
    } else {
      // The timer holds its own copies of the reply and the bytes, so a late answer does not
      // depend on this call's locals or on the service that asked.
      QTimer::singleShot(delay, [result, adts] { result.success(adts); });
    }
  }

  // Searches from the newest call back. The result is an empty map if the method was never called,
  // so a comparison with expected arguments fails instead of crashing.
  [[nodiscard]] QVariantMap lastArguments(const QString& method) const {
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
      if (it->method == method) return it->arguments.toMap();
    }
    return {};
  }

  // Needs an accepted listener: the event leaves through the sink stored by the last listen.
  void sendFrame(const QVariantMap& event) const { sink.success(event); }
};

// A real recorder over a real store in a scratch folder, with a session running.
struct RecorderRig {
  QString root;
  // Shared with the recorder, so what the recorder stores can be read back through the same
  // database object.
  std::shared_ptr<LocalKivoDatabase> db;
  std::unique_ptr<CrashSafeAacRecorder> recorder;
  QString sessionId;

  // With startSession false the recorder exists but is idle and sessionId stays empty, which is
  // the state the "recorder idle" rows need.
  explicit RecorderRig(const QString& name, bool startSession = true) {
    root = kivo::test::freshScratchDir(name);
    db = LocalKivoDatabase::openAt(root + QStringLiteral("/db.sqlite"));
    recorder = std::make_unique<CrashSafeAacRecorder>(db, root + QStringLiteral("/recordings"));
    if (startSession) {
      sessionId = kivo::test::waitFor(
          recorder->startSession(QStringLiteral("desktop"), QStringLiteral("Rapat"), kWs));
    }
  }
  // A session still running is stopped first, while the store is open. Tests that stopped it
  // themselves skip that step.
  ~RecorderRig() {
    if (recorder->isActive()) (void)kivo::test::waitFor(recorder->stopSession());
    db->closeNow();
  }

  // The first byte of every ADTS payload written to the session, in file order.
  QByteArray payloadMarks() {
    (void)kivo::test::waitFor(recorder->stopSession());
    // The stop above ends the recording, so this can only be called after a test's last block. It
    // also comes before the query, so that the chunk still being written is among the committed
    // ones.
    QByteArray marks;
    for (const auto& chunk : kivo::test::waitFor(db->getCommittedChunks(sessionId, kWs))) {
      const QByteArray bytes = kivo::test::readTestFile(chunk.aacPath);
      // Walks the file frame by frame, jumping from header to header. Seven bytes is the size of
      // an ADTS header without a checksum, so the payload starts at offset 7.
      for (qsizetype at = 0; at + 7 <= bytes.size();) {
        // The frame length is a 13-bit field spread over three bytes and includes the header: 2
        // bits from byte 3, 8 from byte 4, 3 from byte 5. For a 15-byte frame these are 0, 1 and
        // 7, giving 0 | 8 | 7 = 15.
        const int length = ((uchar(bytes[at + 3]) & 3) << 11) | (uchar(bytes[at + 4]) << 3) |
                           (uchar(bytes[at + 5]) >> 5);
        // A length of 7 or less leaves no payload, and 0 would keep the loop on the same spot
        // forever.
        if (length <= 7) break;
        marks.append(bytes[at + 7]);
        at += length;
      }
    }
    return marks;
  }

  // Reads the gaps from the stored row, not from the recorder's memory, so it checks what would
  // survive the process. No row gives an empty list.
  QList<AudioGapDto> storedGaps() {
    const auto row = kivo::test::waitFor(db->getRecordingSession(sessionId, kWs));
    return row ? AudioGapDto::decodeList(row->audioGapsJson) : QList<AudioGapDto>{};
  }
};

// The start test checks these exact values in the host's arguments and again in the service's
// active target.
AudioCaptureTargetProcess meetTarget() {
  return {4242, QStringLiteral("com.google.Chrome"), QStringLiteral("Google Meet (Chrome)"),
          CaptureAppCategory::googleMeet};
}

// The text form of whatever `task` fails with, or "<no error>".
template <class T>
QString failureOf(QCoro::Task<T> task) {
  // Runs the task to its end and drops any result, so one table column can hold both expected
  // failures and "<no error>".
  try {
    kivo::test::waitFor(std::move(task));
  } catch (...) {
    // The text must be made inside the handler, since std::current_exception() is null outside it.
    return kivo::errorText(std::current_exception());
  }
  return QStringLiteral("<no error>");
}

// Every stereo sample the service handed to the encoder, in order.
std::vector<qint16> encodedStereo(const FakeHost& host) {
  // Includes blocks whose encoding failed, because the fake records a call before answering it.
  std::vector<qint16> stereo;
  for (const MethodCall& call : host.calls) {
    if (call.method != QLatin1String("encodeStereoPcm16ToAdts")) continue;
    const QByteArray pcm = call.arguments.toMap().value(QStringLiteral("pcm")).toByteArray();
    // Rebuilds signed samples from byte pairs: E8 03 becomes 0x03E8 = 1000. The shift binds
    // tighter than the OR, and going through unsigned bytes keeps a high bit in the low byte from
    // spreading.
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
      stereo.push_back(qint16(quint16(quint8(pcm[i])) | quint16(quint8(pcm[i + 1])) << 8));
    }
  }
  return stereo;
}

// Channel 0 is the microphone on the left, 1 the system audio on the right. From {1, 2, 3, 4},
// channel 1 gives {2, 4}.
std::vector<qint16> channelOf(const std::vector<qint16>& stereo, int channel) {
  std::vector<qint16> out;
  out.reserve(stereo.size() / 2);
  for (std::size_t i = std::size_t(channel); i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

// Builds expected mark strings: repeated(1, 3) is what one 2400-frame block of ones leaves in the
// file.
QByteArray repeated(char mark, int times) {
  return QByteArray(times, mark);
}

}  // namespace

class DesktopAudioLoopbackServiceTest final : public QObject {
  Q_OBJECT

private slots:
  // listTargetProcesses falls back to the built-in names; listRunningTargetProcesses gives
  // only what the host lists, so nothing that is not running is offered as capturable.
  void listTargetProcesses_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QList<qint64>>("pids");
    QTest::addColumn<QList<qint64>>("runningPids");
    const QList<qint64> builtIns{1001, 1002, 1003};
    const QList<qint64> none;
    QTest::newRow("no plug-in") << "none" << builtIns << none;
    QTest::newRow("not implemented") << "notImplemented" << builtIns << none;
    QTest::newRow("enumeration error") << "error" << builtIns << none;
    QTest::newRow("empty list") << "empty" << builtIns << none;
    QTest::newRow("no list at all") << "null" << builtIns << none;
    QTest::newRow("non-map entries are skipped")
        << "mixed" << QList<qint64>{7, 8} << QList<qint64>{7, 8};
  }
  void listTargetProcesses() {
    QFETCH(QString, host);
    QFETCH(QList<qint64>, pids);
    QFETCH(QList<qint64>, runningPids);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.scripted[QStringLiteral("listTargetProcesses")] = [host](const MethodCall&,
                                                                  MethodResult r) {
      if (host == "notImplemented") r.notImplemented();
      if (host == "error") r.error(QStringLiteral("SCK_ENUM_ERROR"), QStringLiteral("denied"));
      if (host == "empty") r.success(QVariantList());
      if (host == "null") r.success();
      if (host == "mixed") {
        r.success(QVariantList{
            QVariantMap{{"pid", qint64(7)}, {"bundleOrExe", "us.zoom.xos"}},
            QStringLiteral("not an app"),
            qint64(99),
            QVariantMap{{"pid", qint64(8)}, {"displayName", "Notes"}},
        });
      }
    };
    if (host != "none") fake.serveMethods();

    DesktopAudioLoopbackService service(&messenger);
    const auto targets = kivo::test::waitFor(service.listTargetProcesses());
    QList<qint64> got;
    for (const auto& t : targets) got.append(t.processId);
    QCOMPARE(got, pids);
    if (pids.first() == 1001) QCOMPARE(targets, AudioCaptureTargetProcess::builtInTargets());

    QList<qint64> running;
    for (const auto& t : kivo::test::waitFor(service.listRunningTargetProcesses())) {
      running.append(t.processId);
    }
    QCOMPARE(running, runningPids);
  }

  void builtInTargetsAreTheThreeMeetingApps() {
    // The position in the list is part of the check, as are the placeholder pids 1001 to 1003 that
    // the fallback rows above compare against.
    const auto targets = AudioCaptureTargetProcess::builtInTargets();
    QCOMPARE(targets.size(), 3);
    QCOMPARE(targets[0],
             (AudioCaptureTargetProcess{1001, "com.google.Chrome", "Google Meet (Chrome)",
                                        CaptureAppCategory::googleMeet}));
    QCOMPARE(targets[1], (AudioCaptureTargetProcess{1002, "us.zoom.xos", "Zoom Workplace",
                                                    CaptureAppCategory::zoom}));
    QCOMPARE(targets[2], (AudioCaptureTargetProcess{1003, "com.microsoft.teams2", "Microsoft Teams",
                                                    CaptureAppCategory::microsoftTeams}));
  }

  // A failure that is not the host's (here: the messenger is gone) is not papered over.
  void listTargetProcessesPropagatesOtherFailures() {
    // Held by a unique_ptr so that it can be destroyed while the service still exists. The call
    // must then fail with a StateError and not return the built-in list.
    auto messenger = std::make_unique<BinaryMessenger>();
    DesktopAudioLoopbackService service(messenger.get());
    messenger.reset();
    try {
      (void)kivo::test::waitFor(service.listTargetProcesses());
      // Reached only if the call returned normally. The handler below accepts StateError alone, so
      // another exception type also fails the test.
      QFAIL("expected a failure");
    } catch (const kivo::StateError&) {
    }
  }

  // The rows fix the lookup rules: bundleOrExe comes before the other identifier keys, name stands
  // in for displayName, and with neither the identifier doubles as the name. The category follows
  // from the resulting texts.
  void fromMap_data() {
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<CaptureAppCategory>("category");
    // A pid sent as decimal text is accepted and converted.
    QTest::newRow("pid as text") << QVariantMap{{"pid", "4242"},
                                                {"bundleOrExe", "us.zoom.xos"},
                                                {"displayName", "Zoom Workplace"}}
                                 << qint64(4242) << "us.zoom.xos"
                                 << "Zoom Workplace" << CaptureAppCategory::zoom;
    // An absent pid becomes 0 and does not reject the entry.
    QTest::newRow("pid missing, bundleId and name")
        << QVariantMap{{"bundleId", "com.microsoft.teams2"}, {"name", "Microsoft Teams"}}
        << qint64(0) << "com.microsoft.teams2"
        << "Microsoft Teams" << CaptureAppCategory::microsoftTeams;
    QTest::newRow("exeName doubles as display name")
        << QVariantMap{{"pid", qint64(77)}, {"exeName", "chrome.exe"}} << qint64(77) << "chrome.exe"
        << "chrome.exe" << CaptureAppCategory::googleMeet;
    // With all three identifier keys present, "a" is taken, and as there is no name key it is also
    // the display name.
    QTest::newRow("bundleOrExe wins over the other keys")
        << QVariantMap{{"pid", 5}, {"bundleOrExe", "a"}, {"bundleId", "b"}, {"exeName", "c"}}
        << qint64(5) << "a"
        << "a" << CaptureAppCategory::other;
    // Text that is no number gives 0, and a map without any names gives empty strings, not an
    // error.
    QTest::newRow("unparsable and fractional pids")
        << QVariantMap{{"pid", "abc"}} << qint64(0) << ""
        << "" << CaptureAppCategory::other;
    // A floating-point pid is not accepted even when it is whole: 12.0 gives 0. The name is not
    // copied back into the identifier, which stays empty.
    QTest::newRow("fractional pid")
        << QVariantMap{{"pid", 12.0}, {"name", "Slack"}} << qint64(0) << ""
        << "Slack" << CaptureAppCategory::other;
    QTest::newRow("system notes app") << QVariantMap{{"pid", qint64(9)},
                                                     {"bundleOrExe", "com.apple.Notes"},
                                                     {"displayName", "Notes"}}
                                      << qint64(9) << "com.apple.Notes"
                                      << "Notes" << CaptureAppCategory::other;
  }
  void fromMap() {
    QFETCH(QVariantMap, map);
    QFETCH(qint64, pid);
    QFETCH(QString, bundle);
    QFETCH(QString, displayName);
    QFETCH(CaptureAppCategory, category);
    const auto target = AudioCaptureTargetProcess::fromMap(map);
    QCOMPARE(target.processId, pid);
    QCOMPARE(target.bundleOrExe, bundle);
    QCOMPARE(target.displayName, displayName);
    QCOMPARE(target.category, category);
  }

  // Matching ignores case and looks for words inside the text. When several match, Chrome beats
  // Teams and Zoom beats Teams, so the order of the tests inside the function matters.
  void category_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<CaptureAppCategory>("category");
    QTest::newRow("Teams") << "Microsoft Teams com.microsoft.teams2"
                           << CaptureAppCategory::microsoftTeams;
    QTest::newRow("Zoom") << "Zoom Workplace us.zoom.xos" << CaptureAppCategory::zoom;
    QTest::newRow("zoom bundle only") << "US.ZOOM.XOS" << CaptureAppCategory::zoom;
    // A plain browser name counts as Google Meet, since the captured process is the browser and
    // not the meeting.
    QTest::newRow("chrome") << "Google Chrome" << CaptureAppCategory::googleMeet;
    QTest::newRow("meet in any case") << "MEET" << CaptureAppCategory::googleMeet;
    QTest::newRow("chrome wins over teams") << "Teams in Chrome" << CaptureAppCategory::googleMeet;
    QTest::newRow("zoom wins over teams") << "zoom teams" << CaptureAppCategory::zoom;
    QTest::newRow("notes") << "Notes com.apple.Notes" << CaptureAppCategory::other;
    // Empty text has to fall through to the catch-all category.
    QTest::newRow("empty") << "" << CaptureAppCategory::other;
  }
  void category() {
    QFETCH(QString, text);
    QFETCH(CaptureAppCategory, category);
    QCOMPARE(kivo::captureAppCategoryFromString(text), category);
  }

  // The catch-all category has a label of its own, so callers never get an empty text.
  void categoryLabels() {
    QCOMPARE(kivo::label(CaptureAppCategory::googleMeet), QStringLiteral("Google Meet"));
    QCOMPARE(kivo::label(CaptureAppCategory::zoom), QStringLiteral("Zoom"));
    QCOMPARE(kivo::label(CaptureAppCategory::microsoftTeams), QStringLiteral("Microsoft Teams"));
    QCOMPARE(kivo::label(CaptureAppCategory::other), QStringLiteral("Meeting App"));
  }

  // Each row fails its own check and all the later ones, so the message that comes out proves
  // which check runs first. The first row breaks all three rules and must still report the
  // workspace policy.
  void startChecksInOrder_data() {
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("consent");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QString>("message");
    QTest::newRow("workspace forbids, first of all")
        << false << false << false
        << "Fitur System Audio Loopback dinonaktifkan oleh admin workspace "
           "(allow_desktop_system_audio = 0).";
    QTest::newRow("no consent")
        << true << false << false
        << "Persetujuan eksplisit pengungkapan UU PDP wajib dicentang sebelum merekam audio "
           "peserta rapat.";
    QTest::newRow("recorder idle")
        << true << true << false
        << "CrashSafeAacRecorder harus aktif sebelum menyalurkan stream System Audio Loopback.";
  }
  void startChecksInOrder() {
    QFETCH(bool, allowed);
    QFETCH(bool, consent);
    QFETCH(bool, recording);
    QFETCH(QString, message);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // No row sets recording, so the rig is built without a session and the recorder stays idle.
    RecorderRig rig(QStringLiteral("start_checks"), recording);
    DesktopAudioLoopbackService service(&messenger);
    try {
      kivo::test::waitFor(
          service.startPerProcessCapture(allowed, rig.recorder.get(), meetTarget(), consent));
      QFAIL("expected a StateError");
    } catch (const kivo::StateError& e) {
      QCOMPARE(e.message(), message);
    }
    // The refusals must come before any contact with the host; not even a listen may have been
    // sent.
    QVERIFY(fake.log.isEmpty());
    QVERIFY(!service.isSystemAudioActive());
  }

  // A host without the method still counts as started, while an error from the host reaches the
  // caller and leaves the service inactive.
  void startPerProcessCapture_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("failure");
    QTest::newRow("host starts") << "ok"
                                 << "<no error>";
    QTest::newRow("no plug-in is ignored") << "notImplemented"
                                           << "<no error>";
    QTest::newRow("host error propagates") << "error"
                                           << "PlatformException(TARGET_PROCESS_NOT_FOUND): gone";
  }
  void startPerProcessCapture() {
    QFETCH(QString, host);
    QFETCH(QString, failure);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.scripted[QStringLiteral("startPerProcessLoopback")] = [host](const MethodCall&,
                                                                      MethodResult r) {
      if (host == "ok") r.success(true);
      if (host == "notImplemented") r.notImplemented();
      if (host == "error") r.error(QStringLiteral("TARGET_PROCESS_NOT_FOUND"), "gone");
    };
    fake.serveAll();
    RecorderRig rig(QStringLiteral("start_system"));
    DesktopAudioLoopbackService service(&messenger);

    QCOMPARE(
        failureOf(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true)),
        failure);
    const QVariantMap args = fake.lastArguments(QStringLiteral("startPerProcessLoopback"));
    // The type is checked as well as the value, because the pid must cross the channel as a 64-bit
    // integer.
    QCOMPARE(args.value("pid").typeId(), int(QMetaType::LongLong));
    QCOMPARE(args.value("pid").toLongLong(), 4242);
    QCOMPARE(args.value("bundleOrExe").toString(), QStringLiteral("com.google.Chrome"));
    QCOMPARE(args.value("displayName").toString(), QStringLiteral("Google Meet (Chrome)"));
    QCOMPARE(args.value("micSampleRateHz").toLongLong(), 48000);
    // Both sources at the recording's rate: the sound server resamples, not the app.
    QCOMPARE(args.value("loopbackSampleRateHz").toLongLong(), 48000);
    QCOMPARE(args.value("excludeOsNotifications"), QVariant(true));
    // Catches an additional argument that the checks above would not notice.
    QCOMPARE(args.size(), 6);

    // True for both the "ok" and the "notImplemented" rows. After a host error all four state
    // getters must read as if nothing had been started.
    const bool started = failure == "<no error>";
    QCOMPARE(service.isSystemAudioActive(), started);
    QCOMPARE(service.framesAttached(), started);
    QCOMPARE(service.isAcceptingFrames(), started);
    QCOMPARE(service.activeTarget().has_value(), started);
    if (started) {
      QCOMPARE(*service.activeTarget(), meetTarget());
      // System audio asks the host first and listens afterwards, the reverse of the microphone's
      // order.
      QCOMPARE(fake.log, (QStringList{"startPerProcessLoopback", "listen"}));
    }
  }

  // Starting again for a new target starts the counters afresh.
  void restartingSystemAudioResetsTheCounters() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("restart_counters"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    // 441 samples at 44.1 kHz are 10 ms, which is the duration expected below.
    fake.sendFrame(frameEvent({}, std::vector<qint16>(441, 5)));
    QTRY_COMPARE(service.ingestedBlockCount(), qint64(1));
    QCOMPARE(service.ingestedDurationMs(), qint64(10));

    // There is no stop in between: the second start alone has to clear both counters.
    kivo::test::waitFor(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    QCOMPARE(service.ingestedBlockCount(), qint64(0));
    QCOMPARE(service.ingestedDurationMs(), qint64(0));
  }

  // The host only starts the microphone while someone listens for its frames.
  void microphoneStartListensBeforeAskingTheHost() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("mic_start"));
    DesktopAudioLoopbackService service(&messenger);

    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    QCOMPARE(fake.log, (QStringList{"listen", "startMicrophoneCapture"}));
    // Comparing the whole map also shows that the sample rate is the only argument.
    QCOMPARE(fake.lastArguments("startMicrophoneCapture"),
             (QVariantMap{{"sampleRateHz", qint64(48000)}}));
    QVERIFY(service.isMicrophoneActive());
    QVERIFY(service.framesAttached());
  }

  // Each row breaks the start at a different step, and the messages differ so that the step can be
  // told from the text. In all of them the microphone must end up inactive.
  void microphoneStartFailures_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("failure");
    QTest::newRow("recorder idle")
        << "idleRecorder"
        << "CrashSafeAacRecorder harus aktif sebelum menyalurkan stream mikrofon.";
    QTest::newRow("no plug-in")
        << "none"
        << "AudioCaptureUnavailableException: Penangkap mikrofon native belum tersedia pada "
           "platform ini. Rekaman dibatalkan agar tidak menghasilkan berkas tanpa audio.";
    QTest::newRow("microphone refused")
        << "micError"
        << "AudioCaptureUnavailableException: Penangkap mikrofon native gagal dimulai "
           "(MIC_START_FAILED).";
    // Here the host notices the absent listener and refuses, so the host's own error code appears
    // in the message.
    QTest::newRow("no frame stream, host checks the listener")
        << "noFrames"
        << "AudioCaptureUnavailableException: Penangkap mikrofon native gagal dimulai "
           "(FRAME_STREAM_NOT_READY).";
    // This host does not check and reports success. The service must still refuse, because without
    // a frame stream no audio would ever arrive.
    QTest::newRow("no frame stream, host starts anyway")
        << "noFramesLenient"
        << "AudioCaptureUnavailableException: Plugin aliran audio native belum terdaftar pada "
           "platform ini.";
    QTest::newRow("frame stream refuses the listener")
        << "listenRefused"
        << "AudioCaptureUnavailableException: Aliran audio native gagal dipasang (SINK_BUSY).";
    // The frames are let go while the start request is being answered, so the service has to look
    // at its state again after the host's success.
    QTest::newRow("frames detached while starting")
        << "detached"
        << "AudioCaptureUnavailableException: Aliran PCM mikrofon native tidak tersedia pada "
           "platform ini.";
  }
  void microphoneStartFailures() {
    QFETCH(QString, host);
    QFETCH(QString, failure);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    DesktopAudioLoopbackService service(&messenger);
    if (host != "none") fake.serveMethods();
    // The two noFrames rows get the method channel only, so their listen finds no handler.
    if (host != "none" && host != "noFrames" && host != "noFramesLenient") fake.serveFrames();
    if (host == "micError") {
      fake.scripted["startMicrophoneCapture"] = [](const MethodCall&, MethodResult r) {
        r.error(QStringLiteral("MIC_START_FAILED"), QStringLiteral("no input device"));
      };
    }
    // The default answer would refuse with FRAME_STREAM_NOT_READY, as neither row ends up with an
    // active sink. A scripted success lets the stream problem itself reach the caller.
    if (host == "noFramesLenient" || host == "listenRefused") {
      fake.scripted["startMicrophoneCapture"] = [](const MethodCall&, MethodResult r) {
        r.success(true);
      };
    }
    if (host == "listenRefused") fake.refuseListen = PlatformException("SINK_BUSY", "busy");
    if (host == "detached") {
      // Runs inside the host's reply, before the service sees the success.
      fake.scripted["startMicrophoneCapture"] = [&service](const MethodCall&, MethodResult r) {
        service.detachNativeFrames();
        r.success(true);
      };
    }
    RecorderRig rig(QStringLiteral("mic_failures"), host != "idleRecorder");

    QCOMPARE(failureOf(service.startMicrophoneCapture(rig.recorder.get())), failure);
    QVERIFY(!service.isMicrophoneActive());
  }

  // Twenty events sent back to back, with the encoder answering the first one last: every
  // block still lands in the recording in arrival order, one append at a time.
  void frameEventsAreWrittenInArrivalOrder() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // The first answer is held long enough for all twenty events to queue up behind it.
    fake.encodeDelaysMs.append(300);
    // Later blocks get shorter delays, 38 ms for the second down to 2 ms for the last. If blocks
    // were encoded side by side, the answers would come back in reverse and the marks would show
    // it.
    for (int i = 1; i < 20; ++i) fake.encodeDelaysMs.append(2 * (20 - i));
    RecorderRig rig(QStringLiteral("order"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));

    QList<int> micPeaks;
    int mostPending = 0;
    // A failing QCOMPARE inside the lambda leaves only the lambda, but it still marks the test as
    // failed.
    connect(&service, &DesktopAudioLoopbackService::blockIngested, this,
            [&](int durationMs, int micPeak, int systemPeak) {
              QCOMPARE(durationMs, 50);
              QCOMPARE(systemPeak, 0);
              micPeaks.append(micPeak);
              mostPending = std::max(mostPending, service.pendingFrameCount());
            });
    // Starts at 1 so that each block has a non-zero mark different from the others.
    for (int i = 1; i <= 20; ++i) {
      // 2400 samples at 48 kHz are 50 ms. The value fills the block because the fake reads its
      // mark from the first sample.
      std::vector<qint16> mic(2400, qint16(i));
      // Placed at index 7 and not 0, so the mark stays intact. For i = 20 the sample is -120 and
      // the expected peak is 120.
      mic[7] = qint16(-i - 100);  // the peak is absolute
      fake.sendFrame(frameEvent(mic));
    }
    // The first encode is still being held, so all twenty blocks count as pending, including the
    // one in progress.
    QTRY_COMPARE(service.pendingFrameCount(), 20);
    kivo::test::waitFor(service.waitUntilIdle());

    QCOMPARE(service.pendingFrameCount(), 0);
    QList<int> expectedPeaks;
    QByteArray expectedMarks;
    for (int i = 1; i <= 20; ++i) {
      expectedPeaks.append(i + 100);
      expectedMarks += repeated(char(i), 3);  // 2400 frames → 3 ADTS frames
    }
    QCOMPARE(micPeaks, expectedPeaks);
    // Shows that blocks really were waiting while others were written; otherwise the order check
    // would prove nothing.
    QVERIFY(mostPending > 1);
    // Twenty blocks of 50 ms make 1000 ms, and the service's and the recorder's totals must agree.
    QCOMPARE(service.ingestedBlockCount(), qint64(20));
    QCOMPARE(service.ingestedDurationMs(), qint64(1000));
    QCOMPARE(rig.recorder->totalRecordedMs(), qint64(1000));
    QCOMPARE(rig.payloadMarks(), expectedMarks);
  }

  // Both sources running, their buffers out of step as the host's frame stream sends them:
  // a second of each must come out as a second of stereo, not a longer recording with
  // silence padded into one channel in every block.
  void bothSourcesStayAlignedWithoutPadding() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("aligned"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    // One pair holds 4800 microphone samples and 1102 + 3308 = 4410 system samples, both 100 ms.
    // Within a pair the system audio is first 25 ms short and then 25 ms over, so only carrying
    // the rest into the next event keeps the two aligned.
    for (int pair = 0; pair < 10; ++pair) {
      fake.sendFrame(frameEvent(std::vector<qint16>(2400, 1000), std::vector<qint16>(1102, 2000)));
      fake.sendFrame(frameEvent(std::vector<qint16>(2400, 1000), std::vector<qint16>(3308, 2000)));
    }
    QTRY_COMPARE(service.ingestedBlockCount(), qint64(20));
    // Both captures are stopped before the count, so that audio still held for alignment or in the
    // filter is written out.
    kivo::test::waitFor(service.stopMicrophoneCapture());
    kivo::test::waitFor(service.stopPerProcessCapture());
    kivo::test::waitFor(service.waitUntilIdle());

    std::vector<qint16> stereo;
    for (const MethodCall& call : fake.calls) {
      if (call.method != QLatin1String("encodeStereoPcm16ToAdts")) continue;
      const QByteArray pcm = call.arguments.toMap().value(QStringLiteral("pcm")).toByteArray();
      for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        stereo.push_back(qint16(quint16(quint8(pcm[i])) | quint16(quint8(pcm[i + 1])) << 8));
      }
    }
    const qsizetype frames = qsizetype(stereo.size() / 2);
    // Padding every event to its longer source would give 2400 + 3600 = 6000 frames per pair,
    // 60000 in all, so the narrow limit around 48000 catches it.
    QVERIFY2(std::abs(frames - 48000) <= 2, qPrintable(QString::number(frames)));
    // Neither source contains a zero, so a zero sample in the output is padding or filter edge.
    // Per-event padding would leave about 12000 of them in each channel; a few at the ends are
    // tolerated.
    int leftSilent = 0;
    int rightSilent = 0;
    for (qsizetype i = 0; i < frames; ++i) {
      leftSilent += stereo[size_t(2 * i)] == 0;
      rightSilent += stereo[size_t(2 * i + 1)] == 0;
    }
    QVERIFY2(leftSilent <= 21 && rightSilent <= 21,
             qPrintable(QStringLiteral("%1 / %2").arg(leftSilent).arg(rightSilent)));
    // 21 ms is about one AAC frame of 1024 samples at 48 kHz.
    QVERIFY(std::abs(service.ingestedDurationMs() - 1000) <= 21);
  }

  // System audio arriving at 44.1 kHz in blocks of uneven size (as a host that could not get
  // 48 kHz sends it) is resampled as one stream: no seam at the block boundaries, and a tone
  // comes out nearly as clean as 16 bits allow. Next to it, the same blocks through the
  // per-block linear interpolation this replaced.
  void systemAudioAt44kIsResampledCleanly_data() {
    QTest::addColumn<double>("toneHz");
    QTest::addColumn<double>("minimumDb");
    QTest::newRow("3 kHz") << 3000.0 << 70.0;
    QTest::newRow("10 kHz") << 10000.0 << 70.0;
  }
  void systemAudioAt44kIsResampledCleanly() {
    QFETCH(double, toneHz);
    QFETCH(double, minimumDb);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("resampled"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(
        service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    // The service asks for 48 kHz while the events below say 44.1 kHz. It has to go by the rate in
    // the event, not by the one it requested.
    QCOMPARE(fake.lastArguments(QStringLiteral("startPerProcessLoopback"))
                 .value(QStringLiteral("loopbackSampleRateHz"))
                 .toLongLong(),
             qlonglong(48000));

    // No two neighbouring blocks have the same size, so their edges fall at changing positions in
    // the resampler's cycle, and a seam would show up as noise.
    const std::vector<std::size_t> sizes{2205, 1102, 3308, 977, 2400, 2205};
    std::vector<qint16> linear;
    std::size_t at = 0;
    int events = 0;
    // Runs until at least two seconds have been sent. With these sizes it stops after 44 events
    // and 88686 samples.
    while (at < 2 * 44100) {
      const std::size_t count = sizes[std::size_t(events) % sizes.size()];
      // The running offset continues the sine where the last block stopped, so any break in the
      // output comes from the resampling.
      const std::vector<qint16> block = kivo::test::sineBlock(toneHz, 44100, at, count);
      const auto old = kivo::PcmAudioResamplerAndMixer::resamplePcm16(block, 44100);
      linear.insert(linear.end(), old.begin(), old.end());
      fake.sendFrame(frameEvent({}, block, 48000, 44100));
      at += count;
      ++events;
    }
    QTRY_COMPARE(service.ingestedBlockCount(), qint64(events));
    kivo::test::waitFor(service.stopPerProcessCapture());
    kivo::test::waitFor(service.waitUntilIdle());

    // System audio is on the right. 88686 input samples should give about 88686 * 48000 / 44100 =
    // 96528 here.
    const std::vector<qint16> right = channelOf(encodedStereo(fake), 1);
    // Every input sample is accounted for once the filter's tail is flushed at the stop.
    QVERIFY2(std::abs(qsizetype(right.size()) - qsizetype(at * 48000 / 44100)) <= 2,
             qPrintable(QString::number(right.size())));
    // The microphone was never started, so the left channel must be filled with pure silence.
    const std::vector<qint16> left = channelOf(encodedStereo(fake), 0);
    QVERIFY(std::all_of(left.begin(), left.end(), [](qint16 v) { return v == 0; }));
    // The filter's start and end are left out; everything between has to be clean.
    const auto middle = std::span<const qint16>(right).subspan(4800, right.size() - 9600);
    // 4800 samples, or 100 ms, are cut off at each end, which requires an output longer than 9600
    // samples; two seconds give about ten times that.
    const double sinad = kivo::test::sinadDb(middle, 48000, toneHz);
    const double perBlock = kivo::test::sinadDb(
        std::span<const qint16>(linear).subspan(4800, linear.size() - 9600), 48000, toneHz);
    // The same linear method over the whole signal at once. Next to the block-by-block figure it
    // separates the noise of the method from the noise of the seams.
    const auto whole = kivo::PcmAudioResamplerAndMixer::resamplePcm16(
        kivo::test::sineBlock(toneHz, 44100, 0, at), 44100);
    const double continuous = kivo::test::sinadDb(
        std::span<const qint16>(whole).subspan(4800, whole.size() - 9600), 48000, toneHz);
    qInfo(
        "SINAD at %.0f Hz from 44.1 kHz: %.1f dB (linear interpolation: %.1f dB in one piece, "
        "%.1f dB block by block)",
        toneHz, sinad, continuous, perBlock);
    // Only the service's own result is held to the limit; the two linear figures are printed for
    // comparison.
    QVERIFY2(sinad >= minimumDb, qPrintable(QString::number(sinad)));
  }

  // The host says when the captured application stops playing and when it plays again; the
  // microphone's audio goes on being written meanwhile. Such an event carries no audio and is
  // not a lost block; without system audio it means nothing.
  void applicationStreamEndedAndBack() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("stream_ended"));
    DesktopAudioLoopbackService service(&messenger);
    QSignalSpy lost(&service, &DesktopAudioLoopbackService::ingestFailed);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    fake.sendFrame({{QStringLiteral("loopbackStreamPlaying"), false}});
    // The flag has to stay false, which polling cannot show, so the event is delivered first and
    // the flag is read afterwards.
    QCoreApplication::processEvents();
    QVERIFY(!service.isSystemAudioStreamEnded());
    kivo::test::waitFor(service.stopMicrophoneCapture());

    // Cleared so that the single listen counted below belongs to the new start and not to the
    // earlier microphone run.
    fake.log.clear();
    kivo::test::waitFor(
        service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    // The microphone joins the listener system audio already has.
    QCOMPARE(fake.log.count(QStringLiteral("listen")), 1);
    // The cancel from the earlier stop may be logged late. It must still come before the new
    // listen, or it would end the new subscription; with no cancel logged the index is -1 and the
    // check holds.
    QVERIFY(fake.log.lastIndexOf(QStringLiteral("cancel")) < fake.log.indexOf("listen"));

    // Created after both starts, so that only changes from here on are counted.
    QSignalSpy changed(&service, &DesktopAudioLoopbackService::stateChanged);
    fake.sendFrame({{QStringLiteral("loopbackStreamPlaying"), false}});
    QTRY_VERIFY(service.isSystemAudioStreamEnded());
    QVERIFY(changed.count() >= 1);
    // Ordinary audio must not be taken as a sign that the application is playing again; only the
    // explicit event clears the flag.
    fake.sendFrame(frameEvent(std::vector<qint16>(2400, 500)));
    QTRY_COMPARE(service.ingestedBlockCount(), qint64(1));
    QVERIFY(service.isSystemAudioStreamEnded());
    fake.sendFrame({{QStringLiteral("loopbackStreamPlaying"), true}});
    QTRY_VERIFY(!service.isSystemAudioStreamEnded());

    // Ended once more, so that the stop is what has to clear the flag this time.
    fake.sendFrame({{QStringLiteral("loopbackStreamPlaying"), false}});
    QTRY_VERIFY(service.isSystemAudioStreamEnded());
    kivo::test::waitFor(service.stopMicrophoneCapture());
    kivo::test::waitFor(service.stopPerProcessCapture());
    QVERIFY(!service.isSystemAudioStreamEnded());
    // The spy has been watching since before the first start, so this covers the event sent while
    // only the microphone ran as well.
    QCOMPARE(lost.count(), 0);
  }

  // The host's encoder keeps a short block until it has a whole AAC frame: its time is
  // written with the next bytes, nothing is reported lost. An encoder that keeps answering
  // nothing is broken, and that is reported.
  void encoderHoldingABlockBack() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // The script below reads this by reference, so the test can change the encoder's behaviour
    // between events.
    int emptyAnswersLeft = 1;
    fake.scripted.insert(QStringLiteral("encodeStereoPcm16ToAdts"),
                         [&](const MethodCall& call, MethodResult result) {
                           // Counts down on every call. Starting at 1, the first call gets an
                           // empty answer and the later ones are really encoded.
                           if (emptyAnswersLeft-- > 0) {
                             result.success(QByteArray());
                           } else {
                             fake.encode(call, result);
                           }
                         });
    RecorderRig rig(QStringLiteral("held"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    QSignalSpy blocks(&service, &DesktopAudioLoopbackService::blockIngested);
    QSignalSpy lost(&service, &DesktopAudioLoopbackService::ingestFailed);

    fake.sendFrame(frameEvent(std::vector<qint16>(2400, 5)));
    fake.sendFrame(frameEvent(std::vector<qint16>(2400, 6)));
    kivo::test::waitFor(service.waitUntilIdle());
    // Two events lead to one report: the first block's 50 ms are added to the second's, so the
    // duration is 100.
    QTRY_COMPARE(blocks.size(), 1);
    QCOMPARE(blocks[0][0].toInt(), 100);
    QCOMPARE(lost.size(), 0);
    QCOMPARE(rig.recorder->totalRecordedMs(), qint64(100));

    // More empty answers than there are blocks to come, so the encoder never recovers.
    emptyAnswersLeft = 1000;
    // Six blocks of 50 ms go unanswered. One or two empty answers are normal, but this run must
    // lead to exactly one failure report, not one per block.
    for (int i = 0; i < 6; ++i) fake.sendFrame(frameEvent(std::vector<qint16>(2400, 7)));
    kivo::test::waitFor(service.waitUntilIdle());
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost[0][0].toString(),
             QStringLiteral("AacEncoderUnavailableException: Encoder AAC native mengembalikan "
                            "hasil kosong."));
  }

  // Stopping ends the encoded stream: with the host's real encoder behind the channel, the
  // recording holds every fed frame (beyond the encoder's one priming frame) to within one
  // AAC frame, instead of losing the encoder's look-ahead and partial frame at the end.
  void stopDrainsTheEncoderIntoTheLastChunk() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // One encoder serves all calls because it keeps partial input between them; a new one per
    // block would lose that remainder each time.
    kivo::host::AacAdtsEncoder encoder;
    const auto pcmOf = [](const MethodCall& call) {
      const QByteArray bytes = call.arguments.toMap().value(QStringLiteral("pcm")).toByteArray();
      std::vector<qint16> samples(std::size_t(bytes.size() / 2));
      // Copies the bytes as they lie, which gives the right samples on a little-endian machine.
      std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
      return samples;
    };
    fake.scripted.insert(QStringLiteral("encodeStereoPcm16ToAdts"),
                         [&](const MethodCall& call, MethodResult result) {
                           result.success(encoder.encode(pcmOf(call), 48000));
                         });
    fake.scripted.insert(QStringLiteral("drainAacEncoder"),
                         [&](const MethodCall&, MethodResult result) {
                           result.success(encoder.drain());
                         });
    RecorderRig rig(QStringLiteral("drain"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));

    qint64 fed = 0;
    // 21542 frames in total, about 21.04 AAC frames, so a partial frame is left inside the encoder
    // at the end.
    for (const int frames : {4410, 4800, 4800, 1999, 4800, 733}) {
      std::vector<qint16> mic(static_cast<std::size_t>(frames));
      // A sawtooth from -4800 to 4700 that repeats every 96 samples. Using the running total keeps
      // it continuous over the block edges.
      for (int i = 0; i < frames; ++i) mic[std::size_t(i)] = qint16(((fed + i) % 96) * 100 - 4800);
      fake.sendFrame(frameEvent(mic));
      fed += frames;
    }
    kivo::test::waitFor(service.stopMicrophoneCapture());
    kivo::test::waitFor(service.waitUntilIdle());
    // Draining ends the encoder's stream, so the stop must ask for it exactly once.
    QCOMPARE(fake.log.count(QStringLiteral("drainAacEncoder")), 1);

    // Stopped here and not left to the rig, because the summary lists the chunk files to scan.
    const auto summary = kivo::test::waitFor(rig.recorder->stopSession());
    qint64 frames = 0;
    for (const QString& path : summary.chunkPaths) {
      frames += kivo::AdtsFrameParser::scanValidAdtsBytes(kivo::test::readTestFile(path)).frameCount;
    }
    // The first frame is the encoder's priming and carries no fed audio. For 21542 fed frames the
    // limits admit only 22 * 1024 = 22528, which means 23 frames in the files.
    const qint64 recorded = (frames - 1) * 1024;
    QVERIFY2(recorded >= fed && recorded < fed + 1024,
             qPrintable(QStringLiteral("%1 frames recorded for %2 fed").arg(recorded).arg(fed)));
    // 21542 frames are 448 ms in whole milliseconds; rounding in each block may move the total by
    // a few.
    QVERIFY(std::abs(summary.totalDurationMs - fed * 1000 / 48000) <= 6);
  }

  // A source at another rate is resampled as a stream: a few of its samples stay in the
  // filter until the capture stops and then follow as one more short block, which may round
  // to a millisecond more in all. Audio at 48 kHz is written as it came.
  void blockDuration_data() {
    // stereoFrames counts everything given to the encoder up to the stop, and slackMs allows for
    // the extra rounding when a tail is written as a second block.
    QTest::addColumn<QVariantMap>("event");
    QTest::addColumn<int>("stereoFrames");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<int>("slackMs");
    QTest::newRow("2400 frames are 50 ms")
        << frameEvent(std::vector<qint16>(2400, 1)) << 2400 << 50 << 0;
    // 10 frames are about 0.2 ms; rounding down would record the block with no duration at all.
    QTest::newRow("10 frames round up to 1 ms")
        << frameEvent(std::vector<qint16>(10, 1)) << 10 << 1 << 0;
    // 441 * 48000 / 44100 is exactly 480, so the frame count can be compared without tolerance
    // even on the resampled path.
    QTest::newRow("441 system samples at 44.1 kHz")
        << frameEvent({}, std::vector<qint16>(441, 1)) << 480 << 10 << 1;
    // The single sampleRateHz key applies where the per-source keys are absent: 160 samples at 16
    // kHz become 480 at 48 kHz.
    QVariantMap shared{{"micPcm", littleEndian(std::vector<qint16>(160, 1))},
                       {"sampleRateHz", 16000}};
    QTest::newRow("shared rate key") << shared << 480 << 10 << 1;
    // The microphone falls back to 48 kHz. The 2.5 is ignored in favour of 44.1 kHz, so three
    // samples become about 3.27, counted as 3, and 48 + 3 = 51.
    QVariantMap noRates{{"loopbackPcm", QVariantList{1, 2, 3}},
                        {"micPcm", littleEndian(std::vector<qint16>(48, 1))},
                        {"loopbackSampleRateHz", 2.5}};
    // The three system samples (44.1 kHz by default) leave the filter only at the stop, as a
    // block of their own after the microphone's 48.
    QTest::newRow("default rates, non-integer rate ignored") << noRates << 51 << 1 << 1;
  }
  void blockDuration() {
    QFETCH(QVariantMap, event);
    QFETCH(int, stereoFrames);
    QFETCH(int, durationMs);
    QFETCH(int, slackMs);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("duration"));
    DesktopAudioLoopbackService service(&messenger);
    // Only the microphone is started, yet rows with system audio are written as well: one running
    // capture is enough for both sources.
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    QSignalSpy blocks(&service, &DesktopAudioLoopbackService::blockIngested);

    fake.sendFrame(event);
    // Waits for the event's own block before stopping, so that the stop adds only the tail.
    QTRY_COMPARE(blocks.size(), 1);
    kivo::test::waitFor(service.stopMicrophoneCapture());
    kivo::test::waitFor(service.waitUntilIdle());
    // Two samples per stereo frame, summed over the event's block and the tail.
    QCOMPARE(qsizetype(encodedStereo(fake).size()), qsizetype(stereoFrames) * 2);
    int written = 0;
    for (const QList<QVariant>& block : blocks) written += block[0].toInt();
    QVERIFY2(written >= durationMs && written <= durationMs + slackMs,
             qPrintable(QString::number(written)));
    QCOMPARE(rig.recorder->totalRecordedMs(), qint64(written));
  }

  // Input that cannot be decoded gives an empty vector and no error, so a malformed event counts
  // as one without audio.
  void decodePcm16_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<std::vector<qint16>>("samples");
    // Covers both ends of the range: FF 7F is 32767 and 00 80 is -32768.
    QTest::newRow("little-endian bytes") << QVariant(QByteArray::fromHex("0100feffff7f0080"))
                                         << std::vector<qint16>{1, -2, 32767, -32768};
    QTest::newRow("odd trailing byte dropped")
        << QVariant(QByteArray::fromHex("010002")) << std::vector<qint16>{1};
    // Values outside 16 bits wrap and are not clamped: 70000 - 65536 = 4464.
    QTest::newRow("list of integers")
        << QVariant(QVariantList{qint64(1), -2, qint64(70000)}) << std::vector<qint16>{1, -2, 4464};
    // One entry that is no integer discards the whole list; the leading 1 is not kept.
    QTest::newRow("list with text") << QVariant(QVariantList{1, "2"}) << std::vector<qint16>{};
    QTest::newRow("16-bit vector")
        << QVariant::fromValue(std::vector<qint16>{3, -3}) << std::vector<qint16>{3, -3};
    // Text is not read as hexadecimal digits, although this one would look valid.
    QTest::newRow("text") << QVariant("0100") << std::vector<qint16>{};
    QTest::newRow("null") << QVariant() << std::vector<qint16>{};
  }
  void decodePcm16() {
    QFETCH(QVariant, value);
    QFETCH(std::vector<qint16>, samples);
    QVERIFY(DesktopAudioLoopbackService::_decodePcm16(value) == samples);
  }

  // In all five situations the event is dropped before it enters the queue: nothing pending, no
  // encoder call, no block counted.
  void ignoredFrameEvents_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("both sources empty") << "empty";
    QTest::newRow("nothing decodable") << "garbage";
    QTest::newRow("frames detached") << "detached";
    QTest::newRow("recorder interrupted") << "interrupted";
    QTest::newRow("recorder stopped") << "stopped";
  }
  void ignoredFrameEvents() {
    QFETCH(QString, situation);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("ignored"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));

    // This block would be written normally, so in the last three rows only the changed state can
    // be the reason it is dropped.
    QVariantMap event = frameEvent(std::vector<qint16>(2400, 1));
    if (situation == "empty") event = frameEvent({}, {});
    if (situation == "garbage") {
      event = {{"micPcm", "text"}, {"loopbackPcm", QVariantList{"x"}}};
    }
    if (situation == "detached") service.detachNativeFrames();
    if (situation == "interrupted") {
      kivo::test::waitFor(rig.recorder->onAudioInterruptionBegan(0, QStringLiteral("os_interruption")));
    }
    if (situation == "stopped") (void)kivo::test::waitFor(rig.recorder->stopSession());

    // Called directly and not through the stream, so that the event also reaches the service in
    // the detached row.
    service.onNativeAudioFrame(event, rig.recorder.get());
    QCOMPARE(service.pendingFrameCount(), 0);
    kivo::test::waitFor(service.waitUntilIdle());
    // Leaves time for an encoder call that was started by mistake to show up in the counts below.
    QTest::qWait(20);
    QCOMPARE(fake.encodeCalls, 0);
    QCOMPARE(service.ingestedBlockCount(), qint64(0));
  }

  // The microphone failed to start but the frame stream stays subscribed: its events are
  // reported lost, not written.
  void eventsWithoutCaptureAreReportedLost() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.scripted["startMicrophoneCapture"] = [](const MethodCall&, MethodResult r) {
      r.error(QStringLiteral("MIC_START_FAILED"), QStringLiteral("no input device"));
    };
    fake.serveAll();
    RecorderRig rig(QStringLiteral("no_capture"));
    DesktopAudioLoopbackService service(&messenger);
    (void)failureOf(service.startMicrophoneCapture(rig.recorder.get()));
    QSignalSpy failures(&service, &DesktopAudioLoopbackService::ingestFailed);

    // The event still arrives because the failed start left the subscription in place; the report
    // carries the same text as a direct ingest without capture.
    fake.sendFrame(frameEvent(std::vector<qint16>(2400, 1)));
    QTRY_COMPARE(failures.size(), 1);
    QCOMPARE(failures[0][0].toString(),
             QStringLiteral("Penangkapan audio (loopback sistem atau mikrofon) belum dimulai."));
    QCOMPARE(service.pendingFrameCount(), 0);
    QCOMPARE(fake.encodeCalls, 0);
  }

  // Needs no fake host: the check for a running capture comes before anything is sent to the
  // encoder.
  void ingestWithoutCaptureFails() {
    BinaryMessenger messenger;
    RecorderRig rig(QStringLiteral("ingest_idle"));
    DesktopAudioLoopbackService service(&messenger);
    QCOMPARE(failureOf(service.ingestDualAudioChunk({}, 44100, {1, 2}, 48000, rig.recorder.get())),
             QStringLiteral("Penangkapan audio (loopback sistem atau mikrofon) belum dimulai."));
  }

  // The encoder failing on one block loses that block only.
  void failedBlockIsReportedAndTheNextOneWritten() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // Zero-based, so the block filled with 2 is refused and the marks below go from 1 straight to
    // 3.
    fake.failingEncodes = {1};
    // Holds the first block long enough for all three to be queued, so the failure happens with
    // another block already waiting behind it.
    fake.encodeDelaysMs = {300};
    RecorderRig rig(QStringLiteral("failing_block"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    QSignalSpy failures(&service, &DesktopAudioLoopbackService::ingestFailed);

    for (int i = 1; i <= 3; ++i) fake.sendFrame(frameEvent(std::vector<qint16>(2400, qint16(i))));
    QTRY_COMPARE(service.pendingFrameCount(), 3);
    kivo::test::waitFor(service.waitUntilIdle());

    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0][0].toString(),
             QStringLiteral("AacEncoderUnavailableException: Encoder AAC native gagal "
                            "(AAC_ENCODE_FAILED)."));
    QCOMPARE(service.ingestedBlockCount(), qint64(2));
    QCOMPARE(service.ingestedDurationMs(), qint64(100));
    // Three marks per block, because 2400 frames fill three ADTS frames. The refused block leaves
    // no trace, not even silence.
    QCOMPARE(rig.payloadMarks(), repeated(1, 3) + repeated(3, 3));
  }

  void streamErrorDetachesTheFrames() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("stream_error"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    QSignalSpy changes(&service, &DesktopAudioLoopbackService::stateChanged);

    fake.sink.error(QStringLiteral("STREAM_BROKEN"), QStringLiteral("device gone"));
    QTRY_VERIFY(!service.framesAttached());
    QCOMPARE(service.lastFrameStreamProblem(),
             QStringLiteral("Aliran audio native terputus: device gone"));
    QVERIFY(!changes.isEmpty());
  }

  void deviceSwitchesLeaveGaps_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("host rebinds") << "ok";
    QTest::newRow("no plug-in") << "notImplemented";
  }
  void deviceSwitchesLeaveGaps() {
    QFETCH(QString, host);
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    // Without a plug-in there is nothing to rebind, but the gap must be recorded all the same, so
    // both rows share their expectations.
    if (host == "notImplemented") {
      fake.scripted["rebindAudioDevice"] = [](const MethodCall&, MethodResult r) {
        r.notImplemented();
      };
    }
    fake.serveAll();
    // Keeps the two blocks in the queue until the device switch has been requested.
    fake.encodeDelaysMs = {300};
    RecorderRig rig(QStringLiteral("device_switch"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));

    for (int i = 0; i < 2; ++i) fake.sendFrame(frameEvent(std::vector<qint16>(2400, 1)));
    QTRY_COMPARE(service.pendingFrameCount(), 2);
    // Queued behind the two blocks: its gap starts after them.
    kivo::test::waitFor(
        service.handleAudioDeviceSwitch(QStringLiteral("USB Headset"), rig.recorder.get()));
    // Two blocks of 50 ms plus a gap of 250 ms. The gap counts toward the duration, so later audio
    // keeps its place on the timeline.
    QCOMPARE(service.ingestedDurationMs(), qint64(350));
    QVERIFY(!rig.recorder->isInterrupted());
    fake.sendFrame(frameEvent(std::vector<qint16>(2400, 1)));
    QTRY_COMPARE(service.ingestedBlockCount(), qint64(3));
    kivo::test::waitFor(service.handleAudioDeviceSwitch(QStringLiteral("AirPods"), rig.recorder.get()));

    // The first gap starts after the 100 ms of audio and ends at 350. One more block brings the
    // position to 400, where the second starts and runs to 650. Both name Built-in Audio as the
    // previous device, so the first switch does not change that name.
    QCOMPARE(rig.storedGaps(),
             (QList<AudioGapDto>{
                 {100, 350, QStringLiteral("audio_device_switch:Built-in Audio->USB Headset")},
                 {400, 650, QStringLiteral("audio_device_switch:Built-in Audio->AirPods")},
             }));
    QCOMPARE(fake.lastArguments("rebindAudioDevice"),
             (QVariantMap{{"previousDevice", "Built-in Audio"}, {"newDevice", "AirPods"}}));
    QCOMPARE(fake.log.count("rebindAudioDevice"), 2);
  }

  // The microphone alone does not count as system audio: the host is not asked to rebind, and the
  // recording gets no gap.
  void deviceSwitchOutsideSystemAudioDoesNothing() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    RecorderRig rig(QStringLiteral("switch_idle"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
    kivo::test::waitFor(service.handleAudioDeviceSwitch(QStringLiteral("USB"), rig.recorder.get()));
    QVERIFY(!fake.log.contains("rebindAudioDevice"));
    QVERIFY(rig.recorder->audioGaps().isEmpty());
  }

  // Unlike an unimplemented method, which is passed over, an error from the host must reach the
  // caller of the switch.
  void deviceSwitchHostErrorPropagates() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.scripted["rebindAudioDevice"] = [](const MethodCall&, MethodResult r) {
      r.error(QStringLiteral("REBIND_FAILED"), QStringLiteral("no device"));
    };
    fake.serveAll();
    RecorderRig rig(QStringLiteral("switch_error"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    QCOMPARE(failureOf(service.handleAudioDeviceSwitch("USB", rig.recorder.get())),
             QStringLiteral("PlatformException(REBIND_FAILED): no device"));
  }

  // The two error rows expect the same end state as a clean stop, since a host that refuses to
  // stop must not leave the service looking active.
  void stopping_data() {
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("host");
    QTest::newRow("system audio, host stops") << "system"
                                              << "ok";
    QTest::newRow("system audio, host error ignored") << "system"
                                                      << "error";
    QTest::newRow("system audio, no plug-in") << "system"
                                              << "notImplemented";
    QTest::newRow("microphone, host stops") << "mic"
                                            << "ok";
    QTest::newRow("microphone, host error ignored") << "mic"
                                                    << "error";
  }
  // Both ask the host to stop before letting go of the frames, so the host's last block still
  // arrives; both ignore host errors.
  void stopping() {
    QFETCH(QString, capture);
    QFETCH(QString, host);
    const QString method = capture == "system" ? QStringLiteral("stopPerProcessLoopback")
                                               : QStringLiteral("stopMicrophoneCapture");
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    // Answers in one of three ways; the call is logged before this runs, so the expected order is
    // the same for all rows.
    fake.scripted[method] = [host](const MethodCall&, MethodResult r) {
      if (host == "ok") r.success(true);
      if (host == "error") r.error(QStringLiteral("STOP_FAILED"), QStringLiteral("busy"));
      if (host == "notImplemented") r.notImplemented();
    };
    fake.serveAll();
    RecorderRig rig(QStringLiteral("stopping"));
    DesktopAudioLoopbackService service(&messenger);
    if (capture == "system") {
      kivo::test::waitFor(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
      kivo::test::waitFor(service.stopPerProcessCapture());
    } else {
      kivo::test::waitFor(service.startMicrophoneCapture(rig.recorder.get()));
      kivo::test::waitFor(service.stopMicrophoneCapture());
    }
    const QStringList expected =
        capture == "system" ? QStringList{"listen", method, "cancel"}
                            : QStringList{"listen", "startMicrophoneCapture", method, "cancel"};
    // Cutting the log at the first listen removes the system audio start request, which comes
    // before it. The cancel may arrive after the stop has returned, so the comparison is repeated
    // until it matches.
    QTRY_COMPARE(fake.log.mid(fake.log.indexOf("listen")), expected);
    QVERIFY(!service.isSystemAudioActive());
    QVERIFY(!service.isMicrophoneActive());
    QVERIFY(!service.activeTarget());
    QVERIFY(!service.framesAttached());
    QVERIFY(!service.isAcceptingFrames());
  }

  // A stop without a start must return without a call to the host, and without a cancel for a
  // stream nobody listens to.
  void stoppingWhatNeverStartedAsksNothing() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.stopPerProcessCapture());
    kivo::test::waitFor(service.stopMicrophoneCapture());
    QTest::qWait(10);
    QVERIFY(fake.log.isEmpty());
  }

  // Blocks accepted before a detach are still written, and waitUntilIdle covers them.
  void blocksAcceptedBeforeStopAreStillWritten() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // The first delay keeps all three blocks in the queue when the stop is requested.
    fake.encodeDelaysMs = {300, 15, 15};
    RecorderRig rig(QStringLiteral("drain_on_stop"));
    DesktopAudioLoopbackService service(&messenger);
    kivo::test::waitFor(service.startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    for (int i = 1; i <= 3; ++i) fake.sendFrame(frameEvent(std::vector<qint16>(2400, qint16(i))));
    QTRY_COMPARE(service.pendingFrameCount(), 3);

    kivo::test::waitFor(service.stopPerProcessCapture());
    kivo::test::waitFor(service.waitUntilIdle());
    QCOMPARE(service.pendingFrameCount(), 0);
    // All three blocks are in the file and in order, although the frames were detached before the
    // first encode was answered.
    QCOMPARE(rig.payloadMarks(), repeated(1, 3) + repeated(2, 3) + repeated(3, 3));
  }

  // Closing the service with blocks in flight neither crashes nor strands a waiter.
  void closingWithBlocksInFlight() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // The answer to the first block comes long after the service has been destroyed below.
    fake.encodeDelaysMs = {300, 20, 20};
    RecorderRig rig(QStringLiteral("close_in_flight"));
    auto service = std::make_unique<DesktopAudioLoopbackService>(&messenger);
    kivo::test::waitFor(service->startMicrophoneCapture(rig.recorder.get()));
    for (int i = 1; i <= 3; ++i) fake.sendFrame(frameEvent(std::vector<qint16>(2400, qint16(i))));
    QTRY_COMPARE(service->pendingFrameCount(), 3);

    bool idleResolved = false;
    // The closure is kept in a named variable because the coroutine reads its captures through it
    // after resuming. The task is taken by value, so it lives in the coroutine's own frame and
    // outlasts the service.
    auto waiter = [&idleResolved](QCoro::Task<void> idle) -> QCoro::Task<void> {
      co_await idle;
      idleResolved = true;
    };
    QCoro::Task<void> idle = service->waitUntilIdle();
    QCoro::Task<void> waiting = waiter(std::move(idle));
    // Destroying the service must complete the idle task; otherwise the waiter would hang for
    // good.
    service.reset();
    QTRY_VERIFY(idleResolved);
    QTest::qWait(400);  // the host's late answers arrive with nobody left to take them
    // Not one block had been encoded at the close, so the late answers must not add anything to
    // the recording.
    QCOMPARE(rig.recorder->totalRecordedMs(), qint64(0));
  }

  // Audio held back for alignment is written first when the next event comes at another
  // rate. The service closing while that write waits for the encoder must leave the step
  // without touching the service: the late answer resumes a step whose object is gone.
  void closingWhileHeldBackAudioIsWritten() {
    BinaryMessenger messenger;
    FakeHost fake(&messenger);
    fake.serveAll();
    // Keeps one encode request with its reply, so that the test decides when the answer comes.
    std::optional<std::pair<MethodCall, MethodResult>> heldEncode;
    fake.scripted.insert(QStringLiteral("encodeStereoPcm16ToAdts"),
                         [&](const MethodCall& call, MethodResult result) {
                           // The first block is encoded normally. The next request is stored
                           // unanswered, which keeps the service in the middle of its write.
                           if (fake.encodeCalls == 0) {
                             fake.encode(call, result);
                           } else if (!heldEncode) {
                             heldEncode.emplace(call, result);
                           }
                         });
    RecorderRig rig(QStringLiteral("close_mid_flush"));
    auto service = std::make_unique<DesktopAudioLoopbackService>(&messenger);
    kivo::test::waitFor(
        service->startPerProcessCapture(true, rig.recorder.get(), meetTarget(), true));
    kivo::test::waitFor(service->startMicrophoneCapture(rig.recorder.get()));

    // 50 ms of microphone against 25 ms of system audio: half the microphone is held back.
    fake.sendFrame(frameEvent(std::vector<qint16>(2400, 1000), std::vector<qint16>(1102, 2000)));
    // Half of the microphone's 50 ms is written together with the 25 ms of system audio; the other
    // half waits for its counterpart.
    QTRY_COMPARE(service->ingestedBlockCount(), qint64(1));
    const qint64 writtenBefore = rig.recorder->totalRecordedMs();
    // The microphone changes rate: the held half goes to the encoder first, and stays there.
    fake.sendFrame(
        frameEvent(std::vector<qint16>(800, 1000), std::vector<qint16>(441, 2000), 16000, 44100));
    QTRY_VERIFY(heldEncode.has_value());
    // The second event is still in progress: its own audio cannot be mixed before the held half
    // has been written.
    QCOMPARE(service->pendingFrameCount(), 1);

    service.reset();
    // Answers with valid audio after the service is gone. A resumed step that carried on would
    // append this block to the recorder, which is still running.
    fake.encode(heldEncode->first, heldEncode->second);
    // No pending replies means the late answer has been delivered; the short wait after it gives
    // the resumed step time to do harm if it could.
    QTRY_COMPARE(messenger.pendingReplyCount(), 0);
    QTest::qWait(50);
    QCOMPARE(rig.recorder->totalRecordedMs(), writtenBefore);
  }

  void providerServesTheRegistryMessenger() {
    auto messenger = std::make_shared<BinaryMessenger>();
    FakeHost fake(messenger.get());
    fake.scripted["listTargetProcesses"] = [](const MethodCall&, MethodResult r) {
      r.success(QVariantList{QVariantMap{{"pid", qint64(31)}, {"displayName", "Zoom"}}});
    };
    fake.serveMethods();
    kivo::ServiceRegistry registry;
    // The override is set before the first read, so the service is built on this messenger. The
    // answer with pid 31 can only have come through it.
    registry.overrideValue(kivo::binaryMessengerProvider, messenger);
    const auto service = registry.read(kivo::desktopAudioLoopbackServiceProvider);
    const auto targets = kivo::test::waitFor(service->listTargetProcesses());
    QCOMPARE(targets.size(), 1);
    QCOMPARE(targets[0].processId, qint64(31));
    // The entry has no identifier key, so the category here comes from the display name alone.
    QCOMPARE(targets[0].category, CaptureAppCategory::zoom);
  }
};

// The test class is declared in a source file, so its generated meta-object code has to be
// included at the end of the same file, or the Q_OBJECT symbols would be undefined at link time.
KIVO_TEST_MAIN_CORE(DesktopAudioLoopbackServiceTest)
#include "desktop_audio_loopback_service_test.moc"
