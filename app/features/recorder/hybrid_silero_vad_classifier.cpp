#include "features/recorder/hybrid_silero_vad_classifier.h"

#include "core/channels/standard_message_codec.h"
#include "core/channels/standard_message_writer.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/channel_integer_value.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcVad, "kivo.recorder.vad", QtInfoMsg)

constexpr double kSpeechProbability = 0.92;
constexpr double kSilenceProbability = 0.05;
constexpr double kDenseByteShare = 0.15;

// The detector's answer when it is a list of exactly `expected` numbers.
std::optional<QList<double>> probabilitiesFrom(const QVariant& answer, qsizetype expected) {
  if (answer.typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = answer.toList();
  if (list.size() != expected) return std::nullopt;
  QList<double> probabilities;
  probabilities.reserve(list.size());
  for (const QVariant& item : list) {
    switch (item.typeId()) {
      case QMetaType::Double:
      case QMetaType::LongLong:
      case QMetaType::Int:
        probabilities.append(item.toDouble());
        break;
      default:
        return std::nullopt;
    }
  }
  return probabilities;
}

// Frames already in memory, as a source.
class FrameListSource final : public AdtsPayloadSource {
public:
  explicit FrameListSource(QList<AdtsFrameInfo> frames) : m_frames(std::move(frames)) {}

  qsizetype frameCount() const override { return m_frames.size(); }
  int sampleRateOf(qsizetype frame) const override { return m_frames[frame].sampleRate; }
  qsizetype payloadSizeOf(qsizetype frame) const override { return m_frames[frame].payload.size(); }
  void forEachPayload(const std::function<void(QByteArrayView)>& visit) const override {
    for (const AdtsFrameInfo& frame : m_frames) visit(frame.payload);
  }
  void forEachPayloadIn(qsizetype first, qsizetype count,
                        const std::function<void(QByteArrayView)>& visit) const override {
    for (qsizetype i = first; i < first + count; ++i) visit(m_frames[i].payload);
  }

private:
  QList<AdtsFrameInfo> m_frames;
};

// Failures of thread-pool work travel back as an exception_ptr: QtConcurrent would wrap
// anything that is not a QException into QUnhandledException and lose the reason.
template <class T>
struct Outcome {
  T value{};
  std::exception_ptr error;
};

template <class T, class Work>
QFuture<Outcome<T>> runInPool(Work work) {
  return QtConcurrent::run([work = std::move(work)]() -> Outcome<T> {
    try {
      return {work(), nullptr};
    } catch (...) {
      return {T{}, std::current_exception()};
    }
  });
}

// A call of frames: `method`({"frames": [the `count` payloads of `source` from `first`], `key`:
// value}), the arguments map as the codec writes it (keys in QVariantMap order, "frames" first),
// allocated once at its exact size.
QByteArray encodeFramesCall(const QString& method, const QString& key, qint64 value,
                            const AdtsPayloadSource& source, qsizetype first, qsizetype count) {
  const auto writeHeadOfCall = [&](StandardMessageWriter& writer) {
    writer.methodName(method);
    writer.mapHeader(2);
    writer.mapKey(QStringLiteral("frames"));
    writer.listHeader(count);
  };
  const auto writeTailOfCall = [&](StandardMessageWriter& writer) {
    writer.mapKey(key);
    writer.int64(value);
  };

  StandardMessageWriter counter;
  writeHeadOfCall(counter);
  qsizetype payloadBytes = 0;
  for (qsizetype i = first; i < first + count; ++i) {
    const qsizetype size = source.payloadSizeOf(i);
    counter.bytesHeader(size);
    payloadBytes += size;
  }
  writeTailOfCall(counter);
  const qsizetype total = counter.size() + payloadBytes;

  QByteArray message;
  message.reserve(total);
  StandardMessageWriter writer(&message);
  writeHeadOfCall(writer);
  qsizetype frame = first;
  source.forEachPayloadIn(first, count, [&](QByteArrayView payload) {
    if (frame >= first + count || payload.size() != source.payloadSizeOf(frame)) {
      throw StateError(QStringLiteral("Frame %1 is not the frame that was sized").arg(frame));
    }
    writer.bytes(payload);
    ++frame;
  });
  if (frame != first + count) {
    throw StateError(QStringLiteral("%1 of %2 frames were read").arg(frame - first).arg(count));
  }
  writeTailOfCall(writer);
  return message;
}

// Asks the detector batch by batch, as it asks: its answer to finishAdtsScoring, or none when
// it does not take batches (beginAdtsScoring not implemented, or answered in a shape this does
// not know). Error answers throw PlatformException.
QCoro::Task<std::optional<QVariant>> askInBatches(MethodChannel channel,
                                                  std::shared_ptr<const AdtsPayloadSource> source) {
  const qsizetype count = source->frameCount();
  QVariant begun;
  try {
    QCoro::Task<QVariant> beginning = channel.invokeMethod(
        QString::fromLatin1(HybridSileroVadClassifier::kBeginScoringMethod),
        QVariantMap{{QStringLiteral("sampleRate"), qint64(source->sampleRateOf(0))},
                    {QStringLiteral("frameCount"), qint64(count)}});
    begun = co_await beginning;
  } catch (const MissingPluginException&) {
    co_return std::nullopt;
  }
  const QVariantMap session =
      begun.typeId() == QMetaType::QVariantMap ? begun.toMap() : QVariantMap();
  const std::optional<qint64> id = channelIntegerValue(session.value(QStringLiteral("session")));
  const std::optional<qint64> batch =
      channelIntegerValue(session.value(QStringLiteral("batchFrames")));
  if (!id || !batch || *batch < 1) {
    qCInfo(lcVad) << "Native voice-activity detector does not take batches; sending one call";
    co_return std::nullopt;
  }

  for (qsizetype first = 0; first < count; first += qsizetype(*batch)) {
    const qsizetype frames = qsizetype(std::min<qint64>(*batch, count - first));
    QFuture<Outcome<QByteArray>> encoding =
        runInPool<QByteArray>([source, id = *id, first, frames] {
          return HybridSileroVadClassifier::encodeMeasureCall(id, *source, first, frames);
        });
    Outcome<QByteArray> encoded = co_await encoding;
    // As with a single call: only the call may keep the batch from here on.
    encoding = QFuture<Outcome<QByteArray>>();
    if (encoded.error) {
      // The detector would otherwise hold the levels measured so far until it goes.
      if (BinaryMessenger* messenger = channel.messenger()) {
        messenger->send(channel.name(),
                        StandardMessageCodec::encodeMethodCall(
                            QString::fromLatin1(HybridSileroVadClassifier::kCancelScoringMethod),
                            QVariantMap{{QStringLiteral("session"), *id}}),
                        {});
      }
      std::rethrow_exception(encoded.error);
    }
    QCoro::Task<QVariant> measuring = channel.invokeEncodedMethod(
        QString::fromLatin1(HybridSileroVadClassifier::kMeasureMethod), std::move(encoded.value));
    (void)co_await measuring;
  }
  QCoro::Task<QVariant> finishing =
      channel.invokeMethod(QString::fromLatin1(HybridSileroVadClassifier::kFinishScoringMethod),
                           QVariantMap{{QStringLiteral("session"), *id}});
  co_return co_await finishing;
}

QList<double> payloadEnergies(const AdtsPayloadSource& source) {
  QList<double> probabilities;
  probabilities.reserve(source.frameCount());
  source.forEachPayload([&probabilities](QByteArrayView payload) {
    probabilities.append(HybridSileroVadClassifier::_scorePayloadEnergy(payload));
  });
  return probabilities;
}

}  // namespace

