// kivo-cli's program: answers `--version` and `sha256 FILE` itself, with nothing but
// libcrypto, and hands every other command to the commands module (Qt, the store, the
// audio pipeline), loaded from beside the program or from the private library folder.
// A tool that is asked for a checksum in a loop starts as fast as openssl does.
#include "kivo_version.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kCommandsLibrary = "libkivo_cli_commands.so";
constexpr const char* kCommandsEntry = "kivo_cli_main";
using CommandsMain = int (*)(int, char**);

// Streamed in 1 MiB blocks through one buffer, as the app hashes its recordings.
constexpr std::size_t kBlockBytes = 1 << 20;

bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size()) return false;
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
    }
    // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
    if (extra == 2) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0)) return false;
    } else if (extra == 3) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90)) return false;
    }
    i += extra + 1;
  }
  return true;
}

// The digest of a regular file, or nothing when anything is off (not a regular file, a read
// that fails): the commands module then answers with its own error message.
std::optional<std::string> sha256OfRegularFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> block(ok ? kBlockBytes : 0);
  while (ok) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) == 1;
  }
  ::close(fd);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

std::string programDir() {
  std::string path(4096, '\0');
  const ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (got <= 0) return ".";
  path.resize(static_cast<std::size_t>(got));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int runCommandsModule(int argc, char** argv) {
  // By path, never by name: beside the program in the build folder, in the private library
  // folder when installed. Only a regular file is taken.
  const std::string dir = programDir();
  std::string why;
  for (const std::string& candidate :
       {dir + "/" + kCommandsLibrary, dir + "/" KIVO_CLI_PRIVATE_LIBDIR "/" + kCommandsLibrary}) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* error = ::dlerror();
      why = error ? error : "unknown error";
      continue;
    }
    auto entry = reinterpret_cast<CommandsMain>(::dlsym(library, kCommandsEntry));
    if (!entry) {
      why = std::string("no entry point ") + kCommandsEntry;
      continue;
    }
    // The module stays loaded until the process ends: its code runs the exit handlers.
    return entry(argc, argv);
  }
  if (why.empty()) why = "not found beside " + dir;
  std::fprintf(stderr, "kivo-cli: cannot load its commands (%s): %s\n", kCommandsLibrary,
               why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
    std::printf("kivo-cli %s\n", kivo::build_version::kVersionText);
    return 0;
  }
  // `sha256 FILE` on a readable regular file; anything else (options, a missing file, a
  // FIFO) is the module's to answer, with its own messages.
  if (argc == 3 && std::strcmp(argv[1], "sha256") == 0 && argv[2][0] != '-' && argv[2][0] != '\0' &&
      isUtf8(argv[2])) {
    if (const std::optional<std::string> hex = sha256OfRegularFile(argv[2])) {
      nlohmann::ordered_json out;
      out["path"] = std::string(argv[2]);
      out["sha256"] = *hex;
      const std::string json = out.dump();
      std::fwrite(json.data(), 1, json.size(), stdout);
      std::fputc('\n', stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return runCommandsModule(argc, argv);
}
