#include "core/errors/error_code.h"
#include "core/errors/error_ux_mapper.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "core/errors/kivo_error_banner.h"
#include "core/ui/theme.h"
#include "test_support.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>

using namespace kivo;

Q_DECLARE_METATYPE(kivo::ErrorCode)
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// Status 409, request id req_1 and the non-retryable flag are fixed filler here; the tests in this
// file vary and check just the code and the message.
KivoApiException serverError(ErrorCode code, const QString& message) {
  return KivoApiException(code, 409, message, QStringLiteral("req_1"), false);
}

// Searches the banner's children recursively by object name. A missing label comes back as text
// such as "<missing error_ux_title>", so the failing QCOMPARE names the absent widget instead of
// dereferencing null.
QString labelText(const QWidget& banner, const char* name) {
  const auto* label = banner.findChild<QLabel*>(QLatin1String(name));
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

}  // namespace

class ErrorUxTest : public QObject {
  Q_OBJECT
private slots:
  // The product's wording for every code; a changed letter here is a changed product string.
  void everyCodeHasItsDescription_data() {
    QTest::addColumn<ErrorCode>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    // The wire name becomes the row tag, so a failure reads like BYOK_DENIED. Values must be
    // streamed in column order and with the column's exact type, hence the explicit QString
    // conversions.
    auto row = [](ErrorCode code, const char* title, const char* action, const char* message) {
      QTest::newRow(qPrintable(error_code::wireName(code)))
          << code << QString::fromUtf8(title) << QString::fromUtf8(action)
          << QString::fromUtf8(message);
    };
    row(ErrorCode::byokDenied, "Izin BYOK Dinonaktifkan", "Gunakan Mode Pro",
        "Izin Bring-Your-Own-Key (BYOK) dinonaktifkan oleh Administrator. Beralih ke Mode Pro "
        "Server.");
    row(ErrorCode::proAccessDenied, "Akses Mode Pro Ditolak", "Beralih ke BYOK",
        "Akses Mode Pro Server tidak diizinkan oleh Administrator. Disarankan beralih ke Mode "
        "BYOK.");
    row(ErrorCode::officeFreeTierForbidden, "Workspace Kantor Memerlukan Paket Pro",
        "Tingkatkan Paket", "Workspace kantor tidak mengizinkan tingkatan gratis.");
    row(ErrorCode::selfElevationForbidden, "Eskalasi Peran Ditolak", "Batal",
        "Tidak diizinkan menaikkan peran diri sendiri.");
    row(ErrorCode::tenantMismatch, "Ketidakcocokan Workspace", "Ganti Workspace",
        "Operasi ditolak karena ketidakcocokan penyewa atau workspace.");
    row(ErrorCode::tokenRevoked, "Sesi Kedaluwarsa", "Masuk Ulang",
        "Sesi akun Anda telah dicabut atau kedaluwarsa. Silakan masuk kembali.");
    row(ErrorCode::qrSecretMismatch, "Verifikasi PKCE QR Gagal", "Buat Ulang QR",
        "Verifikasi PKCE S256 atau rahasia pairing QR tidak cocok.");
    row(ErrorCode::qrSessionExpired, "Sesi Pairing QR Kedaluwarsa", "Buat Ulang QR",
        "Masa aktif sesi QR pairing (120 detik) telah kedaluwarsa.");
    // Same wording as qrSessionExpired: users see one expiry message for both codes, so an edit to
    // one row normally belongs in the other too.
    row(ErrorCode::pairingExpired, "Sesi Pairing QR Kedaluwarsa", "Buat Ulang QR",
        "Masa aktif sesi QR pairing (120 detik) telah kedaluwarsa.");
    // Shares its three strings with qrSecretMismatch, in the same way as the two expiry codes
    // above.
    row(ErrorCode::pkceVerifyFailed, "Verifikasi PKCE QR Gagal", "Buat Ulang QR",
        "Verifikasi PKCE S256 atau rahasia pairing QR tidak cocok.");
    // A generic rate limit reads as the key-test limit: that is the only limit users meet.
    row(ErrorCode::rateLimited, "Batas Uji Kunci Tercapai", "Coba Lagi Nanti",
        "Batas uji coba kunci API maksimal 3 kali per 10 menit. Silakan coba beberapa saat lagi.");
    row(ErrorCode::quotaExceeded, "Kuota Harian Mode Pro Habis", "Beralih ke BYOK",
        "Kuota harian Mode Pro telah habis. Disarankan beralih ke Mode BYOK atau tunggu reset pada "
        "00:00 UTC.");
    row(ErrorCode::testKeyRateLimited, "Batas Uji Kunci Tercapai", "Coba Lagi Nanti",
        "Batas uji coba kunci API maksimal 3 kali per 10 menit. Silakan coba beberapa saat lagi.");
    row(ErrorCode::d1WriteLimit, "Antrean Tulis Server Penuh", "Tersimpan Lokal",
        "Antrean tulis server cloud penuh. Data Anda tetap tersimpan aman di antrean lokal SQLite "
        "dan akan dikirim ulang secara otomatis.");
    row(ErrorCode::r2StoragePressure, "Tekanan Penyimpanan Cloud", "Coba Lagi",
        "Sistem penyimpanan R2 sedang dalam tekanan beban tinggi. Unggahan ditunda sejenak.");
    row(ErrorCode::fileExpired, "Berkas Kedaluwarsa", "Minta Tautan Baru",
        "Tautan unduhan berkas audio telah kedaluwarsa.");
    row(ErrorCode::idempotencyConflict, "Konflik Permintaan Serentak", "Muat Ulang",
        "Permintaan yang sama sedang diproses dengan kunci idempotensi identik.");
    row(ErrorCode::duplicateSourceChecksum, "Audio Duplikat Terdeteksi", "Buka Catatan",
        "Berkas audio dengan checksum identik sudah tersedia.");
    row(ErrorCode::ssrfHostForbidden, "Host Dilarang (SSRF Protection)", "Periksa URL",
        "Akses ke alamat server internal/terlarang diblokir demi keamanan.");
    row(ErrorCode::ftsSyntaxInvalid, "Sintaks Pencarian Tidak Valid", "Perbaiki Pencarian",
        "Kueri pencarian teks tidak valid atau mengandung karakter khusus yang dilarang.");
    row(ErrorCode::errGwsNotConnected, "Google Workspace Belum Terhubung", "Hubungkan Google",
        "Hubungkan akun Google Workspace Anda di Pengaturan untuk mengakses Calendar dan Docs.");
    row(ErrorCode::errGwsUpstreamFailure, "Gangguan Koneksi Google Workspace", "Coba Lagi",
        "Gagal berkomunikasi dengan Google Calendar/Drive/Docs API. Silakan coba kembali.");
    row(ErrorCode::unauthorized, "Autentikasi Diperlukan", "Login",
        "Sesi Anda tidak valid. Silakan login kembali.");
    row(ErrorCode::badRequest, "Permintaan Tidak Valid", "Periksa Data",
        "Format permintaan tidak sesuai dengan kontrak server.");
    row(ErrorCode::aiUpstreamError, "Gangguan Layanan AI Upstream", "Coba Lagi",
        "Layanan AI hulu mengalami kendala pemrosesan. Silakan coba kembali.");
    // The table is written out by hand and not generated from error_code::values(), so a new code
    // is covered here once it gets its own row.
    row(ErrorCode::unknown, "Terjadi Kesalahan Sistem", "Coba Lagi",
        "Terjadi kesalahan yang tidak terduga pada sistem.");
  }
  void everyCodeHasItsDescription() {
    QFETCH(ErrorCode, code);
    QFETCH(QString, title);
    QFETCH(QString, action);
    QFETCH(QString, message);
    // No exception is passed, so the mapper has to fall back to its built-in message.
    const ErrorUxDescriptor ux = ErrorUxMapper::mapErrorCode(code);
    QCOMPARE(ux.code, code);
    QCOMPARE(ux.title, title);
    QCOMPARE(ux.actionLabel, action);
    QCOMPARE(ux.message, message);
    // defaultMessage is a second way to the same text; it must agree with the descriptor, because
    // serverMessageOrDefault takes its expected value from it.
    QCOMPARE(ErrorUxMapper::defaultMessage(code), message);
  }

