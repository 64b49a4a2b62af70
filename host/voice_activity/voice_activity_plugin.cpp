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

enum class Method { score, begin, measure, finish, cancel, other };

// One call's input, kept together with the message its payloads point into.
struct ScoringJob {
  QByteArray message;
  QString method;
  int sampleRate = 0;
  // beginAdtsScoring's frame count.
  qint64 frameCount = 0;
  qint64 session = 0;
  std::vector<QByteArrayView> payloads;
  BinaryMessenger::Reply reply;
};

QByteArray answerFor(ScoringJob& job, QThreadPool& pool, const std::atomic<bool>* cancelled,
                     ScoringSessions& sessions);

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

QVariantMap argumentMap(const QVariant& arguments) {
  if (arguments.typeId() != QMetaType::QVariantMap)
    badArgs(QStringLiteral("arguments must be a map"));
  return arguments.toMap();
}

qint64 integerArgument(const QVariantMap& map, const QString& key) {
  const std::optional<qint64> value = channelIntegerValue(map.value(key));
  if (!value) badArgs(QStringLiteral("%1 must be an integer").arg(key));
  return *value;
}

// Reads the "frames" list of `map` into `job`.
void readFrames(const QVariantMap& map, ScoringJob& job) {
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
}

// Reads the arguments of `method` into `job`; throws VoiceActivityError for anything else.
void readArguments(Method method, const QVariant& arguments, ScoringJob& job) {
  const QVariantMap map = argumentMap(arguments);
  switch (method) {
    case Method::score: {
      const qint64 rate = integerArgument(map, QStringLiteral("sampleRate"));
      readFrames(map, job);
      takeSampleRate(rate, job);
      return;
    }
    case Method::begin: {
      const qint64 rate = integerArgument(map, QStringLiteral("sampleRate"));
      const qint64 count = integerArgument(map, QStringLiteral("frameCount"));
      if (count < 1 || count > VoiceActivityPlugin::kMaxFrames) {
        badArgs(QStringLiteral("frameCount must lie between 1 and %1")
                    .arg(VoiceActivityPlugin::kMaxFrames));
      }
      takeSampleRate(rate, job);
      job.frameCount = count;
      return;
    }
    case Method::measure:
      job.session = integerArgument(map, QStringLiteral("session"));
      readFrames(map, job);
      return;
    case Method::finish:
    case Method::cancel:
      job.session = integerArgument(map, QStringLiteral("session"));
      return;
    case Method::other:
      return;
  }
}

Method methodNamed(const QString& name) {
  if (name == QLatin1String(HybridSileroVadClassifier::kScoreMethod)) return Method::score;
  if (name == QLatin1String(HybridSileroVadClassifier::kBeginScoringMethod)) return Method::begin;
  if (name == QLatin1String(HybridSileroVadClassifier::kMeasureMethod)) return Method::measure;
  if (name == QLatin1String(HybridSileroVadClassifier::kFinishScoringMethod)) {
    return Method::finish;
  }
  if (name == QLatin1String(HybridSileroVadClassifier::kCancelScoringMethod)) {
    return Method::cancel;
  }
  return Method::other;
}

// Reads a call of frames straight out of the message when it is `method` exactly as the app's
// classifier writes it: {"frames": [bytes...], `key`: int64}, nothing before or after (the
// keys in QVariantMap order). Decoding it as a QVariant first would hold a variant per frame
// (half a million for a long recording) next to the message. Returns false, with the outputs
// untouched, for any other message: the general path reads (or rejects) those.
class FramesCallReader final {
public:
  explicit FramesCallReader(const QByteArray& message)
      : m_data(reinterpret_cast<const quint8*>(message.constData())), m_size(message.size()) {}

