#pragma once

#include "core/errors/error_ux_mapper.h"

#include <exception>

namespace kivo {

// What the user is shown of any failure, never its raw text: a server error goes through
// ErrorUxMapper; a failure that never reached the server (no connection, no answer in time,
// the disk, the local store, the sound system) gets a description of its own, with the code
// `unknown`. The raw text belongs in the log (errorText).
[[nodiscard]] ErrorUxDescriptor describeFailure(const std::exception_ptr& failure);

// Whether trying the same step again may pass: transport failures, time-outs, server errors
// the server calls retryable, and the codes whose suggested action is to try again.
[[nodiscard]] bool isWorthRetrying(const std::exception_ptr& failure);

namespace failure_ux {

inline constexpr const char* kConnectionTitle = "Tidak Dapat Terhubung ke Server";
inline constexpr const char* kConnectionMessage =
    "Tidak dapat terhubung ke server. Periksa koneksi internet Anda lalu coba lagi.";
inline constexpr const char* kTimeoutTitle = "Server Tidak Menjawab";
inline constexpr const char* kTimeoutMessage =
    "Server tidak menjawab tepat waktu. Periksa koneksi internet Anda lalu coba lagi.";
inline constexpr const char* kDiskTitle = "Berkas Tidak Dapat Diakses";
inline constexpr const char* kDiskMessage =
    "Kivo AI tidak dapat membaca atau menulis berkasnya. Periksa ruang disk yang tersisa lalu "
    "coba lagi.";
inline constexpr const char* kStoreTitle = "Penyimpanan Lokal Gagal";
inline constexpr const char* kStoreMessage =
    "Database lokal Kivo AI tidak dapat dibaca atau ditulis. Periksa ruang disk yang tersisa "
    "lalu coba lagi.";
inline constexpr const char* kAudioTitle = "Perekaman Audio Gagal";
inline constexpr const char* kRetryAction = "Coba Lagi";

}  // namespace failure_ux

}  // namespace kivo