void AdtsPayloadSource::forEachPayloadIn(qsizetype first, qsizetype count,
                                         const std::function<void(QByteArrayView)>& visit) const {
  qsizetype frame = 0;
  forEachPayload([&](QByteArrayView payload) {
    if (frame >= first && frame - first < count) visit(payload);
    ++frame;
  });
}

HybridSileroVadClassifier::HybridSileroVadClassifier(MethodChannel channel)
    : m_channel(std::move(channel)) {}

double HybridSileroVadClassifier::_scorePayloadEnergy(QByteArrayView payload) {
  const qsizetype n = payload.size();
  if (n == 0) return 0.0;
  qsizetype dense = 0;
  for (const char c : payload) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0x00 && byte != 0xFF) ++dense;
  }
  return static_cast<double>(dense) / static_cast<double>(n) >= kDenseByteShare
             ? kSpeechProbability
             : kSilenceProbability;
}

QByteArray HybridSileroVadClassifier::encodeScoreCall(int sampleRate,
                                                      const AdtsPayloadSource& source) {
  return encodeFramesCall(QString::fromLatin1(kScoreMethod), QStringLiteral("sampleRate"),
                          sampleRate, source, 0, source.frameCount());
}

QByteArray HybridSileroVadClassifier::encodeMeasureCall(qint64 session,
                                                        const AdtsPayloadSource& source,
                                                        qsizetype first, qsizetype count) {
  return encodeFramesCall(QString::fromLatin1(kMeasureMethod), QStringLiteral("session"), session,
                          source, first, count);
}

