#include "cli_command.h"

#include "core/async/wait_for.h"
#include "core/errors/kivo_error.h"
#include "core/providers/service_registry.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/recorder/recorder_providers.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace kivo::cli {

namespace {

// Loads the file in one piece, as the scanner works on a complete byte array. A file that cannot
// be opened throws, so it is not mistaken for one without frames.
QByteArray readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
  }
  return file.readAll();
}

int scanCommand(const QStringList& argv) {
  const CommandArgs args(argv, {});
  if (args.positional().isEmpty()) {
    throw ArgumentError(QStringLiteral("FILE"), QStringLiteral("is required"));
  }
  // Rows are collected and printed once after the loop: if the third file cannot be opened, the
  // rows of the first two are not printed either.
  auto out = nlohmann::ordered_json::array();
  for (const QString& path : args.positional()) {
    const QByteArray bytes = readWholeFile(path);
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(bytes);
    // Without a frame there is no format to report: the scanner's fallback rate and zero
    // channels, which no real frame has.
    const int sampleRate =
        scan.frames.isEmpty() ? AdtsFrameParser::kDefaultSampleRate : scan.frames.last().sampleRate;
    const int channels = scan.frames.isEmpty() ? 0 : scan.frames.last().channelCount;
    nlohmann::ordered_json row;
    row["path"] = path.toStdString();
    row["frames"] = scan.frameCount;
    row["duration_ms"] = scan.durationMs;
    row["valid_bytes"] = scan.validByteLength;
    row["discarded_tail"] = scan.discardedTail;
    row["sample_rate"] = sampleRate;
    row["channels"] = channels;
    out.push_back(std::move(row));
  }
  printJson(out.dump());
  return 0;
}

int remuxCommand(const QStringList& argv) {
  // "-o" is the customary short form; CommandArgs reads only long options.
  QStringList normalized;
  bool onlyPositional = false;
  for (const QString& arg : argv) {
    if (arg == QStringLiteral("--")) onlyPositional = true;
    normalized << (!onlyPositional && arg == QStringLiteral("-o") ? QStringLiteral("--output")
                                                                  : arg);
  }
  const CommandArgs args(normalized, {QStringLiteral("output")});
  const QString output = args.requiredOption(QStringLiteral("output"));
  if (args.positional().isEmpty()) {
    throw ArgumentError(QStringLiteral("IN.aac"), QStringLiteral("is required"));
  }

  // The app's own wiring: on its own the messenger serves no native remuxer, so this packs
  // the container in-app exactly as the desktop app does.
  ServiceRegistry registry;
  const std::shared_ptr<NativeAudioRemuxer> remuxer = registry.read(nativeAudioRemuxerProvider);
  const AudioRemuxResult result = kivo::waitFor(remuxer->remuxAacToM4a(args.positional(), output));
  // Taken as the container was written; read back only when a native remuxer wrote it.
  const QString sha256 =
      result.sha256Hex.isEmpty()
          ? kivo::waitFor(NativeAudioRemuxer::computeFileSha256Hex(result.outputPath))
          : result.sha256Hex;

  nlohmann::ordered_json out;
  out["output"] = result.outputPath.toStdString();
  out["duration_sec"] = result.durationSec;
  out["sha256"] = sha256.toStdString();
  printJson(out.dump());
  return 0;
}

}  // namespace

// The handlers sit in the unnamed namespace, so this table is how the rest of the program reaches
// them. The usage text repeats the option names and fallback values coded above and has to change
// with them.
std::vector<CliCommand> remuxCommands() {
  return {
      {QStringLiteral("scan"), QStringLiteral("scan FILE..."),
       QStringLiteral("Scan ADTS files as the app does; prints one JSON object per file (path, "
                      "frames, duration_ms, valid_bytes, discarded_tail, sample_rate, channels "
                      "of the last valid frame; 24000 and 0 when a file has no valid frame)."),
       scanCommand},
      {QStringLiteral("remux"), QStringLiteral("remux -o OUT.m4a IN.aac..."),
       QStringLiteral("Join the ADTS files' valid frames, in the order given, into one M4A "
                      "without re-encoding; prints output, duration_sec and the output's sha256."),
       remuxCommand},
  };
}

}  // namespace kivo::cli
