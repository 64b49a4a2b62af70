#include <httplib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "dev_google_pages.h"
#include "dev_http.h"
#include "dev_server.h"

namespace kivo::devserver {
namespace {

// The object store speaks its own dialect: XML error documents, never the API's JSON body,
// so a client that mistook one for the other would be caught.
void refuse(httplib::Response& res, int status, const std::string& code,
            const std::string& message) {
  // Code and message are joined in unescaped, so callers pass fixed text that is already valid
  // inside an XML element.
  res.status = status;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
                      "</Code><Message>" + message + "</Message></Error>\n",
                  "application/xml");
}

// Returns true when a refusal has been written and the handler must stop. A bad signature breaks
// out of the switch to the shared answer at the end, so a verdict without its own case would be
// refused too, not let through.
bool refuseBadGrant(httplib::Response& res, UrlSigner::Verdict verdict) {
  switch (verdict) {
    case UrlSigner::Verdict::ok:
      return false;
    case UrlSigner::Verdict::expired:
      refuse(res, 403, "AccessDenied", "Request has expired");
      return true;
    case UrlSigner::Verdict::badSignature:
      break;
  }
  refuse(res, 403, "SignatureDoesNotMatch",
         "The request signature we calculated does not match the signature you provided.");
  return true;
}

// Two lowercase digits per byte, high half first: 0xaf gives "af". The upload compares the result
// as plain text, so the note's checksum must be lowercase hex as well.
std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Removes the temporary upload unless it was moved into place.
struct TempFile {
  std::filesystem::path path;
  // An empty path means the file was committed. The error_code overload keeps the destructor from
  // throwing when the file is already gone.
  ~TempFile() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
};

}  // namespace

void DevServer::installObjectRoutes() {
  httplib::Server& http = *http_;

  http.Put(R"(/objects/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& readBody) {
    const std::string key = req.matches[1].str();
    // A refused upload's body is still read (and dropped), so the connection stays in step
    // for the client's next request.
    const auto drain = [&readBody] { readBody([](const char*, size_t) { return true; }); };
    SignedGrant grant;
    const auto verdict = signer_.verify("PUT", key, req.get_param_value("expires"),
                                        req.get_param_value("size"), req.get_param_value("type"),
                                        req.get_param_value("sig"), nowMs() / 1000, grant);
    if (verdict != UrlSigner::Verdict::ok) {
      drain();
      refuseBadGrant(res, verdict);
      return;
    }
    if (!ObjectStore::isValidKey(key)) {
      drain();
      refuse(res, 400, "InvalidObjectName", "The object key is not valid.");
      return;
    }
    // The content type is part of what was signed: an upload of another type is another
    // request than the one the server allowed.
    if (req.get_header_value("Content-Type") != grant.contentType) {
      drain();
      refuse(res, 403, "SignatureDoesNotMatch", "Content-Type does not match the signed type.");
      return;
    }
    const auto note = notes_.findByAudioKey(key);
    if (!note) {
      drain();
      refuse(res, 404, "NoSuchUpload", "No note waits for this object.");
      return;
    }

    TempFile temp{objects_.newTempPath()};
    std::ofstream out(temp.path, std::ios::binary | std::ios::trunc);
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    std::int64_t received = 0;
    bool tooLarge = false;
    readBody([&](const char* data, size_t length) {
      received += static_cast<std::int64_t>(length);
      if (received > grant.sizeBytes) {
        tooLarge = true;
        return false;
      }
      out.write(data, static_cast<std::streamsize>(length));
      EVP_DigestUpdate(digest.get(), data, length);
      return static_cast<bool>(out);
    });
    out.flush();
    if (tooLarge) {
      res.set_header("Connection", "close");
      refuse(res, 400, "EntityTooLarge", "The body is larger than the signed size.");
      return;
    }
    if (!out) {
      refuse(res, 500, "InternalError", "The object could not be written.");
      return;
    }
    out.close();
    if (received != grant.sizeBytes) {
      refuse(res, 400, "IncompleteBody", "The body is smaller than the signed size.");
      return;
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned sumLength = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &sumLength);
    if (hex(sum, sumLength) != note->sourceChecksum) {
      refuse(res, 400, "BadDigest", "The SHA-256 of the body does not match the note's checksum.");
      return;
    }
    objects_.commit(temp.path, key);
    temp.path.clear();
    notes_.markUploaded(note->id);
    res.status = 200;
    res.set_header("ETag", "\"" + note->sourceChecksum + "\"");
  });

  http.Get(R"(/objects/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string key = req.matches[1].str();
    SignedGrant grant;
    const auto verdict = signer_.verify("GET", key, req.get_param_value("expires"), {}, {},
                                        req.get_param_value("sig"), nowMs() / 1000, grant);
    if (refuseBadGrant(res, verdict)) return;
    const auto path = objects_.pathOf(key);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) {
      refuse(res, 404, "NoSuchKey", "The specified key does not exist.");
      return;
    }
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec) {
      refuse(res, 500, "InternalError", "The object could not be read.");
      return;
    }
    const auto endsWith = [&key](std::string_view ext) {
      return key.size() > ext.size() && key.compare(key.size() - ext.size(), ext.size(), ext) == 0;
    };
    const char* contentType = "audio/mp4";
    if (endsWith(".jsonl")) {
      contentType = "application/x-ndjson";
    } else if (endsWith(".html")) {
      // An exported note opens in a browser on this server's origin: nothing it holds may run.
      contentType = "text/html; charset=utf-8";
      res.set_header("Content-Security-Policy", kPageSecurityPolicy);
      res.set_header("X-Content-Type-Options", "nosniff");
    }
    auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
    // Streamed in pieces: audio objects can be as large as an upload may be.
    res.set_content_provider(static_cast<size_t>(size), contentType,
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buffer[64 * 1024];
                               file->seekg(static_cast<std::streamoff>(offset));
                               const size_t want = std::min(length, sizeof buffer);
                               file->read(buffer, static_cast<std::streamsize>(want));
                               const auto got = file->gcount();
                               if (got <= 0) return false;
                               sink.write(buffer, static_cast<size_t>(got));
                               return true;
                             });
  });
}

}  // namespace kivo::devserver
