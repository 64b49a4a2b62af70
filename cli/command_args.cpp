/*
 * Sorts a subcommand's raw arguments into options, flags and positionals in one left-to-right
 * pass; the accessors then only look up what the constructor stored. Names are stored without
 * their dashes, and bad input surfaces as ArgumentError. printJson is the output side, flushing
 * stdout after each document.
 */
#include "cli_command.h"

#include "core/errors/kivo_error.h"

#include <cstdio>

namespace kivo::cli {

CommandArgs::CommandArgs(const QStringList& args, const QStringList& valueOptions,
                         const QStringList& flags) {
  bool onlyPositional = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    // Single-letter options ("-o OUT") are the value options named by one letter.
    if (!onlyPositional && arg.size() == 2 && arg.startsWith(QLatin1Char('-')) &&
        arg != QStringLiteral("--") && valueOptions.contains(arg.mid(1))) {
      if (i + 1 >= args.size()) throw ArgumentError(arg.mid(1), QStringLiteral("needs a value"));
      // Takes the next argument whatever it looks like, so "-o --x" stores "--x"; a repeated
      // option keeps its last value.
      m_options[arg.mid(1)] = args[++i];
      continue;
    }
    // A single-dash argument that matched no value option, such as "-5" or a lone "-", also ends
    // up positional.
    if (onlyPositional || !arg.startsWith(QStringLiteral("--"))) {
      m_positional << arg;
      continue;
    }
    if (arg == QStringLiteral("--")) {
      onlyPositional = true;
      continue;
    }
    QString name = arg.mid(2);
    std::optional<QString> inlineValue;
    // Splits at the first '=': "--q=a=b" gives name q and value a=b, while "--q=" gives an empty
    // value, not a missing one.
    if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
      inlineValue = name.mid(eq + 1);
      name = name.left(eq);
    }
    // A flag written as "--name=value" fails this test and is rejected as unknown unless it is
    // also a value option.
    if (flags.contains(name) && !inlineValue) {
      m_flags << name;
    } else if (valueOptions.contains(name)) {
      if (inlineValue) {
        m_options[name] = *inlineValue;
      } else if (i + 1 < args.size()) {
        m_options[name] = args[++i];
      } else {
        throw ArgumentError(name, QStringLiteral("needs a value"));
      }
    } else {
      throw ArgumentError(name, QStringLiteral("unknown option"));
    }
  }
}

std::optional<QString> CommandArgs::option(const QString& name) const {
  auto it = m_options.find(name);
  if (it == m_options.end()) return std::nullopt;
  return it->second;
}

QString CommandArgs::requiredOption(const QString& name) const {
  auto value = option(name);
  if (!value) throw ArgumentError(name, QStringLiteral("is required"));
  return *value;
}

bool CommandArgs::flag(const QString& name) const { return m_flags.contains(name); }

void CommandArgs::requirePositional(int count, const QString& what) const {
  if (m_positional.size() != count) {
    throw ArgumentError(what, QStringLiteral("expected %1 argument(s), got %2")
                                  .arg(count)
                                  .arg(m_positional.size()));
  }
}

void printJson(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace kivo::cli
