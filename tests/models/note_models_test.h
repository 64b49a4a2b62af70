/*
 * Declares a Qt Test class whose private slots are found through moc and run as test cases; a slot
 * ending in _data builds the table of rows that the case with the same base name then runs
 * through.
 */
#pragma once

#include <QObject>

namespace kivo::test {

class NoteModelsTest final : public QObject {
  Q_OBJECT

private slots:
  void enumerations_data();
  void enumerations();
  void everyWireNameReadsBack();
  void strictReading_data();
  void strictReading();
  void noteRecordDefaults();
  void noteRecordAllKeys();
  void noteRecordStatusAndFlags_data();
  void noteRecordStatusAndFlags();
  void noteDetail();
  void noteList_data();
  void noteList();
  void workspaces();
  void aiSettingsDefaults();
  void aiSettingsValues_data();
  void aiSettingsValues();
  void aiSettingsOptionalValues();
  void createAndStageResponses();
  void createNoteRequest_data();
  void createNoteRequest();
  void stageRequests();
};

}  // namespace kivo::test
