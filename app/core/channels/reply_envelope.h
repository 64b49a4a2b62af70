#pragma once

#include <QString>
#include <QVariant>

namespace kivo {

// The decoded answer to a method call or one event of an event channel.
struct ReplyEnvelope {
  enum class Kind {
    Success,
    Error,
    // The other side has no handler for the call; on the wire this is an empty reply.
    NotImplemented,
  };

  Kind kind = Kind::NotImplemented;
  QVariant result;   // Success only
  QString code;      // Error only
  QString message;   // Error only; a null QString when the other side sent none
  QVariant details;  // Error only
};

}  // namespace kivo
