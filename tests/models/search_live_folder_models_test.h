/*
 * Declares a Qt Test class in which each _data slot fills the rows its namesake test repeats over.
 */
#pragma once

#include <QObject>

namespace kivo::test {

class SearchLiveFolderModelsTest final : public QObject {
  Q_OBJECT

private slots:
  void strictReading_data();
  void strictReading();
  void searchHits();
  void liveToken();
  void folderValues_data();
  void folderValues();
  void folderListAndCreate();
};

}  // namespace kivo::test
