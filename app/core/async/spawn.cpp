/*
 * Provides the parts of spawn that need no template: a printable name, built while the context
 * still exists, and the warning for an exception that ends detached work.
 */
#include "core/async/spawn.h"

#include "core/errors/error_text.h"

#include <QLoggingCategory>

namespace kivo {

Q_LOGGING_CATEGORY(lcAsync, "kivo.async")

namespace detail {

QString describeSpawnContext(const QObject* context) {
  if (context == nullptr) return QStringLiteral("(no context)");
  // A class without Q_OBJECT shows up under its nearest base that has it.
  QString name = QString::fromLatin1(context->metaObject()->className());
  if (!context->objectName().isEmpty()) name += QLatin1Char('#') + context->objectName();
  return name;
}

void logEscapedException(const QString& context, std::exception_ptr error) {
  qCWarning(lcAsync).noquote() << "Background work of" << context << "failed:" << errorText(error);
}

}  // namespace detail
}  // namespace kivo
