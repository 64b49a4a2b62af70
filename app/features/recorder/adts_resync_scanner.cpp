#include "features/recorder/adts_resync_scanner.h"

#include "features/recorder/adts_frame_parser.h"

#include <cstring>

namespace kivo {

namespace {

enum class HeaderKind { invalid, cut, whole };

struct Header {
  HeaderKind kind = HeaderKind::invalid;
  int length = 0;
  int rateIndex = 0;
  int channelConfig = 0;
};

constexpr int kMaxRateIndex = 12;

// The same header rules as AdtsFrameParser::scanValidAdtsBytes; `available` bytes follow `h`.
Header readHeader(const unsigned char* h, qsizetype available) {
  Header header;
  if (available < 1 || h[0] != 0xFF) return header;
  if (available < 2) {
    header.kind = HeaderKind::cut;
    return header;
  }
  if ((h[1] & 0xF0) != 0xF0 || (h[1] & 0x06) != 0) return header;
  if (available < 6) {
    header.kind = HeaderKind::cut;
    return header;
  }
  const int headerLength = (h[1] & 0x01) != 0 ? 7 : 9;
  header.rateIndex = (h[2] >> 2) & 0x0F;
  if (header.rateIndex > kMaxRateIndex) return header;
  header.length = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
  if (header.length < headerLength) return header;
  header.channelConfig = ((h[2] & 0x01) << 2) | (h[3] >> 6);
  header.kind = header.length > available ? HeaderKind::cut : HeaderKind::whole;
  return header;
}

enum class Chain { rejected, confirmed, cutFrame };

// Whether a sync word at `at` starts real frames: three consistent headers in a row, or a
// consistent chain that reaches the end of the stream (whole, or with a cut last frame).
Chain judgeChain(const unsigned char* data, qsizetype size, qsizetype at, bool atEnd) {
  const Header first = readHeader(data + at, size - at);
  if (first.kind == HeaderKind::invalid) return Chain::rejected;
  if (first.kind == HeaderKind::cut) return atEnd ? Chain::cutFrame : Chain::rejected;
  qsizetype next = at + first.length;
  for (int count = 1; count < 3; ++count) {
    if (next == size) return atEnd ? Chain::confirmed : Chain::rejected;
    const Header header = readHeader(data + next, size - next);
    if (header.kind == HeaderKind::invalid || header.rateIndex != first.rateIndex ||
        header.channelConfig != first.channelConfig) {
      return Chain::rejected;
    }
    if (header.kind == HeaderKind::cut) return atEnd ? Chain::confirmed : Chain::rejected;
    next += header.length;
  }
  return Chain::confirmed;
}

}  // namespace

AdtsResyncScanner::AdtsResyncScanner(int fallbackSampleRate) : m_sampleRate(fallbackSampleRate) {}

void AdtsResyncScanner::addFrame(qint64 offset, int length, int sampleRate) {
  m_sampleRate = sampleRate;
  ++m_layout.frameCount;
  m_layout.frameBytes += length;
  if (!m_layout.frameRuns.isEmpty() && m_layout.frameRuns.last().end() == offset) {
    m_layout.frameRuns.last().length += length;
  } else {
    m_layout.frameRuns.append(ByteSpan{offset, length});
  }
}

void AdtsResyncScanner::addUnparsed(qint64 from, qint64 to) {
  if (to > from) m_layout.unparsed.append(ByteSpan{from, to - from});
}

qsizetype AdtsResyncScanner::feed(QByteArrayView window, qint64 windowOffset, bool atEnd) {
  const auto* data = reinterpret_cast<const unsigned char*>(window.data());
  const qsizetype size = window.size();
  qsizetype pos = 0;
  if (atEnd) m_layout.streamLength = windowOffset + size;

  while (pos < size) {
    if (!atEnd && size - pos < kLookahead) break;
    if (!m_lost) {
      const Header header = readHeader(data + pos, size - pos);
      if (header.kind == HeaderKind::whole) {
        addFrame(windowOffset + pos, header.length,
                 AdtsFrameParser::sampleRateForIndex(header.rateIndex));
        pos += header.length;
        continue;
      }
      m_lost = true;
      m_damageStart = windowOffset + pos;
      m_damageIsCutFrame = header.kind == HeaderKind::cut;
      ++pos;
      continue;
    }

    // Lost: look for the next sync word whose chain holds. Without the stream's end in the
    // window, only positions with a whole lookahead after them are judged.
    const qsizetype limit = atEnd ? size : size - kLookahead;
    bool found = false;
    while (pos < limit) {
      const void* hit = std::memchr(data + pos, 0xFF, static_cast<size_t>(limit - pos));
      if (hit == nullptr) {
        pos = limit;
        break;
      }
      pos = static_cast<const unsigned char*>(hit) - data;
      const Chain chain = judgeChain(data, size, pos, atEnd);
      if (chain == Chain::confirmed) {
        found = true;
        break;
      }
      if (chain == Chain::cutFrame) {
        // A header whose frame the end of the stream cut off, after the damage.
        addUnparsed(m_damageStart, windowOffset + pos);
        m_layout.partialTail = ByteSpan{windowOffset + pos, size - pos};
        m_lost = false;
        return size;
      }
      ++pos;
    }
    if (!found) break;
    addUnparsed(m_damageStart, windowOffset + pos);
    m_lost = false;
  }

  if (atEnd) {
    if (m_lost) {
      // Nothing after the damage holds. A cut header at its start owns the bytes to the end;
      // anything else is unparsed.
      if (m_damageIsCutFrame) {
        m_layout.partialTail = ByteSpan{m_damageStart, windowOffset + size - m_damageStart};
      } else {
        addUnparsed(m_damageStart, windowOffset + size);
      }
      m_lost = false;
    }
    return size;
  }
  return pos;
}

AdtsStreamLayout AdtsResyncScanner::layout() const {
  AdtsStreamLayout out = m_layout;
  out.durationMs = AdtsFrameParser::durationMsFor(out.frameCount, m_sampleRate);
  return out;
}

AdtsStreamLayout AdtsResyncScanner::scan(QByteArrayView stream, int fallbackSampleRate) {
  AdtsResyncScanner scanner(fallbackSampleRate);
  (void)scanner.feed(stream, 0, true);
  return scanner.layout();
}

}  // namespace kivo