  bool read(const char* method, const char* key, std::vector<QByteArrayView>& framesOut,
            qint64& valueOut) {
    std::vector<QByteArrayView> payloads;
    qsizetype count = 0;
    if (!tag(0x05) || !text(method) || !tag(0x08) || !size(count) || count != 2 ||
        !text("frames") || !tag(0x07) || !size(count) || count > VoiceActivityPlugin::kMaxFrames) {
      return false;
    }
    payloads.reserve(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
      qsizetype n = 0;
      if (!tag(0x06) || !size(n)) return false;
      payloads.emplace_back(reinterpret_cast<const char*>(m_data + m_pos), n);
      m_pos += n;
    }
    if (!text(key) || !tag(0x03) || m_size - m_pos != 8) return false;
    valueOut = qFromLittleEndian<qint64>(m_data + m_pos);
    framesOut = std::move(payloads);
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

QByteArray errorAnswer(const QString& method, const VoiceActivityError& error) {
  // BAD_ARGS keeps the Indonesian message of the other plug-ins and says what is wrong in the
  // details; the arguments themselves (a whole recording) are not echoed back.
  if (error.code() == kBadArgs) {
    return StandardMessageCodec::encodeErrorEnvelope(
        kBadArgs, QStringLiteral("Argumen %1 tidak lengkap.").arg(method), error.message());
  }
  return StandardMessageCodec::encodeErrorEnvelope(error.code(), error.message());
}

}  // namespace

// One streamed scoring: what the batches measured so far.
struct ScoringSession {
  qint64 id = 0;
  int sampleRate = 0;
  std::size_t frameCount = 0;
  // The chunks a single call would decode the recording in, and the batch the caller sends:
  // a whole number of chunks, so every chunk is decoded exactly as in a single call.
  std::size_t chunkFrames = 0;
  std::size_t batchFrames = 0;
  std::size_t received = 0;
  qsizetype decoded = 0;
  // Sized at the first batch, which tells the channel count.
  FrameLevels levels;
  // The last payload received: the warm-up frame of the next batch's first chunk.
  QByteArray last;
  QElapsedTimer clock;
};

class ScoringSessions final {
public:
  ScoringSession& begin(int sampleRate, std::size_t frameCount, QThreadPool& pool) {
    if (m_open.size() >= std::size_t(VoiceActivityPlugin::kMaxSessions)) {
      qCWarning(lcVoiceActivity) << "too many scorings at once; ending scoring"
                                 << m_open.front()->id;
      m_open.erase(m_open.begin());
    }
    auto session = std::make_unique<ScoringSession>();
    session->id = m_nextId++;
    session->sampleRate = sampleRate;
    session->frameCount = frameCount;
    session->chunkFrames = decodeChunkFrames(frameCount, pool);
    session->batchFrames = std::min(
        frameCount, session->chunkFrames * std::size_t(std::max(1, pool.maxThreadCount())));
    session->clock.start();
    m_open.push_back(std::move(session));
    return *m_open.back();
  }

  // The open session `id`; throws BAD_ARGS when there is none.
  ScoringSession& find(qint64 id) {
    for (const auto& session : m_open) {
      if (session->id == id) return *session;
    }
    badArgs(QStringLiteral("no scoring session %1").arg(id));
  }

