#pragma once

#include <QString>

#include <exception>

namespace kivo {

// The text form of any failure, as shown after a snackbar's fixed prefix.
[[nodiscard]] QString errorText(std::exception_ptr error);

}  // namespace kivo