  // Each banner carries its own key and shows exactly what the mapper says for its code.
  void bannerForEveryCode_data() { everyCodeHasItsDescription_data(); }
  void bannerForEveryCode() {
    QFETCH(ErrorCode, code);
    QFETCH(QString, title);
    QFETCH(QString, action);
    QFETCH(QString, message);
    // The banner is never shown here: the texts, object name and accessible names must be complete
    // once the constructor returns.
    const KivoErrorBanner banner(code);
    // For byokDenied this gives error_ux_banner_BYOK_DENIED. The name uses the wire name and not
    // the enum member's spelling.
    QCOMPARE(banner.objectName(), QStringLiteral("error_ux_banner_") + error_code::wireName(code));
    QCOMPARE(labelText(banner, "error_ux_title"), title);
    QCOMPARE(labelText(banner, "error_ux_code"), error_code::wireName(code));
    QCOMPARE(labelText(banner, "error_ux_message"), message);
    // QVERIFY returns from the test on failure, so the dereferences below are not reached with a
    // null button.
    QVERIFY(banner.actionButton());
    QCOMPARE(banner.actionButton()->text(), action);
    // Screen readers get the same words as the visible title and button, so a text change has to
    // reach both properties.
    QCOMPARE(banner.accessibleName(), title);
    QCOMPARE(banner.actionButton()->accessibleName(), action);
  }

