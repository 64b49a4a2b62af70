#include "features/recorder/hybrid_silero_vad_classifier.h"

#include "core/errors/kivo_error.h"

#include <QLoggingCategory>
#include <QVariantList>
#include <QVariantMap>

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

QVariantMap detectorArguments(const QList<AdtsFrameInfo>& frames) {
  QVariantList payloads;
  payloads.reserve(frames.size());
  // Borrowed, not copied: the codec encodes them before the call first suspends and the
  // caller keeps the buffers alive for the whole task. A long recording is ~100 MB of payload.
  for (const AdtsFrameInfo& frame : frames) {
    payloads.append(QByteArray::fromRawData(frame.payload.data(), frame.payload.size()));
  }
  return {{QStringLiteral("sampleRate"), frames.first().sampleRate},
          {QStringLiteral("frames"), payloads}};
}

}  // namespace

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

QCoro::Task<QList<double>> HybridSileroVadClassifier::scoreSpeechProbabilities(
    QList<AdtsFrameInfo> frames) {
  if (frames.isEmpty()) co_return QList<double>{};
  // Copied before the first suspension: the classifier may be gone when the answer arrives.
  const MethodChannel channel = m_channel;

  // The desktop host serves no detector. Asking anyway would encode every payload of the
  // recording only to be told "not implemented", so an unserved channel goes straight to the
  // fallback. A messenger that is gone still goes through the call and fails there.
  const BinaryMessenger* messenger = channel.messenger();
  const bool served = messenger == nullptr || messenger->hasMessageHandler(channel.name());
  if (served) {
    try {
      QCoro::Task<QVariant> call =
          channel.invokeMethod(QString::fromLatin1(kScoreMethod), detectorArguments(frames));
      const QVariant answer = co_await call;
      if (std::optional<QList<double>> native = probabilitiesFrom(answer, frames.size())) {
        co_return *native;
      }
      qCInfo(lcVad) << "Native voice-activity answer ignored (not" << frames.size()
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

  QList<double> probabilities;
  probabilities.reserve(frames.size());
  for (const AdtsFrameInfo& frame : frames) {
    probabilities.append(_scorePayloadEnergy(frame.payload));
  }
  co_return probabilities;
}

}  // namespace kivo
