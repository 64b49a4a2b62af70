#pragma once

#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

namespace kivo {

// A stretch of a byte stream, by its offset from the stream's start.
struct ByteSpan {
  qint64 offset = 0;
  qint64 length = 0;
  [[nodiscard]] qint64 end() const { return offset + length; }
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// What a damaged ADTS stream holds: the runs of whole frames worth keeping, the bytes that are
// not ADTS at all, and a last frame the end of the stream cut off.
struct AdtsStreamLayout {
  // Whole valid frames, adjacent frames joined into one run; in stream order.
  QList<ByteSpan> frameRuns;
  // Bytes no frame chain explains (overwritten headers, garbage before, between or after).
  QList<ByteSpan> unparsed;
  // A frame whose header is whole but whose bytes end with the stream; empty when none.
  ByteSpan partialTail;
  qint64 frameCount = 0;
  qint64 frameBytes = 0;
  qint64 durationMs = 0;
  qint64 streamLength = 0;

  // Nothing but frames from the first byte on, perhaps with a cut last frame.
  [[nodiscard]] bool isIntact() const {
    return unparsed.isEmpty() &&
           (frameRuns.isEmpty() || (frameRuns.size() == 1 && frameRuns.first().offset == 0));
  }
};

// Walks an ADTS stream that may be damaged anywhere, in pieces of bounded size. Where the
// plain scan stops at the first bad header, this one looks for the next sync word whose frame
// chain holds: three headers in a row with one sample rate and channel layout, or a chain
// that ends exactly with the stream. So the frames after a damaged stretch are found again.
class AdtsResyncScanner final {
public:
  explicit AdtsResyncScanner(int fallbackSampleRate);

  // Bytes a caller keeps ahead of the scan position before the stream's end is known: three
  // frames of the largest length ADTS can express, so a chain is always judged whole.
  static constexpr qsizetype kLookahead = 32 * 1024;

  // Scans `window`, which holds the stream's bytes from offset `windowOffset` on. Returns how
  // many leading bytes of the window are done with; the next call passes the window again from
  // there, with more bytes after it. With `atEnd` (the window reaches the stream's end) it
  // takes everything.
  qsizetype feed(QByteArrayView window, qint64 windowOffset, bool atEnd);

  // The layout, once a feed with `atEnd` has run.
  [[nodiscard]] AdtsStreamLayout layout() const;

  // The whole stream in one buffer.
  [[nodiscard]] static AdtsStreamLayout scan(QByteArrayView stream, int fallbackSampleRate);

private:
  void addFrame(qint64 offset, int length, int sampleRate);
  void addUnparsed(qint64 from, qint64 to);

  AdtsStreamLayout m_layout;
  int m_sampleRate;
  bool m_lost = false;
  qint64 m_damageStart = 0;
  bool m_damageIsCutFrame = false;
};

}  // namespace kivo
