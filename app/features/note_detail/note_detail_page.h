#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include "core/models/local_entities.h"

namespace kivo {

class ServiceRegistry;

// The whole note page as the home opens it: the detail screen with its four tabs, playback of
// the note's audio in step with the transcript, the spoken summary and the share sheet.
// `transcriptOriginalMs` (a search hit in the transcript) opens the Transcript tab at that
// moment once the transcript has arrived.
QWidget* createNoteDetailPage(ServiceRegistry& registry, const QString& workspaceId,
                              const QString& noteId, const QList<LocalNoteEntity>& notes,
                              std::optional<qint64> transcriptOriginalMs, QWidget* parent);

}  // namespace kivo
