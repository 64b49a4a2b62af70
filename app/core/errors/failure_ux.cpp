#include "core/errors/failure_ux.h"

#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"

namespace kivo {

namespace {

ErrorUxDescriptor local(const char* title, const QString& message) {
  return {ErrorCode::unknown, QString::fromUtf8(title), message,
          QString::fromUtf8(failure_ux::kRetryAction)};
}

}  // namespace

ErrorUxDescriptor describeFailure(const std::exception_ptr& failure) {
  using namespace failure_ux;
  if (!failure) return ErrorUxMapper::mapErrorCode(ErrorCode::unknown);
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& error) {
    return ErrorUxMapper::mapErrorCode(error.code(), &error);
  } catch (const NetworkError&) {
    return local(kConnectionTitle, QString::fromUtf8(kConnectionMessage));
  } catch (const TimeoutError&) {
    return local(kTimeoutTitle, QString::fromUtf8(kTimeoutMessage));
  } catch (const FileSystemException&) {
    return local(kDiskTitle, QString::fromUtf8(kDiskMessage));
  } catch (const DatabaseException&) {
    return local(kStoreTitle, QString::fromUtf8(kStoreMessage));
  } catch (const PlatformException& error) {
    // The native side words its own messages for people (Indonesian); its code is for the log.
    const QString message = error.message().trimmed();
    return local(kAudioTitle,
                 message.isEmpty() ? ErrorUxMapper::defaultMessage(ErrorCode::unknown) : message);
  } catch (...) {
  }
  return ErrorUxMapper::mapErrorCode(ErrorCode::unknown);
}

bool isWorthRetrying(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& error) {
    return error.retryable() || error.status() >= 500 || error.status() == 429;
  } catch (const NetworkError&) {
    return true;
  } catch (const TimeoutError&) {
    return true;
  } catch (const FileSystemException&) {
    return true;
  } catch (const DatabaseException&) {
    return true;
  } catch (const PlatformException&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace kivo
