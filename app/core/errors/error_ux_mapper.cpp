/*
 * Turns an error code, and optionally the exception that carried it, into the Indonesian texts
 * shown to the user. A constant table holds title, action label and default message for each code,
 * and its order is checked at compile time so that a code's number finds its row. Both public
 * methods go through the same row lookup, which falls back to the row of `unknown`. Only the
 * message can come from the exception; title and action label are taken from the table.
 */
#include "core/errors/error_ux_mapper.h"

#include "core/errors/kivo_api_exception.h"

#include <array>
#include <cstddef>

namespace kivo {

namespace {

// Plain pointers to string literals keep the table a compile-time constant; the QStrings are made
// only when a row is looked up. The texts are decoded as UTF-8, so a row may hold characters
// outside ASCII.
struct ErrorUxRow {
  ErrorCode code;
  const char* title;
  const char* actionLabel;
  const char* defaultMessage;
};

// One row per code, in declaration order, so a code indexes its own row. Codes that share
// a situation (the two PKCE/QR checks, the two pairing expiries, both rate limits) repeat
// the same texts on purpose: the user sees one explanation for one situation.
constexpr std::array<ErrorUxRow, error_code::kCount> kRows{{
    {ErrorCode::byokDenied, "Izin BYOK Dinonaktifkan", "Gunakan Mode Pro",
     "Izin Bring-Your-Own-Key (BYOK) dinonaktifkan oleh Administrator. Beralih ke Mode Pro "
     "Server."},
    {ErrorCode::proAccessDenied, "Akses Mode Pro Ditolak", "Beralih ke BYOK",
     "Akses Mode Pro Server tidak diizinkan oleh Administrator. Disarankan beralih ke Mode "
     "BYOK."},
    {ErrorCode::officeFreeTierForbidden, "Workspace Kantor Memerlukan Paket Pro",
     "Tingkatkan Paket", "Workspace kantor tidak mengizinkan tingkatan gratis."},
    {ErrorCode::selfElevationForbidden, "Eskalasi Peran Ditolak", "Batal",
     "Tidak diizinkan menaikkan peran diri sendiri."},
    {ErrorCode::tenantMismatch, "Ketidakcocokan Workspace", "Ganti Workspace",
     "Operasi ditolak karena ketidakcocokan penyewa atau workspace."},
    {ErrorCode::tokenRevoked, "Sesi Kedaluwarsa", "Masuk Ulang",
     "Sesi akun Anda telah dicabut atau kedaluwarsa. Silakan masuk kembali."},
    {ErrorCode::qrSecretMismatch, "Verifikasi PKCE QR Gagal", "Buat Ulang QR",
     "Verifikasi PKCE S256 atau rahasia pairing QR tidak cocok."},
    {ErrorCode::qrSessionExpired, "Sesi Pairing QR Kedaluwarsa", "Buat Ulang QR",
     "Masa aktif sesi QR pairing (120 detik) telah kedaluwarsa."},
    {ErrorCode::pairingExpired, "Sesi Pairing QR Kedaluwarsa", "Buat Ulang QR",
     "Masa aktif sesi QR pairing (120 detik) telah kedaluwarsa."},
    {ErrorCode::pkceVerifyFailed, "Verifikasi PKCE QR Gagal", "Buat Ulang QR",
     "Verifikasi PKCE S256 atau rahasia pairing QR tidak cocok."},
    {ErrorCode::rateLimited, "Batas Uji Kunci Tercapai", "Coba Lagi Nanti",
     "Batas uji coba kunci API maksimal 3 kali per 10 menit. Silakan coba beberapa saat lagi."},
    {ErrorCode::quotaExceeded, "Kuota Harian Mode Pro Habis", "Beralih ke BYOK",
     "Kuota harian Mode Pro telah habis. Disarankan beralih ke Mode BYOK atau tunggu reset pada "
     "00:00 UTC."},
    {ErrorCode::testKeyRateLimited, "Batas Uji Kunci Tercapai", "Coba Lagi Nanti",
     "Batas uji coba kunci API maksimal 3 kali per 10 menit. Silakan coba beberapa saat lagi."},
    // Uploads that meet a full server queue are not lost: the sync engine keeps them in the
    // local SQLite queue and retries, and the user should know that nothing needs redoing.
    {ErrorCode::d1WriteLimit, "Antrean Tulis Server Penuh", "Tersimpan Lokal",
     "Antrean tulis server cloud penuh. Data Anda tetap tersimpan aman di antrean lokal SQLite "
     "dan akan dikirim ulang secara otomatis."},
    {ErrorCode::r2StoragePressure, "Tekanan Penyimpanan Cloud", "Coba Lagi",
     "Sistem penyimpanan R2 sedang dalam tekanan beban tinggi. Unggahan ditunda sejenak."},
    {ErrorCode::fileExpired, "Berkas Kedaluwarsa", "Minta Tautan Baru",
     "Tautan unduhan berkas audio telah kedaluwarsa."},
    {ErrorCode::idempotencyConflict, "Konflik Permintaan Serentak", "Muat Ulang",
     "Permintaan yang sama sedang diproses dengan kunci idempotensi identik."},
    {ErrorCode::duplicateSourceChecksum, "Audio Duplikat Terdeteksi", "Buka Catatan",
     "Berkas audio dengan checksum identik sudah tersedia."},
    {ErrorCode::ssrfHostForbidden, "Host Dilarang (SSRF Protection)", "Periksa URL",
     "Akses ke alamat server internal/terlarang diblokir demi keamanan."},
    {ErrorCode::ftsSyntaxInvalid, "Sintaks Pencarian Tidak Valid", "Perbaiki Pencarian",
     "Kueri pencarian teks tidak valid atau mengandung karakter khusus yang dilarang."},
    {ErrorCode::errGwsNotConnected, "Google Workspace Belum Terhubung", "Hubungkan Google",
     "Hubungkan akun Google Workspace Anda di Pengaturan untuk mengakses Calendar dan Docs."},
    {ErrorCode::errGwsUpstreamFailure, "Gangguan Koneksi Google Workspace", "Coba Lagi",
     "Gagal berkomunikasi dengan Google Calendar/Drive/Docs API. Silakan coba kembali."},
    {ErrorCode::unauthorized, "Autentikasi Diperlukan", "Login",
     "Sesi Anda tidak valid. Silakan login kembali."},
    {ErrorCode::badRequest, "Permintaan Tidak Valid", "Periksa Data",
     "Format permintaan tidak sesuai dengan kontrak server."},
    {ErrorCode::aiUpstreamError, "Gangguan Layanan AI Upstream", "Coba Lagi",
     "Layanan AI hulu mengalami kendala pemrosesan. Silakan coba kembali."},
    {ErrorCode::unknown, "Terjadi Kesalahan Sistem", "Coba Lagi",
     "Terjadi kesalahan yang tidak terduga pada sistem."},
}};

// Compares each row's code with its position. With the rows of rateLimited (10) and quotaExceeded
// (11) swapped, position 10 would hold 11 and the build would stop, instead of users reading the
// quota text for a rate limit. A row left out at the end is caught too, since its zero-filled slot
// carries code 0.
constexpr bool rowsFollowDeclarationOrder() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].code) != i) return false;
  }
  return true;
}
// The fallback in rowFor rests on this as well: it indexes with `unknown` and needs that row to
// sit at exactly that position.
static_assert(rowsFollowDeclarationOrder(), "error UX rows must be indexed by their code");