  void serverMessageOrDefault_data() {
    QTest::addColumn<bool>("withException");
    QTest::addColumn<QString>("serverMessage");
    QTest::addColumn<QString>("shown");
    // Read from the mapper instead of typed again; the literal wording is already pinned by the
    // quotaExceeded row of the description table.
    const QString quotaDefault = ErrorUxMapper::defaultMessage(ErrorCode::quotaExceeded);
    QTest::newRow("no exception") << false << QString() << quotaDefault;
    QTest::newRow("empty message") << true << QString() << quotaDefault;
    // This exact sentence counts as "no message", so the more helpful default replaces it. The
    // rows below show the match is on the whole string: dropping the final period or adding a
    // request id makes it a real message.
    QTest::newRow("client placeholder for a message-less error")
        << true << "Terjadi kesalahan API." << quotaDefault;
    QTest::newRow("server's own message") << true << "Kuota harian workspace ws_kantor habis."
                                          << "Kuota harian workspace ws_kantor habis.";
    QTest::newRow("placeholder must match exactly") << true << "Terjadi kesalahan API"
                                                    << "Terjadi kesalahan API";
    QTest::newRow("placeholder inside a longer text") << true << "Terjadi kesalahan API. (req_9)"
                                                      << "Terjadi kesalahan API. (req_9)";
    // A single space is shown as it is: the fallback tests for an empty string and does no
    // trimming.
    QTest::newRow("blank is not empty") << true << " "
                                        << " ";
    QTest::newRow("transport fallback text is a message") << true << "HTTP 503 error from Worker."
                                                          << "HTTP 503 error from Worker.";
  }
  void serverMessageOrDefault() {
    QFETCH(bool, withException);
    QFETCH(QString, serverMessage);
    QFETCH(QString, shown);
    // Built for each row but handed over only when withException is set. It is a named local
    // because the mapper receives a pointer to it.
    const KivoApiException e = serverError(ErrorCode::quotaExceeded, serverMessage);
    const ErrorUxDescriptor ux =
        ErrorUxMapper::mapErrorCode(ErrorCode::quotaExceeded, withException ? &e : nullptr);
    QCOMPARE(ux.message, shown);
    // Title and action stay those of the code whichever message was chosen.
    QCOMPARE(ux.title, QStringLiteral("Kuota Harian Mode Pro Habis"));
    QCOMPARE(ux.actionLabel, QStringLiteral("Beralih ke BYOK"));

    // The banner takes the exception as an optional where the mapper takes a pointer; both routes
    // must pick the same message, and the accessible description must follow it.
    const KivoErrorBanner banner(ErrorCode::quotaExceeded,
                                 withException ? std::optional(e) : std::nullopt);
    QCOMPARE(labelText(banner, "error_ux_message"), shown);
    QCOMPARE(banner.accessibleDescription(), shown);
  }

