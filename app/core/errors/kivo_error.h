#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <exception>

namespace kivo {

// Base of every failure the client raises itself. Each failure has one text form,
// the text shown in snackbars and printed by the command-line tools.
class KivoError : public std::exception {
public:
  [[nodiscard]] const QString& toString() const noexcept { return m_text; }
  [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

protected:
  explicit KivoError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

private:
  QString m_text;
  QByteArray m_utf8;
};

// A call made in a state that does not allow it.
class StateError final : public KivoError {
public:
  explicit StateError(const QString& message) : KivoError(message), m_message(message) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
  QString m_message;
};

class ArgumentError final : public KivoError {
public:
  ArgumentError(const QString& name, const QString& message)
      : KivoError(QStringLiteral("Invalid argument (%1): %2").arg(name, message)),
        m_name(name),
        m_message(message) {}
  [[nodiscard]] const QString& name() const noexcept { return m_name; }
  [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
  QString m_name;
  QString m_message;
};

// Bytes or text that do not have the expected shape.
class FormatException final : public KivoError {
public:
  explicit FormatException(const QString& message) : KivoError(message), m_message(message) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
  QString m_message;
};

// A required key of a wire record is missing or has another type.
class WireTypeError final : public KivoError {
public:
  WireTypeError(const QString& key, const QString& type)
      : KivoError(QStringLiteral("Invalid response: %1 must be %2").arg(key, type)),
        m_key(key),
        m_type(type) {}
  [[nodiscard]] const QString& key() const noexcept { return m_key; }
  [[nodiscard]] const QString& type() const noexcept { return m_type; }

private:
  QString m_key;
  QString m_type;
};

class TimeoutError final : public KivoError {
public:
  TimeoutError() : KivoError(QStringLiteral("Request timed out after 30 s")) {}
};

// A transport failure; the text is the transport's own description.
class NetworkError final : public KivoError {
public:
  explicit NetworkError(const QString& description) : KivoError(description) {}
};

class UnsupportedError final : public KivoError {
public:
  explicit UnsupportedError(const QString& message) : KivoError(message) {}
};

// An error answer from the other side of a method channel.
class PlatformException final : public KivoError {
public:
  PlatformException(QString code, QString message, QVariant details = {})
      : KivoError(QStringLiteral("PlatformException(%1): %2").arg(code, message)),
        m_code(std::move(code)),
        m_message(std::move(message)),
        m_details(std::move(details)) {}
  [[nodiscard]] const QString& code() const noexcept { return m_code; }
  [[nodiscard]] const QString& message() const noexcept { return m_message; }
  [[nodiscard]] const QVariant& details() const noexcept { return m_details; }

private:
  QString m_code;
  QString m_message;
  QVariant m_details;
};

// No handler on the channel, or the handler does not implement the method.
class MissingPluginException final : public KivoError {
public:
  explicit MissingPluginException(const QString& message)
      : KivoError(QStringLiteral("MissingPluginException(%1)").arg(message)), m_message(message) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
  QString m_message;
};

// A failing file-system call (create, open, read, write, flush, rename, truncate, list), with
// the path it concerned and the system's reason: "Cannot write /x/chunk_0000.aac.part: No space
// left on device".
class FileSystemException final : public KivoError {
public:
  FileSystemException(const QString& action, QString path, const QString& reason)
      : KivoError(QStringLiteral("%1 %2: %3").arg(action, path, reason)), m_path(std::move(path)) {}
  [[nodiscard]] const QString& path() const noexcept { return m_path; }
  [[nodiscard]] const QString& message() const noexcept { return toString(); }

private:
  QString m_path;
};

// A failure of the local SQLite store (a broken file, a failing unique key, ...).
class DatabaseException final : public KivoError {
public:
  DatabaseException(int sqliteCode, const QString& message)
      : KivoError(QStringLiteral("DatabaseException(%1): %2").arg(sqliteCode).arg(message)),
        m_sqliteCode(sqliteCode),
        m_message(message) {}
  [[nodiscard]] int sqliteCode() const noexcept { return m_sqliteCode; }
  [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
  int m_sqliteCode;
  QString m_message;
};

}  // namespace kivo