// The API client puts this text in an exception when the server's error body had no
// message; it says nothing the default message would not say better.
constexpr const char* kServerMessagePlaceholder = "Terjadi kesalahan API.";

// Accepts a number outside the enum, which a cast from an integer can produce. The conversion to
// an unsigned type turns a negative value into a very large one, so the single upper bound covers
// both ends: -1 and 26 each get the row of `unknown`, row 25.
const ErrorUxRow& rowFor(ErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  return index < kRows.size() ? kRows[index] : kRows[static_cast<std::size_t>(ErrorCode::unknown)];
}

}  // namespace

// Gives the table's text without looking at any exception, so a caller that has one and wants its
// message must use mapErrorCode.
QString ErrorUxMapper::defaultMessage(ErrorCode code) {
  return QString::fromUtf8(rowFor(code).defaultMessage);
}

// The row is chosen by `code` alone; the exception's own code is not consulted, so a caller
// passing both has to keep them consistent. The exception is read only during the call and its
// message is copied into the result, so the pointer need not outlive it.
ErrorUxDescriptor ErrorUxMapper::mapErrorCode(ErrorCode code, const KivoApiException* exception) {
  const ErrorUxRow& row = rowFor(code);
  // The null test must come first, as the other two dereference the pointer. The placeholder is
  // matched as a whole and exactly, so it has to stay identical to the fallback message in
  // KivoApiException::fromJson; if one of them changed alone, users would see the placeholder
  // instead of the code's default message. For quotaExceeded with the placeholder, the result is
  // the daily quota text; with any other non-empty message, that message is shown under the same
  // title.
  const bool serverMessageUsable = exception != nullptr && !exception->message().isEmpty() &&
                                   exception->message() != QLatin1String(kServerMessagePlaceholder);
  // `code` is returned as it was passed, even when rowFor fell back, so a number outside the enum
  // keeps its value while the texts are those of `unknown`.
  return ErrorUxDescriptor{
      code,
      QString::fromUtf8(row.title),
      serverMessageUsable ? exception->message() : QString::fromUtf8(row.defaultMessage),
      QString::fromUtf8(row.actionLabel),
  };
}

}  // namespace kivo
