/*
 * Pure rules for taking in a watch recording: checksum checks, a directory name, the duration and
 * the title. They share no state and touch no files.
 */
#include "features/watch_companion/watch_ingest_rules.h"

#include <algorithm>

namespace kivo::watch_ingest {
namespace {

constexpr qsizetype kChecksumLength = 64;
constexpr qint64 kMaxDurationSec = 86400;

bool isLowerHex(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

bool isNameSafe(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
         c == QLatin1Char('-');
}

}  // namespace

bool isWellFormedChecksum(const QString& checksum) {
  return checksum.size() == kChecksumLength &&
         std::all_of(checksum.begin(), checksum.end(), isLowerHex);
}

bool checksumsMatch(const QString& expected, const QString& actual) {
  // Lengths are settled first, so the loop below can index both texts.
  if (expected.size() != kChecksumLength || actual.size() != kChecksumLength) return false;
  // No early exit: how long this takes must not tell where the first difference is.
  unsigned difference = 0;
  for (qsizetype i = 0; i < kChecksumLength; ++i) {
    // Equal characters give 0, and a bit once set stays set. Case counts: "A" differs from "a".
    difference |= unsigned(expected[i].unicode() ^ actual[i].unicode());
  }
  return difference == 0;
}

// The id "a/b:1" gives "zivera_watch_a_b_1_". Different ids can share a prefix, so it does not
// identify a recording.
QString scratchDirectoryPrefix(const QString& recordingId) {
  QString safe = recordingId.left(kMaxIdCharacters);
  for (QChar& c : safe) {
    if (!isNameSafe(c)) c = QLatin1Char('_');
  }
  return QStringLiteral("zivera_watch_") + safe + QLatin1Char('_');
}

qint64 originalDurationSec(qint64 recordingDurationSec, qint64 offsetMapOriginalMs,
                           qint64 uploadedDurationSec) {
  qint64 original = recordingDurationSec;
  if (original <= 0) {
    const qint64 ms = std::max<qint64>(offsetMapOriginalMs, 0);
    // Rounds up by the remainder, which cannot overflow as adding 999 could: 61500 ms gives 62 s,
    // and 0 ms gives 1.
    original = std::clamp<qint64>(ms / 1000 + (ms % 1000 != 0 ? 1 : 0), 1, kMaxDurationSec);
  }
  // The original is never shorter than the upload: 62 and 70 give 70.
  return std::max(original, uploadedDurationSec);
}

QString noteTitle(const QString& title, const QString& recordingId) {
  // Blanks alone count as no title; any other title is returned untrimmed.
  if (title.trimmed().isEmpty()) return QStringLiteral("Watch Recording ") + recordingId;
  return title;
}

}  // namespace kivo::watch_ingest
