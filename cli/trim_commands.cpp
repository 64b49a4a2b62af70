/*
 * Turns one command line into a silence-trimming run: short options are rewritten, arguments
 * checked, the recorder service does the cutting, and its result is printed as one JSON object.
 * Bad arguments throw ArgumentError before the host plugins or the service are set up.
 * trimCommands hands the command to its caller as a table entry that holds the function beside its
 * name, usage and help text.
 */
#include "cli_command.h"
#include "host_plugins.h"

#include "core/async/wait_for.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"
#include "features/recorder/silero_vad_service.h"

#include <nlohmann/json.hpp>

namespace kivo::cli {

namespace {

const QString kOutput = QStringLiteral("output");

// "-o OUT" is the short form of "--output OUT".
QStringList expandShortOptions(const QStringList& argv) {
  QStringList expanded;
  expanded.reserve(argv.size());
  bool onlyPositional = false;
  for (const QString& arg : argv) {
    // The marker itself is passed on, so CommandArgs still sees it. For "-o a.aac -- -o" only the
    // first "-o" becomes "--output"; the last one stays as typed.
    if (arg == QStringLiteral("--")) onlyPositional = true;
    expanded << (!onlyPositional && arg == QStringLiteral("-o") ? QStringLiteral("--output") : arg);
  }
  return expanded;
}

int trimCommand(const QStringList& argv) {
  const CommandArgs args(expandShortOptions(argv), {kOutput});
  const QString output = args.requiredOption(kOutput);
  if (output.isEmpty()) throw ArgumentError(kOutput, QStringLiteral("must not be empty"));
  const QStringList inputs = args.positional();
  if (inputs.isEmpty()) {
    throw ArgumentError(QStringLiteral("IN.aac"), QStringLiteral("at least one input is required"));
  }

  // The host's voice-activity detector on the messenger, as in the app: the classifier asks it
  // and falls back to its payload heuristic exactly when the app would.
  const std::shared_ptr<BinaryMessenger> messenger = messengerWithHostPlugins();
  // The channel gets only a raw pointer, so messenger must outlive service; being declared first,
  // it is destroyed last.
  SileroVadService service(std::make_shared<HybridSileroVadClassifier>(MethodChannel(
      messenger.get(), QString::fromLatin1(HybridSileroVadClassifier::kChannelName))));
  const SileroVadTrimResult result = kivo::waitFor(service.trimSilence(inputs, output));

  nlohmann::ordered_json out;
  out["output"] = result.outputPath.toStdString();
  out["kept_frames"] = result.keptFrameCount;
  out["offset_map"] = result.offsetMap.toJson();
  printJson(out.dump());
  return 0;
}

}  // namespace

std::vector<CliCommand> trimCommands() {
  return {
      {QStringLiteral("trim"), QStringLiteral("trim -o OUT.aac IN.aac..."),
       QStringLiteral("Cut silences of 500 ms or more out of ADTS files (joined in order) into "
                      "OUT.aac; prints the kept frame count and the offset map as JSON."),
       trimCommand},
  };
}

}  // namespace kivo::cli
