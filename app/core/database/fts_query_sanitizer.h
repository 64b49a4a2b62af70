#pragma once

#include <QString>

namespace kivo {

// Turns whatever the user typed into an FTS5 match expression that cannot be a syntax
// error: every letter/digit word becomes a quoted one-word phrase and the phrases are
// ANDed. Operators ("AND", "OR", "NOT", "NEAR", "NEAR/n") and all punctuation are dropped.
// Throws KivoApiException (ftsSyntaxInvalid, 400, "local_fts") when no word is left.
[[nodiscard]] QString sanitizeFtsQuery(const QString& text);

}  // namespace kivo
