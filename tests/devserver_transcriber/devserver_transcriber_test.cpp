/*
 * Runs the path from an audio file to a speaker-labelled transcript on synthesised speech and
 * generated PCM, first stage by stage and then as a whole. Qt Test calls initTestCase first; it
 * creates the scratch directory and the two spoken sentences that later tests place into stereo or
 * mono files at known times. Because those times and lengths are known, checkSpeaker can hold the
 * resulting segments to a time window and a few expected words. The stitching test also keeps its
 * decoded audio and reference transcript in the object, so its data rows share one expensive
 * setup.
 */
#include <QDir>
#include <QFile>
#include <QtTest/QtTest>
#include <chrono>
#include <thread>

#include "dev_audio_decoder.h"
#include "dev_speech_recognizer.h"
#include "dev_transcriber.h"
#include "dev_voice_activity.h"
#include "test_support.h"
#include "transcriber_fixtures.h"

using namespace kivo::devserver;
using namespace kivo::test::transcriber;

namespace {

// Words PocketSphinx reliably gets right in these espeak-ng sentences (checked against its
// actual output; other words of the sentences come out wrong, so only these are asserted).
const char* const kLeftSentence = "The weather today is sunny and warm.";
// Kept in lower case because the lookup in containsAnyWord is case-sensitive and cleaned
// transcripts are lower case.
const QStringList kLeftWords{"weather", "today"};
const char* const kRightSentence = "Seven thousand dollars was the total budget for the project.";
const QStringList kRightWords{"dollars", "total", "budget", "project"};

// Segment edges may lie this far outside the placed speech: padding plus frame rounding.
constexpr std::int64_t kToleranceMs = 300;

// Compares whole space-separated words, so "budget" does not match "budgets". One hit is enough,
// and an empty word list gives false.
bool containsAnyWord(const std::string& text, const QStringList& words) {
  const QStringList spoken = QString::fromStdString(text).split(' ');
  return std::any_of(words.begin(), words.end(),
                     [&](const QString& w) { return spoken.contains(w); });
}

}  // namespace

// One object serves the whole run, so its fields carry over from test to test. A slot ending in
// _data supplies the rows for the slot of the same name, which runs once per row and reads its
// columns with QFETCH; column names and types must agree between the two.
class DevserverTranscriberTest final : public QObject {
  Q_OBJECT

private:
  // Scratch directory for all fixtures. Tests share it, so each fixture needs its own base name to
  // keep it from replacing another one.
  QString dir_;
  QString leftWav_;
  QString rightWav_;
  // Spoken length of each sentence, filled in by speak. Tests derive file lengths and expected
  // segment ends from these instead of fixed numbers, because the length depends on the
  // synthesiser.
  std::int64_t leftMs_ = 0;
  std::int64_t rightMs_ = 0;
  // Filled by the first stitching row that runs and reused by the later ones; an empty channel
  // list means it has not been built yet.
  DecodedAudio stitchAudio_;
  std::vector<TranscriptSegment> stitchReference_;

  // Checks one speaker's segments and ignores the others. With speech placed at 700 ms and lasting
  // 2000 ms, each segment must lie within 400 to 3000 ms. The word check covers all of the
  // speaker's segments together, so a single expected word in one of them is enough.
  void checkSpeaker(const std::vector<TranscriptSegment>& segments, const char* speaker,
                    const Placement& placed, std::int64_t spokenMs, const QStringList& words) {
    bool heard = false;
    bool any = false;
    for (const TranscriptSegment& s : segments) {
      if (s.speaker != speaker) continue;
      any = true;
      QVERIFY2(s.startMs >= placed.startMs - kToleranceMs && s.startMs < s.endMs &&
                   s.endMs <= placed.startMs + spokenMs + kToleranceMs,
               qPrintable(QString("%1 segment %2-%3 outside speech at %4-%5")
                              .arg(speaker)
                              .arg(s.startMs)
                              .arg(s.endMs)
                              .arg(placed.startMs)
                              .arg(placed.startMs + spokenMs)));
      // Confidence is optional, so only a value that is present is held to the range 0 to 1.
      if (s.confidence) QVERIFY(*s.confidence >= 0.0 && *s.confidence <= 1.0);
      heard = heard || containsAnyWord(s.text, words);
    }
    // Tested apart from the words, so that a speaker with no segments at all is reported by name,
    // while wrong words print the whole transcript.
    QVERIFY2(any, speaker);
    QVERIFY2(heard, qPrintable(QString::fromStdString(transcriptJsonl(segments))));
  }

private slots:
  // A failed check here makes Qt Test skip all the test functions, so they can rely on both
  // recordings being present.
  void initTestCase() {
    dir_ = kivo::test::freshScratchDir("transcriber");
    leftWav_ = speak(dir_, "left", kLeftSentence, &leftMs_);
    rightWav_ = speak(dir_, "right", kRightSentence, &rightMs_);
    QVERIFY(!leftWav_.isEmpty() && !rightWav_.isEmpty());
  }

