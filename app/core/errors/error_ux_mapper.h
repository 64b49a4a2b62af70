#pragma once

#include "core/errors/error_code.h"

#include <QString>

namespace kivo {

class KivoApiException;

// What the user is told about one failure: a headline, an explanation and the label of the
// step we suggest next.
struct ErrorUxDescriptor {
  ErrorCode code = ErrorCode::unknown;
  QString title;
  QString message;
  QString actionLabel;
};

class ErrorUxMapper final {
public:
  ErrorUxMapper() = delete;

  // The description of `code`. The message is the exception's own when it has a real one;
  // without an exception, with an empty message or with the client's placeholder for a
  // server error that carried no message, the code's default message is used instead.
  [[nodiscard]] static ErrorUxDescriptor mapErrorCode(ErrorCode code,
                                                      const KivoApiException* exception = nullptr);

  // The code's default message, used when the server gave nothing better.
  [[nodiscard]] static QString defaultMessage(ErrorCode code);
};

}  // namespace kivo