  std::unique_ptr<ScoringSession> take(qint64 id) {
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
      if ((*it)->id == id) {
        std::unique_ptr<ScoringSession> session = std::move(*it);
        m_open.erase(it);
        return session;
      }
    }
    return nullptr;
  }

private:
  // Oldest first.
  std::vector<std::unique_ptr<ScoringSession>> m_open;
  qint64 m_nextId = 1;
};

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
    : QObject(parent),
      m_decodePool(decodePool ? decodePool : QThreadPool::globalInstance()),
      m_sessions(std::make_shared<ScoringSessions>()) {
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
  m_worker.start([this, job, pool, cancelled = m_cancelled, sessions = m_sessions] {
    const QByteArray answer = answerFor(*job, *pool, cancelled.get(), *sessions);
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

std::vector<double> probabilitiesOf(int sampleRate, const FrameLevels& levels) {
  const double frameMs = AdtsFrameParser::kSamplesPerFrame * 1000.0 / sampleRate;
  return SpeechActivityDetector(frameMs).probabilities(levels);
}

// The answer of a scoring: one probability per frame.
QByteArray probabilitiesAnswer(std::vector<double> probabilities, int sampleRate,
                               const QElapsedTimer& clock) {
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
        << "scored " << list.size() << " frames at " << sampleRate << " Hz in " << clock.elapsed()
        << " ms: " << speech << " speech";
  }
  return StandardMessageCodec::encodeSuccessEnvelope(list);
}

// Reads the call into `job`.
Method readCall(ScoringJob& job) {
  qint64 value = 0;
  if (FramesCallReader(job.message)
          .read(HybridSileroVadClassifier::kScoreMethod, "sampleRate", job.payloads, value)) {
    job.method = QString::fromLatin1(HybridSileroVadClassifier::kScoreMethod);
    takeSampleRate(value, job);
    return Method::score;
  }
  if (FramesCallReader(job.message)
          .read(HybridSileroVadClassifier::kMeasureMethod, "session", job.payloads, value)) {
    job.method = QString::fromLatin1(HybridSileroVadClassifier::kMeasureMethod);
    job.session = value;
    return Method::measure;
  }
  const MethodCall call = StandardMessageCodec::decodeMethodCall(
      job.message, StandardMessageCodec::ByteValues::borrowed);
  job.method = call.method;
  const Method method = methodNamed(call.method);
  if (method != Method::other) readArguments(method, call.arguments, job);
  return method;
}

QByteArray scoreWhole(ScoringJob& job, QThreadPool& pool, const std::atomic<bool>* cancelled) {
  QElapsedTimer clock;
  clock.start();
  std::vector<double> probabilities;
  if (!job.payloads.empty()) {
    const MeasuredStream stream = measureAdtsFrames(job.sampleRate, job.payloads, pool, cancelled);
    // Done with the recording's bytes once its levels are known: the detector and the answer
    // need only those.
    releaseInput(job);
    probabilities = probabilitiesOf(job.sampleRate, stream.levels);
  }
  releaseInput(job);
  return probabilitiesAnswer(std::move(probabilities), job.sampleRate, clock);
}

QByteArray beginScoring(const ScoringJob& job, QThreadPool& pool, ScoringSessions& sessions) {
  const ScoringSession& session = sessions.begin(job.sampleRate, std::size_t(job.frameCount), pool);
  return StandardMessageCodec::encodeSuccessEnvelope(
      QVariantMap{{QStringLiteral("session"), session.id},
                  {QStringLiteral("batchFrames"), qint64(session.batchFrames)}});
}

// Measures the next batch of a session; any failure ends the session.
QByteArray measureBatch(ScoringJob& job, QThreadPool& pool, const std::atomic<bool>* cancelled,
                        ScoringSessions& sessions) {
  ScoringSession& session = sessions.find(job.session);
  try {
    const std::span<const QByteArrayView> payloads = job.payloads;
    const std::size_t expected =
        std::min(session.batchFrames, session.frameCount - session.received);
    if (payloads.empty() || payloads.size() != expected) {
      badArgs(QStringLiteral("frames holds %1 items where session %2 expects %3")
                  .arg(payloads.size())
                  .arg(session.id)
                  .arg(expected));
    }
    if (session.received == 0) {
      // The first batch holds at least the payloads a single call votes on.
      const std::optional<int> channels = streamChannelCount(payloads);
      if (!channels) {
        throw VoiceActivityError(QStringLiteral("AAC_DECODE_FAILED"),
                                 undecodable(0, session.frameCount));
      }
      session.levels.channels = *channels;
      session.levels.levelsDb.assign(session.frameCount * std::size_t(*channels),
                                     std::numeric_limits<float>::quiet_NaN());
    }
    session.decoded +=
        measureFrameLevelsInto(session.levels, session.received, payloads, session.last,
                               session.chunkFrames, session.sampleRate, pool, cancelled);
    session.last = payloads.back().toByteArray();
    session.received += payloads.size();
  } catch (...) {
    sessions.take(session.id);
    throw;
  }
  releaseInput(job);
  return StandardMessageCodec::encodeSuccessEnvelope(QVariant());
}

QByteArray finishScoring(const ScoringJob& job, ScoringSessions& sessions) {
  (void)sessions.find(job.session);
  std::unique_ptr<ScoringSession> session = sessions.take(job.session);
  if (session->received != session->frameCount) {
    badArgs(QStringLiteral("%1 of the %2 frames of session %3 were measured")
                .arg(session->received)
                .arg(session->frameCount)
                .arg(session->id));
  }
  // As a single call judges a recording mostly made of frames that do not decode.
  if (std::size_t(session->decoded) * 2 < session->frameCount) {
    throw VoiceActivityError(QStringLiteral("AAC_DECODE_FAILED"),
                             undecodable(session->decoded, session->frameCount));
  }
  std::vector<double> probabilities = probabilitiesOf(session->sampleRate, session->levels);
  session->levels = {};
  return probabilitiesAnswer(std::move(probabilities), session->sampleRate, session->clock);
}

// Reads the call, does its work and encodes the answer: on the worker thread.
QByteArray answerFor(ScoringJob& job, QThreadPool& pool, const std::atomic<bool>* cancelled,
                     ScoringSessions& sessions) {
  try {
    // The payload views point into job.message, which the job keeps.
    switch (readCall(job)) {
      case Method::score:
        return scoreWhole(job, pool, cancelled);
      case Method::begin:
        return beginScoring(job, pool, sessions);
      case Method::measure:
        return measureBatch(job, pool, cancelled, sessions);
      case Method::finish:
        return finishScoring(job, sessions);
      case Method::cancel:
        sessions.take(job.session);
        return StandardMessageCodec::encodeSuccessEnvelope(QVariant());
      case Method::other:
        break;
    }
    return StandardMessageCodec::encodeNotImplementedEnvelope();
  } catch (const FormatException& e) {
    // What MethodChannel answers to a call it cannot read.
    return StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"), e.message());
  } catch (const VoiceActivityError& e) {
    qCWarning(lcVoiceActivity) << job.method << "failed:" << e.code() << e.message();
    return errorAnswer(job.method, e);
  } catch (const std::exception& e) {
    qCWarning(lcVoiceActivity) << job.method << "failed:" << e.what();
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
  return probabilitiesOf(sampleRate, stream.levels);
}

}  // namespace kivo::host
