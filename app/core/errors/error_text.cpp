/*
 * Rethrows a stored exception to learn its type, testing KivoError before its base std::exception;
 * a null pointer gives an empty string.
 */
#include "core/errors/error_text.h"

#include "core/errors/kivo_error.h"

namespace kivo {

QString errorText(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const KivoError& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace kivo
