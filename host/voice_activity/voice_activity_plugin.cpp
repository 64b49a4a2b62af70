#include "voice_activity/voice_activity_plugin.h"

#include "voice_activity/aac_payload_decoder.h"
#include "voice_activity/frame_level_meter.h"
#include "voice_activity/speech_activity_detector.h"
#include "voice_activity/voice_activity_error.h"

#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/channel_integer_value.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>

#include <limits>
#include <optional>

namespace kivo::host {

Q_LOGGING_CATEGORY(lcVoiceActivity, "kivo.host.voice_activity", QtInfoMsg)

namespace {

const QString kBadArgs = QStringLiteral("BAD_ARGS");

// One call's input, kept together with the message its payloads point into.
struct ScoringJob {
  QByteArray message;
  int sampleRate = 0;
  std::vector<QByteArrayView> payloads;
  BinaryMessenger::Reply reply;
};

QByteArray answerFor(ScoringJob& job, QThreadPool& pool, const std::atomic<bool>* cancelled);

void releaseInput(ScoringJob& job) {
  job.payloads = {};
  job.message = QByteArray();
}

[[noreturn]] void badArgs(const QString& what) {
  throw VoiceActivityError(kBadArgs, what);
}

void takeSampleRate(qint64 rate, ScoringJob& job) {
  if (rate < 1 || rate > std::numeric_limits<int>::max() ||
      !AacPayloadDecoder::isSupportedSampleRate(int(rate))) {
    throw VoiceActivityError(
        QStringLiteral("UNSUPPORTED_SAMPLE_RATE"),
        QStringLiteral("Sample rate %1 Hz tidak didukung tabel ADTS.").arg(rate));
  }
  job.sampleRate = int(rate);
}

// Reads the arguments into `job`; throws VoiceActivityError for anything else.
void readArguments(const QVariant& arguments, ScoringJob& job) {
  if (arguments.typeId() != QMetaType::QVariantMap)
    badArgs(QStringLiteral("arguments must be a map"));
  const QVariantMap map = arguments.toMap();
  const std::optional<qint64> rate = channelIntegerValue(map.value(QStringLiteral("sampleRate")));
  if (!rate) badArgs(QStringLiteral("sampleRate must be an integer"));
  const QVariant frames = map.value(QStringLiteral("frames"));
  if (frames.typeId() != QMetaType::QVariantList) badArgs(QStringLiteral("frames must be a list"));
  const QVariantList list = frames.toList();
  if (list.size() > VoiceActivityPlugin::kMaxFrames) {
    badArgs(QStringLiteral("frames holds %1 items, more than %2")
                .arg(list.size())
                .arg(VoiceActivityPlugin::kMaxFrames));
  }
  job.payloads.reserve(std::size_t(list.size()));
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QVariant& item = list[i];
    if (item.typeId() != QMetaType::QByteArray) {
      badArgs(QStringLiteral("frames[%1] must be bytes").arg(i));
    }
    // The borrowed byte array (and so this view) refers into the message.
    const QByteArray bytes = item.toByteArray();
    job.payloads.emplace_back(bytes.constData(), bytes.size());
  }
  takeSampleRate(*rate, job);
}

// Reads the call straight out of the message when it is scoreAdtsFrames exactly as the app's
// classifier writes it: {"frames": [bytes...], "sampleRate": int64}, nothing before or after.
// Decoding it as a QVariant first would hold a variant per frame (half a million for a long
// recording) next to the message. Returns false, with `job` untouched, for any other message:
// the general path reads (or rejects) those.
class ScoreCallReader final {
public:
  explicit ScoreCallReader(const QByteArray& message)
      : m_data(reinterpret_cast<const quint8*>(message.constData())), m_size(message.size()) {}