  // --- voice activity on synthetic PCM -------------------------------------------------------

  void voiceActivity_data() {
    QTest::addColumn<std::vector<std::int16_t>>("pcm");
    // A flat list: entries 2i and 2i+1 are the start and end of region i, and an empty list means
    // that no speech is expected.
    QTest::addColumn<QList<qint64>>("expected");  // start, end pairs, in ms

    QTest::newRow("digital silence") << silencePcm(5000) << QList<qint64>{};
    auto hiss = silencePcm(5000);
    addHiss(hiss, 0, 5000, -60.0);
    QTest::newRow("hiss at -60 dBFS") << hiss << QList<qint64>{};
    auto click = silencePcm(3000);
    addTone(click, 1000, 90, -20.0);
    QTest::newRow("90 ms click is dropped") << click << QList<qint64>{};
    // Tones at 1000-2000 and 2150-3150 ms merge into one region. With 150 ms of padding on each
    // side that gives 850 to 3300.
    auto shortGap = silencePcm(5000);
    addTone(shortGap, 1000, 1000, -20.0);
    addTone(shortGap, 2150, 1000, -20.0);
    QTest::newRow("150 ms pause stays inside") << shortGap << QList<qint64>{850, 3300};
    // Tones at 1000-1900 and 2700-3600 ms stay apart. Each is padded by 150 ms, giving 850-2050
    // and 2550-3750, so the padded regions still leave 500 ms between them.
    auto longGap = silencePcm(5000);
    addTone(longGap, 1000, 900, -20.0);
    addTone(longGap, 2700, 900, -20.0);
    QTest::newRow("800 ms pause splits") << longGap << QList<qint64>{850, 2050, 2550, 3750};
    // The tone covers 2010-3000 ms, so padding gives 1860-3150. The hiss runs through the whole
    // clip and must not widen the region.
    auto overHiss = silencePcm(5000);
    addHiss(overHiss, 0, 5000, -60.0);
    addTone(overHiss, 2010, 990, -25.0);
    QTest::newRow("burst over hiss") << overHiss << QList<qint64>{1860, 3150};
    // The tone fills the clip, so padding would reach from -150 to 2150 ms; the expected region is
    // clamped to 0-2000.
    auto atEdges = silencePcm(2000);
    addTone(atEdges, 0, 2000, -20.0);
    QTest::newRow("padding stays inside the audio") << atEdges << QList<qint64>{0, 2000};
  }

  void voiceActivity() {
    QFETCH(std::vector<std::int16_t>, pcm);
    QFETCH(QList<qint64>, expected);
    const auto regions = detectSpeechRegions(pcm, 16000);
    // Must come before the loop: equal counts are what keep the indexing into the expected list in
    // range.
    QCOMPARE(qsizetype(regions.size() * 2), expected.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      // One 30 ms frame of slack at each edge.
      QVERIFY2(std::abs(regions[i].startMs - expected[qsizetype(2 * i)]) <= 30,
               qPrintable(QString::number(regions[i].startMs)));
      QVERIFY2(std::abs(regions[i].endMs - expected[qsizetype(2 * i + 1)]) <= 30,
               qPrintable(QString::number(regions[i].endMs)));
    }
  }

