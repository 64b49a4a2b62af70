/*
 * Turns text into 16-bit mono samples by running an external speech engine and reading the WAV it
 * writes to standard output. Helpers shorten the text and pick a voice by counting common words.
 * Synthesis writes the text to a temporary file, starts the engine with a pipe, collects output
 * under a time and size limit, reaps the process and only then parses the audio. Descriptors, the
 * file and the spawn settings are owned by small guard types, so the throwing exits of synthesis
 * release them.
 */
#include "dev_speech.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "dev_tokens.h"

extern char** environ;

namespace kivo::devserver {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Bytes are widened to unsigned before shifting, since a high byte shifted by 24 could overflow a
// signed int. Bytes 44 AC 00 00 in hex give 68 + 172 * 256 = 44100. The caller must ensure that
// four bytes exist at `at`.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Closes a descriptor once, on every path.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  // Setting -1 after closing makes a second reset harmless; otherwise the destructor could close a
  // number that has since been reused.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The engine's text file: created fresh and private, removed when done.
struct TextFile {
  std::filesystem::path path;
  TextFile(const std::filesystem::path& dir, const std::string& text) {
    path = dir / (newOpaqueToken() + ".txt");
    // O_EXCL makes creation fail if the name already exists, so an existing file is never
    // overwritten.
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) throw SpeechError("cannot create the text file for the speech engine");
    std::size_t written = 0;
    // write may accept only part of the text, so the loop continues from what was written and
    // retries when a signal interrupts it.
    while (written < text.size()) {
      const ssize_t n = ::write(out.fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw SpeechError("cannot write the text file for the speech engine");
      written += static_cast<std::size_t>(n);
    }
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Ties the init and destroy calls together, so a throw after a failed spawn still frees both
// objects.
struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string speakableText(const std::string& text, std::size_t maxBytes) {
  std::string_view view = text;
  if (view.size() > maxBytes) {
    // The index is valid because the text is longer than maxBytes here.
    std::size_t cut = maxBytes;
    // Never inside a UTF-8 character: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(view[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t space = view.substr(0, cut).find_last_of(" \t\r\n");
    // A word break is used only if it lies past half of the cut, so one long word does not cost
    // most of the text. For "hello wonderful", a limit of 9 gives "hello" (5 > 4), but a limit of
    // 10 gives "hello wond" (5 is not above 5).
    if (space != std::string_view::npos && space > cut / 2) cut = space;
    view = view.substr(0, cut);
  }
  return trimmed(view);
}

std::string speechVoiceFor(const std::string& text) {
  // Words frequent in one language and rare in the other; whichever the text uses more wins.
  static const std::set<std::string, std::less<>> kIndonesian = {
      "yang", "dan",    "di",      "ke",     "dari",      "untuk",  "dengan", "ini",
      "itu",  "akan",   "tidak",   "adalah", "pada",      "dalam",  "kami",   "kita",
      "saya", "ada",    "juga",    "atau",   "sudah",     "belum",  "bisa",   "harus",
      "oleh", "karena", "tentang", "rapat",  "ringkasan", "catatan"};
  static const std::set<std::string, std::less<>> kEnglish = {
      "the", "and", "of", "to", "is", "for", "with", "will", "we",   "that", "this", "are",
      "was", "be",  "on", "it", "in", "our", "you",  "they", "have", "has",  "not",  "from"};
  int indonesian = 0;
  int english = 0;
  std::string word;
  // Runs at each non-letter, so it often sees an empty word; that matches neither set and counts
  // nothing.
  const auto count = [&] {
    if (kIndonesian.count(word)) ++indonesian;
    if (kEnglish.count(word)) ++english;
    word.clear();
  };
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else {
      count();
    }
  }
  // Counts a last word that no separator follows.
  count();
  // A tie, including empty text or no known words, falls to English. "Ringkasan rapat hari ini"
  // scores three Indonesian words to none and gives "id".
  return indonesian > english ? "id" : "en";
}

// Walks the chunks after the 12-byte header, skips unknown ones and returns at the first data
// chunk. The format must come earlier, because the channel count is needed to split the data into
// frames.
SpokenPcm parseWav(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    throw SpeechError("the speech engine did not write a WAV file");
  }
  bool haveFormat = false;
  int channels = 0;
  SpokenPcm pcm;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > bytes.size()) throw SpeechError("the WAV format is cut short");
      const int format = le16(bytes, body);
      channels = le16(bytes, body + 2);
      pcm.sampleRate = static_cast<int>(le32(bytes, body + 4));
      const int bits = le16(bytes, body + 14);
      // A huge sample rate that turns negative in the cast to int is also caught by the lower
      // bound. The channel check keeps the later division away from zero.
      if (format != 1 || bits != 16 || channels < 1 || channels > 8 || pcm.sampleRate < 8000 ||
          pcm.sampleRate > 96000) {
        throw SpeechError("the speech engine wrote a WAV format other than 16-bit PCM");
      }
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) throw SpeechError("the WAV data comes before its format");
      // The declared size is capped at the bytes that arrived, because a program writing to a pipe
      // cannot go back to correct its header.
      const std::size_t available = std::min(size, bytes.size() - body);
      const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
      // A partial frame at the end is dropped: 10 bytes of stereo at 4 bytes per frame give 2
      // frames.
      const std::size_t frames = available / frameBytes;
      pcm.samples.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        // Channels are averaged into one. The sum is an int, as adding two loud 16-bit samples
        // could overflow 16 bits; 100 and 201 give 150.
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
          sum += static_cast<std::int16_t>(le16(bytes, body + i * frameBytes + 2 * c));
        }
        pcm.samples[i] = static_cast<std::int16_t>(sum / channels);
      }
      return pcm;
    }
    // Compared by subtraction, before `at` moves, so a false size cannot carry the position past
    // the end. The loop condition guarantees that body is within the data.
    if (size > bytes.size() - body) break;
    // Chunks are padded to an even length: a chunk of 5 bytes takes up 6.
    at = body + size + (size & 1);
  }
  throw SpeechError("the WAV file has no audio data");
}