QCoro::Task<QList<double>> HybridSileroVadClassifier::scoreSpeechProbabilities(
    QList<AdtsFrameInfo> frames) {
  if (frames.isEmpty()) co_return QList<double>{};
  QCoro::Task<QList<double>> scoring =
      scoreSpeechProbabilitiesFrom(std::make_shared<const FrameListSource>(std::move(frames)));
  co_return co_await scoring;
}

QCoro::Task<QList<double>> HybridSileroVadClassifier::scoreSpeechProbabilitiesFrom(
    std::shared_ptr<const AdtsPayloadSource> source) {
  const qsizetype count = source ? source->frameCount() : 0;
  if (count == 0) co_return QList<double>{};
  // Copied before the first suspension: the classifier may be gone when the answer arrives.
  const MethodChannel channel = m_channel;

  // The desktop host serves no detector. Asking anyway would encode every payload of the
  // recording only to be told "not implemented", so an unserved channel goes straight to the
  // fallback. A messenger that is gone still goes through the call and fails there.
  const BinaryMessenger* messenger = channel.messenger();
  const bool served = messenger == nullptr || messenger->hasMessageHandler(channel.name());
  if (served) {
    try {
      QCoro::Task<std::optional<QVariant>> streamed = askInBatches(channel, source);
      std::optional<QVariant> answer = co_await streamed;
      if (!answer) {
        // A detector that takes the recording in one call only.
        const int sampleRate = source->sampleRateOf(0);
        QFuture<Outcome<QByteArray>> encoding = runInPool<QByteArray>(
            [source, sampleRate] { return encodeScoreCall(sampleRate, *source); });
        Outcome<QByteArray> encoded = co_await encoding;
        // The future holds the message too; only the call may keep it from here on, so the
        // detector can let go of it when it is done.
        encoding = QFuture<Outcome<QByteArray>>();
        if (encoded.error) std::rethrow_exception(encoded.error);
        QCoro::Task<QVariant> call = channel.invokeEncodedMethod(QString::fromLatin1(kScoreMethod),
                                                                 std::move(encoded.value));
        answer = co_await call;
      }
      if (std::optional<QList<double>> native = probabilitiesFrom(*answer, count)) {
        co_return *native;
      }
      qCInfo(lcVad) << "Native voice-activity answer ignored (not" << count
                    << "numbers); using the payload-energy fallback";
    } catch (const MissingPluginException&) {
      qCDebug(lcVad) << "No native voice-activity detector; using the payload-energy fallback";
    } catch (const PlatformException& e) {
      qCWarning(lcVad) << "Native voice-activity detector failed:" << e.toString()
                       << "- using the payload-energy fallback";
    }
  } else {
    qCDebug(lcVad) << "No native voice-activity detector; using the payload-energy fallback";
  }

  QFuture<Outcome<QList<double>>> scoring =
      runInPool<QList<double>>([source] { return payloadEnergies(*source); });
  Outcome<QList<double>> energies = co_await scoring;
  if (energies.error) std::rethrow_exception(energies.error);
  co_return std::move(energies.value);
}

}  // namespace kivo