  bool read(ScoringJob& job) {
    qint64 rate = 0;
    std::vector<QByteArrayView> payloads;
    qsizetype count = 0;
    if (!tag(0x05) || !text(HybridSileroVadClassifier::kScoreMethod) || !tag(0x08) ||
        !size(count) || count != 2 || !text("frames") || !tag(0x07) || !size(count) ||
        count > VoiceActivityPlugin::kMaxFrames) {
      return false;
    }
    payloads.reserve(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
      qsizetype n = 0;
      if (!tag(0x06) || !size(n)) return false;
      payloads.emplace_back(reinterpret_cast<const char*>(m_data + m_pos), n);
      m_pos += n;
    }
    if (!text("sampleRate") || !tag(0x03) || m_size - m_pos != 8) return false;
    rate = qFromLittleEndian<qint64>(m_data + m_pos);
    takeSampleRate(rate, job);
    job.payloads = std::move(payloads);
    return true;
  }

private:
  bool tag(quint8 expected) {
    if (m_pos >= m_size || m_data[m_pos] != expected) return false;
    ++m_pos;
    return true;
  }

  // A minimal varint no larger than the bytes left, as the codec reads sizes.
  bool size(qsizetype& n) {
    quint64 value = 0;
    for (int shift = 0; shift < 63; shift += 7) {
      if (m_pos >= m_size) return false;
      const quint8 b = m_data[m_pos++];
      value |= quint64(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        if (b == 0 && shift > 0) return false;
        if (value > quint64(m_size - m_pos)) return false;
        n = qsizetype(value);
        return true;
      }
    }
    return false;
  }

  bool text(const char* expected) {
    const QByteArrayView wanted(expected);
    qsizetype n = 0;
    if (!size(n) || QByteArrayView(m_data + m_pos, n) != wanted) return false;
    m_pos += n;
    return true;
  }

  const quint8* m_data;
  qsizetype m_size;
  qsizetype m_pos = 0;
};

QString undecodable(qsizetype decoded, std::size_t frames) {
  return QStringLiteral("Frame AAC tidak dapat didekode: hanya %1 dari %2 frame terbaca.")
      .arg(decoded)
      .arg(frames);
}

QByteArray errorAnswer(const VoiceActivityError& error) {
  // BAD_ARGS keeps the Indonesian message of the other plug-ins and says what is wrong in the
  // details; the arguments themselves (a whole recording) are not echoed back.
  if (error.code() == kBadArgs) {
    return StandardMessageCodec::encodeErrorEnvelope(
        kBadArgs, QStringLiteral("Argumen scoreAdtsFrames tidak lengkap."), error.message());
  }
  return StandardMessageCodec::encodeErrorEnvelope(error.code(), error.message());
}

}  // namespace

VoiceActivityPlugin* VoiceActivityPlugin::registerWith(BinaryMessenger& messenger) {
  auto* plugin = new VoiceActivityPlugin(QThreadPool::globalInstance(), &messenger);
  QPointer<VoiceActivityPlugin> guard(plugin);
  // A raw handler rather than a MethodChannel one: the method channel would copy every payload
  // out of the message, a second copy of the whole recording.
  messenger.setMessageHandler(QString::fromLatin1(HybridSileroVadClassifier::kChannelName),
                              [guard](const QByteArray& message, BinaryMessenger::Reply reply) {
                                if (!guard) {
                                  reply(StandardMessageCodec::encodeNotImplementedEnvelope());
                                  return;
                                }
                                guard->handleMessage(message, std::move(reply));
                              });
  return plugin;
}

VoiceActivityPlugin::VoiceActivityPlugin(QThreadPool* decodePool, QObject* parent)
    : QObject(parent), m_decodePool(decodePool ? decodePool : QThreadPool::globalInstance()) {
  // One scoring at a time: two recordings trimmed at once do not both hold their decoders.
  m_worker.setMaxThreadCount(1);
}

VoiceActivityPlugin::~VoiceActivityPlugin() {
  m_cancelled->store(true);
  m_worker.waitForDone();
}

void VoiceActivityPlugin::handleMessage(const QByteArray& message, BinaryMessenger::Reply reply) {
  // Even reading the call (a list of a whole recording's frames) is left to the worker: the main
  // thread only passes the message on and, later, the answer back.
  auto job = std::make_shared<ScoringJob>();
  job->message = message;
  job->reply = std::move(reply);
  QThreadPool* pool = m_decodePool;
  m_worker.start([this, job, pool, cancelled = m_cancelled] {
    const QByteArray answer = answerFor(*job, *pool, cancelled.get());
    releaseInput(*job);
    // The plug-in outlives this task (its destructor waits for it); an answer still queued
    // when it goes is dropped with it.
    QMetaObject::invokeMethod(
        this, [job, answer] { job->reply(answer); }, Qt::QueuedConnection);
  });
}