  // The code argument decides title and action; the exception only lends its message.
  // Whatever failed, the user reads a title and a message of ours, never the raw text (an
  // exception class name, the transport's wording, a channel code), and a retry where one
  // may pass.
  void anyFailureReadsAsTheUserSeesIt_data() {
    QTest::addColumn<std::exception_ptr>("failure");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("retry");
    QTest::newRow("server error") << std::make_exception_ptr(
                                         kivo::KivoApiException(kivo::ErrorCode::quotaExceeded, 429,
                                                                QStringLiteral("Kuota habis."),
                                                                QStringLiteral("req_1"), false))
                                  << "Kuota Harian Mode Pro Habis"
                                  << "Kuota habis." << true;
    QTest::newRow("401") << std::make_exception_ptr(
                                kivo::KivoApiException(kivo::ErrorCode::unauthorized, 401,
                                                       QStringLiteral("Terjadi kesalahan API."),
                                                       QStringLiteral("req_2"), false))
                         << "Autentikasi Diperlukan"
                         << "Sesi Anda tidak valid. Silakan login kembali." << false;
    QTest::newRow("connection refused")
        << std::make_exception_ptr(kivo::NetworkError(QStringLiteral("Connection refused")))
        << kivo::failure_ux::kConnectionTitle << kivo::failure_ux::kConnectionMessage << true;
    QTest::newRow("time-out") << std::make_exception_ptr(kivo::TimeoutError())
                              << kivo::failure_ux::kTimeoutTitle
                              << kivo::failure_ux::kTimeoutMessage << true;
    QTest::newRow("disk full") << std::make_exception_ptr(kivo::FileSystemException(
                                      QStringLiteral("Cannot write"), QStringLiteral("/d/x.m4a"),
                                      QStringLiteral("No space left on device")))
                               << kivo::failure_ux::kDiskTitle << kivo::failure_ux::kDiskMessage
                               << true;
    QTest::newRow("native code") << std::make_exception_ptr(kivo::PlatformException(
                                        QStringLiteral("TARGET_PROCESS_NOT_FOUND"),
                                        QStringLiteral("Aplikasi target tidak ditemukan.")))
                                 << kivo::failure_ux::kAudioTitle
                                 << "Aplikasi target tidak ditemukan." << true;
    QTest::newRow("programming error")
        << std::make_exception_ptr(kivo::StateError(QStringLiteral("Recorder is not active.")))
        << "Terjadi Kesalahan Sistem"
        << "Terjadi kesalahan yang tidak terduga pada sistem." << false;
  }
  void anyFailureReadsAsTheUserSeesIt() {
    QFETCH(std::exception_ptr, failure);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, retry);
    const kivo::ErrorUxDescriptor ux = kivo::describeFailure(failure);
    QCOMPARE(ux.title, title);
    QCOMPARE(ux.message, message);
    QVERIFY(!ux.actionLabel.isEmpty());
    QCOMPARE(kivo::isWorthRetrying(failure), retry);
    for (const char* raw : {"Exception", "Error(", "Connection refused", "TARGET_PROCESS"}) {
      QVERIFY2(!ux.message.contains(QLatin1String(raw)), qPrintable(ux.message));
    }
  }

  // The code argument decides title and action; the exception only lends its message.
  void codeArgumentWinsOverExceptionCode() {
    // The two codes differ, so a mapper that read the exception's code would return the title
    // "Terjadi Kesalahan Sistem" and fail below.
    const KivoApiException e = serverError(ErrorCode::unknown, QStringLiteral("Sesi sudah lewat."));
    const ErrorUxDescriptor ux = ErrorUxMapper::mapErrorCode(ErrorCode::pairingExpired, &e);
    QCOMPARE(ux.code, ErrorCode::pairingExpired);
    QCOMPARE(ux.title, QStringLiteral("Sesi Pairing QR Kedaluwarsa"));
    QCOMPARE(ux.actionLabel, QStringLiteral("Buat Ulang QR"));
    QCOMPARE(ux.message, QStringLiteral("Sesi sudah lewat."));
  }

  void actionWithoutCallbackIsDisabled() {
    KivoErrorBanner banner(ErrorCode::unknown);
    QCOMPARE(banner.objectName(), QStringLiteral("error_ux_banner_UNKNOWN"));
    banner.show();
    // isVisible is true only once the parent window is shown, so the banner is put on screen
    // before the button is examined.
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    QPushButton* button = banner.findChild<QPushButton*>(QStringLiteral("error_ux_action"));
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Coba Lagi"));
    // Without a callback the button still shows its label but cannot be pressed.
    QVERIFY(!button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);  // must not crash or call anything
  }

  void actionWithCallbackRunsItOncePerClick() {
    // The callback captures this by reference, so it is declared before the banner and outlives
    // it.
    int calls = 0;
    KivoErrorBanner banner(
        ErrorCode::byokDenied,
        serverError(ErrorCode::byokDenied, QStringLiteral("BYOK dimatikan untuk ws_kantor.")),
        [&calls] { ++calls; });
    // The height is asked for at the chosen width so that the wrapped message gets the room it
    // needs before positions are measured.
    banner.resize(600, banner.heightForWidth(600));
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    QPushButton* button = banner.findChild<QPushButton*>(QStringLiteral("error_ux_action"));
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Gunakan Mode Pro"));
    QVERIFY(button->font().bold());
    QCOMPARE(labelText(banner, "error_ux_message"),
             QStringLiteral("BYOK dimatikan untuk ws_kantor."));
    // Building and showing the banner must not run the callback.
    QCOMPARE(calls, 0);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(calls, 1);
    // The second click shows that the button stays enabled and the callback is kept after its
    // first use.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(calls, 2);
    // The action sits at the right edge, below the message.
    const QWidget* message = banner.findChild<QLabel*>(QStringLiteral("error_ux_message"));
    QVERIFY(button->geometry().top() >= message->geometry().bottom());
    // QRect::right() is left + width - 1, so at a width of 600 the button's last pixel column must
    // be 580 or beyond. The next check wants its left edge past 300.
    QVERIFY(banner.width() - button->geometry().right() <= 20);
    QVERIFY(button->geometry().left() > banner.width() / 2);
  }

  // A long server message wraps inside a narrow card instead of widening it or being cut off.
  void longMessageWrapsInsideTheCard() {
    const QString longMessage = QStringLiteral(
        "Workspace ini telah mencapai batas penggunaan yang ditetapkan oleh "
        "Administrator untuk periode berjalan; hubungi Administrator workspace "
        "Anda untuk menaikkan batas atau tunggu hingga periode berikutnya dimulai.");
    KivoErrorBanner banner(ErrorCode::officeFreeTierForbidden,
                           serverError(ErrorCode::officeFreeTierForbidden, longMessage));
    QVERIFY(banner.hasHeightForWidth());
    // A larger minimum width would stop the resize to 320 below from taking effect.
    QVERIFY(banner.minimumSizeHint().width() < 320);
    // A narrower card needs more lines and so more height; equal heights would mean the message
    // does not wrap.
    QVERIFY(banner.heightForWidth(320) > banner.heightForWidth(1200));

    banner.resize(320, banner.heightForWidth(320));
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    const auto* message = banner.findChild<QLabel*>(QStringLiteral("error_ux_message"));
    QVERIFY(message);
    QVERIFY(message->wordWrap());
    // At 320 pixels the text must really occupy three lines or more, not merely have wrapping
    // switched on.
    QVERIFY(message->height() >= 3 * message->fontMetrics().lineSpacing());
    // Nothing spills past the card's edge, the long title included.
    for (const QWidget* child : banner.findChildren<QWidget*>()) {
      QVERIFY2(banner.rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
  }

  // The card paints its light red fill and red outline; the icon carries the error red.
  void cardUsesTheErrorColours() {
    KivoErrorBanner banner(ErrorCode::unknown);
    banner.resize(360, banner.heightForWidth(360));
    // grab() renders the widget into a pixmap without showing it, so no window has to be exposed
    // first.
    const QImage image = banner.grab().toImage();
    const ui::ColorScheme& c = ui::appScheme();
    // This sample must land on bare fill, left of the icon and text and inside the outline, since
    // the colour is compared exactly. Changed margins may require another point.
    const QColor fill = image.pixelColor(8, image.height() / 2);
    QCOMPARE(fill.rgb(), c.errorContainer.rgb());
    const QColor edge = image.pixelColor(image.width() / 2, 0);
    // The outline is tested loosely, as blending can shift its exact shade: red has to exceed
    // green by more than 60, so red 200 with green 130 passes and 200 with 150 does not.
    QVERIFY2(edge.red() > edge.green() + 60, qPrintable(edge.name()));
    const auto* icon = banner.findChild<QLabel*>(QStringLiteral("error_ux_icon"));
    QVERIFY(icon);
    const QImage glyph = icon->pixmap().toImage();
    // The sample point, centred and a fifth of the way down, must hit solid glyph ink. A different
    // icon shape can break this without any colour having changed.
    QCOMPARE(glyph.pixelColor(glyph.width() / 2, glyph.height() / 5).rgb(), c.error.rgb());
  }
};

// QWidget needs a QApplication, hence the GUI main. The moc include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
KIVO_TEST_MAIN_GUI(ErrorUxTest)
#include "error_ux_test.moc"
