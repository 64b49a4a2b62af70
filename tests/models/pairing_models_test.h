/*
 * Declares a Qt Test class whose private slots run as tests in declaration order; where a slot has
 * a partner ending in _data, that partner runs first and fills the rows it repeats over.
 */
#pragma once

#include <QObject>

namespace kivo::test {

class PairingModelsTest final : public QObject {
  Q_OBJECT

private slots:
  void statusWireNames_data();
  void statusWireNames();
  void statusReadsBack();
  void strictReading_data();
  void strictReading();
  void authSessionWorkspace_data();
  void authSessionWorkspace();
  void sessionResponse();
  void buildQrUri_data();
  void buildQrUri();
  void pollSession_data();
  void pollSession();
  void pollAnswerErrors_data();
  void pollAnswerErrors();
  void pollAnswerMistypedError();
  void mapPollError_data();
  void mapPollError();
  void sessionInfoDefaults();
  void requestBodies();
};

}  // namespace kivo::test