  // One unbroken 50 s tone must come back as adjoining regions of at most 20 s. Padded, the speech
  // runs from 1850 to 52150 ms, which is 50300 ms and therefore needs at least three regions.
  void longSpeechIsCutIntoReadableChunks() {
    auto pcm = silencePcm(54000);
    addTone(pcm, 2000, 50000, -20.0);
    // A quieter dip near where a cut is wanted: the cut should land in it.
    for (std::size_t i = 17000 * 16; i < 17300 * 16; ++i)
      pcm[i] = static_cast<std::int16_t>(pcm[i] / 30);
    const auto regions = detectSpeechRegions(pcm, 16000);
    QVERIFY(regions.size() >= 3);
    QVERIFY(std::abs(regions.front().startMs - 1850) <= 30);
    QVERIFY(std::abs(regions.back().endMs - 52150) <= 30);
    // Each region starts exactly where the one before it ends, so a cut neither loses audio nor
    // puts the same audio into two pieces.
    for (std::size_t i = 0; i < regions.size(); ++i) {
      QVERIFY(regions[i].endMs - regions[i].startMs <= 20000);
      QVERIFY(regions[i].endMs > regions[i].startMs);
      if (i > 0) QCOMPARE(regions[i].startMs, regions[i - 1].endMs);
    }
    // A cut inside the dip makes the first region 15150 to 15450 ms long, so it comes well before
    // the 20 s limit forces one.
    QVERIFY2(regions[0].endMs >= 17000 && regions[0].endMs <= 17300,
             qPrintable(QString::number(regions[0].endMs)));
  }

  // --- decoding ------------------------------------------------------------------------------

  void decodesStereoAndMonoTo16k() {
    const QString stereo =
        makeStereoM4a(dir_, "decode_stereo", Placement{leftWav_, 200}, std::nullopt, 3000);
    const QString mono = makeMonoM4a(dir_, "decode_mono", rightWav_, 24000);
    QVERIFY(!stereo.isEmpty() && !mono.isEmpty());
    const DecodedAudio two = decodeAudioFile(stereo.toStdString());
    QCOMPARE(two.sampleRate, 16000);
    QCOMPARE(two.channels.size(), std::size_t{2});
    // Both channels share one timeline, so they must have equal sample counts. At 16 samples per
    // millisecond, 3000 ms is 48000 samples.
    QCOMPARE(two.channels[0].size(), two.channels[1].size());
    // AAC adds a little priming and padding; the timeline stays within one AAC frame.
    QVERIFY(std::abs(static_cast<long>(two.channels[0].size()) - 48000) <= 1024);
    // Nothing was placed on the right, so it must decode to near silence. Larger values would mean
    // that the left channel's speech had leaked in; the slack of 2 allows for lossy coding.
    QVERIFY(std::all_of(two.channels[1].begin(), two.channels[1].end(),
                        [](std::int16_t v) { return std::abs(v) <= 2; }));
    const DecodedAudio one = decodeAudioFile(mono.toStdString());
    QCOMPARE(one.channels.size(), std::size_t{1});
    QVERIFY(std::abs(static_cast<long>(one.channels[0].size()) - rightMs_ * 16) <= 1024);
  }

  void keepsFirstTwoOfManyChannels() {
    const QString path = QDir(dir_).filePath("six.m4a");
    // Left carries a tone, right silence, the rest noise: only the first two may survive.
    QVERIFY(runTool("ffmpeg",
                    {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "aevalsrc=0.5*sin(2*PI*440*t)|0|0.5*sin(2*PI*900*t)|0.3|0.3|0.3:s=48000:d=1",
                     "-c:a", "aac", path}));
    const DecodedAudio audio = decodeAudioFile(path.toStdString());
    QCOMPARE(audio.channels.size(), std::size_t{2});
    // A sine of amplitude 0.5 has an RMS level of about -9 dBFS, which clears the -12 limit. The
    // near silence required of the second channel shows that the others were dropped and not mixed
    // in, since the 900 Hz tone alone would lift it far above -60.
    QVERIFY(frameEnergiesDbfs(audio.channels[0], 16000, 1000).front() > -12.0);
    QVERIFY(frameEnergiesDbfs(audio.channels[1], 16000, 1000).front() < -60.0);
  }