SpokenPcm synthesizeSpeech(const std::string& text, const std::string& voice,
                           const SpeechOptions& options) {
  // Stays alive until the function returns, after the engine has been reaped, so the file exists
  // for as long as the engine may read it.
  const TextFile input(options.scratchDir, text);
  int out[2];
  // Both ends are close-on-exec; the copy made on descriptor 1 below loses that flag and is the
  // one the engine keeps.
  if (::pipe2(out, O_CLOEXEC) != 0) throw SpeechError("cannot open a pipe to the speech engine");
  Fd readEnd(out[0]);
  Fd writeEnd(out[1]);

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.fd, 1);
  posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing of the server (sockets, the database) leaks into the engine.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // The server blocks its stop signals in every thread; the engine must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  // Without this flag the signal mask set above is ignored.
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK);

  // The text goes by file, so it never appears on the command line. argv points into these
  // strings, so the vector must not change or go away before the spawn.
  std::vector<std::string> args = {options.engine, "-v", voice,      "-s", "160",
                                   "-b",           "1",  "--stdout", "-f", input.path.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, options.engine.c_str(), &spawn.actions, &spawn.attr,
                                     argv.data(), environ);
  // These errors mean that the program cannot be found or run, and get their own exception type so
  // callers can tell a missing engine from a failing one.
  if (spawned == ENOENT || spawned == EACCES || spawned == ENOTDIR) {
    throw SpeechEngineMissing("espeak-ng cannot be started: " +
                              std::string(std::strerror(spawned)));
  }
  if (spawned != 0) {
    throw SpeechError("the speech engine could not be started: " +
                      std::string(std::strerror(spawned)));
  }
  // The parent must drop its write end, or the read below would never see end of file after the
  // engine exits.
  writeEnd.reset();

  std::string wav;
  std::string failure;
  // One deadline covers the whole run, not each read, so an engine that trickles output still
  // times out. The steady clock is unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked before poll, because a negative timeout would make poll wait forever.
    if (left.count() <= 0) {
      failure = "the speech engine took too long";
      break;
    }
    pollfd waiting{readEnd.fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failure = "cannot read the speech engine's output";
      break;
    }
    // A poll timeout loops back to the deadline check, which reports the failure.
    if (ready == 0) continue;
    const ssize_t n = ::read(readEnd.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = "cannot read the speech engine's output";
      break;
    }
    if (n == 0) break;
    // Tested before appending, so the buffer never grows beyond maxWavBytes.
    if (wav.size() + static_cast<std::size_t>(n) > options.maxWavBytes) {
      failure = "the speech engine wrote more audio than allowed";
      break;
    }
    wav.append(buffer.data(), static_cast<std::size_t>(n));
  }
  // The kill comes before the wait: an engine stuck writing to a full pipe would otherwise never
  // exit, and waitpid would block. The wait also runs after a failure, so no zombie process is
  // left.
  if (!failure.empty()) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!failure.empty()) throw SpeechError(failure);
  // 127: the spawn helper found no program to run.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && wav.empty()) {
    throw SpeechEngineMissing("espeak-ng cannot be started");
  }
  // Death by a signal counts as failure too, even if some audio arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw SpeechError("the speech engine failed (voice " + voice + ")");
  }
  SpokenPcm pcm = parseWav(wav);
  // A WAV with a valid header but no complete frame parses without error, so it is refused here.
  if (pcm.samples.empty()) throw SpeechError("the speech engine produced no audio");
  return pcm;
}

}  // namespace kivo::devserver