namespace {

// The frames' levels; throws VoiceActivityError for a stream the detector cannot score.
MeasuredStream measureAdtsFrames(int sampleRate, std::span<const QByteArrayView> payloads,
                                 QThreadPool& pool, const std::atomic<bool>* cancelled) {
  if (!AacPayloadDecoder::isSupportedSampleRate(sampleRate)) {
    throw VoiceActivityError(
        QStringLiteral("UNSUPPORTED_SAMPLE_RATE"),
        QStringLiteral("Sample rate %1 Hz tidak didukung tabel ADTS.").arg(sampleRate));
  }
  const std::optional<int> channels = streamChannelCount(payloads);
  if (!channels) {
    throw VoiceActivityError(QStringLiteral("AAC_DECODE_FAILED"), undecodable(0, payloads.size()));
  }
  MeasuredStream stream = measureFrameLevels(payloads, sampleRate, *channels, pool, cancelled);
  // Scoring a recording mostly made of frames that do not decode would cut by the few that do;
  // the app's payload heuristic judges such a file better.
  if (std::size_t(stream.decodedFrames) * 2 < payloads.size()) {
    throw VoiceActivityError(QStringLiteral("AAC_DECODE_FAILED"),
                             undecodable(stream.decodedFrames, payloads.size()));
  }
  return stream;
}

std::vector<double> probabilitiesOf(int sampleRate, const MeasuredStream& stream) {
  const double frameMs = AdtsFrameParser::kSamplesPerFrame * 1000.0 / sampleRate;
  return SpeechActivityDetector(frameMs).probabilities(stream.levels);
}

// Reads the call, scores its frames and encodes the answer: on the worker thread.
QByteArray answerFor(ScoringJob& job, QThreadPool& pool, const std::atomic<bool>* cancelled) {
  try {
    // The payload views point into job.message, which the job keeps.
    if (!ScoreCallReader(job.message).read(job)) {
      const MethodCall call = StandardMessageCodec::decodeMethodCall(
          job.message, StandardMessageCodec::ByteValues::borrowed);
      if (call.method != QLatin1String(HybridSileroVadClassifier::kScoreMethod)) {
        return StandardMessageCodec::encodeNotImplementedEnvelope();
      }
      readArguments(call.arguments, job);
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<double> probabilities;
    if (!job.payloads.empty()) {
      const MeasuredStream stream =
          measureAdtsFrames(job.sampleRate, job.payloads, pool, cancelled);
      // Done with the recording's bytes once its levels are known: the detector and the answer
      // need only those.
      releaseInput(job);
      probabilities = probabilitiesOf(job.sampleRate, stream);
    }
    releaseInput(job);
    QVariantList list;
    list.reserve(qsizetype(probabilities.size()));
    qsizetype speech = 0;
    for (const double p : probabilities) {
      list.append(p);
      if (p >= 0.5) ++speech;
    }
    probabilities = {};
    if (!list.isEmpty()) {
      qCInfo(lcVoiceActivity).nospace()
          << "scored " << list.size() << " frames at " << job.sampleRate << " Hz in "
          << clock.elapsed() << " ms: " << speech << " speech";
    }
    return StandardMessageCodec::encodeSuccessEnvelope(list);
  } catch (const FormatException& e) {
    // What MethodChannel answers to a call it cannot read.
    return StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"), e.message());
  } catch (const VoiceActivityError& e) {
    qCWarning(lcVoiceActivity) << "scoring failed:" << e.code() << e.message();
    return errorAnswer(e);
  } catch (const std::exception& e) {
    qCWarning(lcVoiceActivity) << "scoring failed:" << e.what();
    return StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("VAD_FAILED"),
                                                     QString::fromLocal8Bit(e.what()));
  }
}

}  // namespace

std::vector<double> VoiceActivityPlugin::scoreAdtsFrames(int sampleRate,
                                                         std::span<const QByteArrayView> payloads,
                                                         QThreadPool& pool,
                                                         const std::atomic<bool>* cancelled) {
  if (payloads.empty()) return {};
  const MeasuredStream stream = measureAdtsFrames(sampleRate, payloads, pool, cancelled);
  return probabilitiesOf(sampleRate, stream);
}

}  // namespace kivo::host