  void undecodableInputThrows_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty") << "empty";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("truncated, index at end") << "truncated";
    QTest::newRow("truncated, index first") << "truncated-faststart";
    QTest::newRow("video without audio") << "video";
    QTest::newRow("missing") << "missing";
  }

  // Builds one bad input per row. "empty" writes a file of zero bytes, "missing" writes nothing,
  // and "video" is written by ffmpeg itself, so the shared write step below must skip the last
  // two.
  void undecodableInputThrows() {
    QFETCH(QString, kind);
    const QString path = QDir(dir_).filePath("bad_" + kind + ".m4a");
    QByteArray bytes;
    if (kind == "garbage") {
      // A fixed formula instead of random bytes, so each run feeds the decoder the same input.
      for (int i = 0; i < 40000; ++i) bytes.append(char((i * 7919 + i / 13) & 0xff));
    } else if (kind.startsWith("truncated")) {
      // Halving a valid file tests two cases: with the index at the end the cut removes it, while
      // with the index first the file still opens with a full description of audio that is partly
      // gone.
      const QString whole = makeStereoM4a(dir_, "whole_" + kind, Placement{leftWav_, 0},
                                          std::nullopt, 4000, kind.endsWith("faststart"));
      QFile in(whole);
      QVERIFY(in.open(QIODevice::ReadOnly));
      bytes = in.readAll().left(in.size() / 2);
    } else if (kind == "video") {
      QVERIFY(runTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=d=1:s=64x64", "-c:v", "mpeg4", path}));
    }
    if (kind != "video" && kind != "missing") {
      QFile out(path);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(bytes);
    }
    try {
      (void)decodeAudioFile(path.toStdString());
      QFAIL("decoding should have failed");
    } catch (const DecodeError& e) {
      // The message must say something; its wording is left open, since it differs with the kind
      // of damage.
      QVERIFY(std::string(e.what()).size() > 10);
    }
    // The transcriber reports it the same way.
    QVERIFY_THROWS_EXCEPTION(DecodeError, (void)transcribeAudioFile(path.toStdString()));
  }

  // The same 3 s file is refused under a 2 s cap and decoded under a 4 s cap, so the refusal comes
  // from the limit and not from the file.
  void refusesAudioLongerThanTheCap() {
    const QString path = makeStereoM4a(dir_, "cap", Placement{leftWav_, 0}, std::nullopt, 3000);
    QVERIFY_THROWS_EXCEPTION(DecodeError,
                             (void)decodeAudioFile(path.toStdString(), std::chrono::seconds(2)));
    QCOMPARE(decodeAudioFile(path.toStdString(), std::chrono::seconds(4)).channels.size(),
             std::size_t{2});
  }

  // --- recognition ---------------------------------------------------------------------------

  void cleansHypotheses_data() {
    QTest::addColumn<QString>("hypothesis");
    QTest::addColumn<QString>("text");
    QTest::newRow("fillers") << "<s> Hello [NOISE] world <sil> </s>"
                             << "hello world";
    QTest::newRow("alternates") << "read(2) the(3) book"
                                << "read the book";
    QTest::newRow("noise markers") << "++UM++ ok ++BREATH++"
                                   << "ok";
    QTest::newRow("only silence") << "<s> <sil> </s>"
                                  << "";
  }

  // Markers and fillers vanish, pronunciation suffixes such as "(2)" are cut from their word, and
  // the rest is lower-cased and joined by single spaces. Input made only of markers gives an empty
  // string.
  void cleansHypotheses() {
    QFETCH(QString, hypothesis);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(cleanHypothesis(hypothesis.toStdString())), text);
  }

  void missingModelIsNamed_data() {
    QTest::addColumn<int>("part");
    QTest::newRow("acoustic model") << 0;
    QTest::newRow("dictionary") << 1;
    QTest::newRow("language model") << 2;
  }

  void missingModelIsNamed() {
    QFETCH(int, part);
    TranscribeOptions options;
    // Indexed by the row's number, so the order here must match the rows in
    // missingModelIsNamed_data. Only the chosen path is replaced; the other two keep their
    // defaults.
    std::string* paths[] = {&options.model.acousticModelDir, &options.model.dictionaryPath,
                            &options.model.languageModelPath};
    const std::string missing = QDir(dir_).filePath("no-such-model-part").toStdString();
    *paths[part] = missing;
    // The same mistake is tried at three levels: the bare check, building a recogniser, and the
    // full stage. The last one gets a readable recording, so the failure has to come from the
    // model.
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { checkRecognizerModel(options.model); },
             [&] { SpeechRecognizer recognizer(options.model); },
             [&] { (void)transcribeAudioFile(leftWav_.toStdString(), options); }}) {
      try {
        attempt();
        QFAIL("a missing model part was not reported");
      } catch (const DecodeError&) {
        QFAIL("a missing model is not a decoding problem");
      } catch (const std::runtime_error& e) {
        QVERIFY2(std::string(e.what()).find(missing) != std::string::npos, e.what());
      }
    }
  }

  void recognisesSilenceAsNothing() {
    SpeechRecognizer recognizer;
    const auto silence = silencePcm(1000);
    const Recognition result = recognizer.recognize(silence.data(), silence.size());
    QVERIFY(result.text.empty());
    // With nothing recognised, confidence is absent, not zero, so callers can tell "no result"
    // from "very unsure".
    QVERIFY(!result.confidence);
  }

  // --- the whole stage -----------------------------------------------------------------------

  void transcribesLeftOnly() {
    // Speech starts at 700 ms and the file runs 800 ms past its end, so there is silence on both
    // sides and a segment may not simply start at zero.
    const Placement left{leftWav_, 700};
    const QString path = makeStereoM4a(dir_, "left_only", left, std::nullopt, leftMs_ + 1500);
    const auto segments = transcribeAudioFile(path.toStdString());
    checkSpeaker(segments, kLeftSpeaker, left, leftMs_, kLeftWords);
    for (const auto& s : segments) QCOMPARE(s.speaker, std::string(kLeftSpeaker));
  }

  void transcribesBothChannelsInTimeOrder() {
    const Placement left{leftWav_, 300};
    // The right speaker starts 700 ms after the left one stops. With 300 ms of tolerance on each
    // side the two allowed windows still lie 100 ms apart, so a segment with its speaker swapped
    // cannot pass the time check.
    const Placement right{rightWav_, 300 + leftMs_ + 700};
    const QString path = makeStereoM4a(dir_, "both", left, right, right.startMs + rightMs_ + 800);
    const auto segments = transcribeAudioFile(path.toStdString());
    checkSpeaker(segments, kLeftSpeaker, left, leftMs_, kLeftWords);
    checkSpeaker(segments, kRightSpeaker, right, rightMs_, kRightWords);
    // The comparison is strict, so equal start times count as sorted; their order is settled in
    // tiesListTheUserFirst.
    QVERIFY(std::is_sorted(segments.begin(), segments.end(),
                           [](const auto& a, const auto& b) { return a.startMs < b.startMs; }));
    for (const auto& s : segments) QVERIFY(!s.text.empty());
  }

  void silentFileHasNoSegments() {
    const QString path = makeStereoM4a(dir_, "silent", std::nullopt, std::nullopt, 3000);
    QVERIFY(transcribeAudioFile(path.toStdString()).empty());
  }

  // The right-hand sentence is used on purpose: the label has to follow from the file having one
  // channel, not from which recording it holds.
  void monoIsTheUser() {
    const QString path = makeMonoM4a(dir_, "mono", rightWav_);
    const auto segments = transcribeAudioFile(path.toStdString());
    checkSpeaker(segments, kLeftSpeaker, Placement{rightWav_, 0}, rightMs_, kRightWords);
    for (const auto& s : segments) QCOMPARE(s.speaker, std::string(kLeftSpeaker));
  }

  void tiesListTheUserFirst() {
    // The same words on both channels at the same moment: every region starts at the same time
    // on both sides, and the user's line must come first each time.
    DecodedAudio audio = decodeAudioFile(leftWav_.toStdString());
    audio.channels.push_back(audio.channels.at(0));
    const auto segments = transcribeAudio(audio);
    // Without this an empty transcript would pass, as the loop would never run. The even count
    // checked next keeps the access to i + 1 in range.
    QVERIFY(segments.size() >= 2);
    QCOMPARE(segments.size() % 2, std::size_t{0});
    for (std::size_t i = 0; i < segments.size(); i += 2) {
      QCOMPARE(segments[i].speaker, std::string(kLeftSpeaker));
      QCOMPARE(segments[i + 1].speaker, std::string(kRightSpeaker));
      QCOMPARE(segments[i].startMs, segments[i + 1].startMs);
      QCOMPARE(segments[i].text, segments[i + 1].text);
    }
  }

  // Pieces recognised by several workers, in whatever order they finish, stitch into exactly
  // what one recogniser going through the pieces in time order gives: same pieces, same times,
  // same words. The left channel's long paragraph has no pause the detector splits at, so it is
  // cut into bounded pieces (a short limit keeps the fixture small).
  // Every hardware thread works on a long recording; a short one starts only the recognisers
  // its speech is worth, and a count given by hand is used as it is.
  void workerCount() {
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of one.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const TranscribeOptions automatic;
    QCOMPARE(transcriberWorkerCount(automatic, 2000, 3600 * 1000), cores);
    QCOMPARE(transcriberWorkerCount(automatic, 40, 5000), 1U);
    // 17 s of speech is worth three recognisers, fewer if the machine has fewer threads, while 5 s
    // is worth only one.
    QCOMPARE(transcriberWorkerCount(automatic, 40, 17000), std::min(cores, 3U));
    // The number of pieces is a ceiling too: an hour of speech in one piece still gets one worker.
    // It also limits a count set by hand, so asking for 6 with 4 pieces gives 4, although the
    // length of the speech no longer matters then.
    QCOMPARE(transcriberWorkerCount(automatic, 1, 3600 * 1000), 1U);
    TranscribeOptions byHand;
    byHand.workers = 6;
    QCOMPARE(transcriberWorkerCount(byHand, 40, 1000), 6U);
    QCOMPARE(transcriberWorkerCount(byHand, 4, 3600 * 1000), 4U);
  }

  void stitchedPiecesMatchOneRecogniser_data() {
    QTest::addColumn<unsigned>("workers");
    QTest::newRow("1 worker") << 1U;
    QTest::newRow("2 workers") << 2U;
    QTest::newRow("8 workers") << 8U;
  }

  // Each row must reproduce the same reference. With more workers a recogniser meets the pieces in
  // a different sequence, so equality also requires that a piece's result does not depend on what
  // was recognised before it.
  void stitchedPiecesMatchOneRecogniser() {
    QFETCH(unsigned, workers);
    TranscribeOptions options;
    // Set before the reference is built, because reference and tested run must cut the audio with
    // the same settings; otherwise their pieces would differ before recognition starts.
    options.voiceActivity.maxRegionMs = 3000;
    options.voiceActivity.splitSearchMs = 1000;
    if (stitchAudio_.channels.empty()) {
      std::int64_t paragraphMs = 0;
      const QString paragraph =
          speak(dir_, "stitch_paragraph",
                "seven thousand dollars was the total budget for the project and the weather today "
                "is sunny and warm",
                &paragraphMs);
      QVERIFY(!paragraph.isEmpty());
      const Placement left{paragraph, 400};
      const Placement right{rightWav_, 400 + paragraphMs + 600};
      const QString path =
          makeStereoM4a(dir_, "stitch", left, right, right.startMs + rightMs_ + 500);
      QVERIFY(!path.isEmpty());
      stitchAudio_ = decodeAudioFile(path.toStdString());
      QCOMPARE(stitchAudio_.channels.size(), std::size_t{2});

      // The reference: every piece of each channel in time order through one recogniser.
      SpeechRecognizer recognizer;
      std::size_t cuts = 0;
      for (std::size_t c = 0; c < 2; ++c) {
        const auto& pcm = stitchAudio_.channels[c];
        const auto regions =
            detectSpeechRegions(pcm, stitchAudio_.sampleRate, options.voiceActivity);
        for (std::size_t r = 0; r < regions.size(); ++r) {
          // Regions that touch come from a forced cut, while a real pause leaves a gap. At least
          // two such cuts are required below, or the test would not exercise stitching of split
          // speech.
          if (r > 0 && regions[r].startMs == regions[r - 1].endMs) ++cuts;
          // Milliseconds become sample positions at 16 per millisecond, so 3000 ms is sample
          // 48000. The end is limited to the buffer size so the recogniser never reads past it.
          const auto first = static_cast<std::size_t>(regions[r].startMs * 16);
          const auto last = std::min(pcm.size(), static_cast<std::size_t>(regions[r].endMs * 16));
          const Recognition heard = recognizer.recognize(pcm.data() + first, last - first);
          // Pieces without words are left out, just as transcribeAudio returns no segment for
          // them.
          if (heard.text.empty()) continue;
          stitchReference_.push_back({c == 0 ? kLeftSpeaker : kRightSpeaker, regions[r].startMs,
                                      regions[r].endMs, heard.text, heard.confidence});
        }
      }
      QVERIFY2(cuts >= 2, "the paragraph was not cut into pieces");
      // The left channel was added first, and a stable sort keeps that order for equal start
      // times, which matches the rule that the user comes first on a tie.
      std::stable_sort(stitchReference_.begin(), stitchReference_.end(),
                       [](const TranscriptSegment& a, const TranscriptSegment& b) {
                         return a.startMs < b.startMs;
                       });
      QVERIFY(stitchReference_.size() >= 4);
    }
    options.workers = workers;
    const auto segments = transcribeAudio(stitchAudio_, options);
    // Comparing the serialised lines checks order, times and words in one step and shows both
    // transcripts' text when they differ.
    QCOMPARE(QString::fromStdString(transcriptJsonl(segments)),
             QString::fromStdString(transcriptJsonl(stitchReference_)));
  }

  // Figures for the report, not a timed assertion: set KIVO_TRANSCRIBER_MEASURE=1 to run.
  void measureSpeed() {
    // Any non-empty value enables the run, even 0; unset or empty skips it.
    if (qEnvironmentVariableIsEmpty("KIVO_TRANSCRIBER_MEASURE")) QSKIP("measurement only");
    QString paragraph;
    for (int i = 0; i < 6; ++i) paragraph += QString(kLeftSentence) + " " + kRightSentence + " ";
    std::int64_t ms = 0;
    const QString wav = speak(dir_, "paragraph", paragraph, &ms);
    // The same recording sits on both channels from time zero, so the total speech is exactly
    // twice ms, which the figures below rely on.
    const QString path = makeStereoM4a(dir_, "paragraph", Placement{wav, 0}, Placement{wav, 0}, ms);
    const DecodedAudio audio = decodeAudioFile(path.toStdString());
    for (unsigned workers : {1U, 0U}) {
      TranscribeOptions options;
      options.workers = workers;
      // The clock starts after decoding, so only transcription is measured. For 40 s per channel
      // done in 10 s the line reports 4.00x per channel and 8.00x for both.
      const auto start = std::chrono::steady_clock::now();
      TranscribeStats stats;
      const auto segments = transcribeAudio(audio, options, &stats);
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      QVERIFY(!segments.empty());
      // Prints stats.workers, not the requested number, because the second pass asks for 0 and
      // leaves the choice to the transcriber.
      qInfo(
          "transcriber: %.1f s of stereo speech (%.1f s per channel), %u recogniser(s): "
          "%.2fx real time per channel, %.2fx counting both channels",
          2.0 * static_cast<double>(ms) / 1000.0, static_cast<double>(ms) / 1000.0, stats.workers,
          static_cast<double>(ms) / 1000.0 / wall, 2.0 * static_cast<double>(ms) / 1000.0 / wall);
    }
  }
};

// The Q_OBJECT class is defined in a .cpp file, so the generated .moc has to be included after it;
// without that include its meta-object code would be missing at link time.
KIVO_TEST_MAIN_CORE(DevserverTranscriberTest)
#include "devserver_transcriber_test.moc"
