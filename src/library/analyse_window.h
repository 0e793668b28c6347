// The Record case's batch analysis: a small window with the track count, a progress bar and
// Cancel. Every track goes to the background analysis at once; the window only counts the
// answers as they come back, so the console stays responsive however long the list is.
// Threads: the window lives on the user-interface thread; the analysis workers reach it only
// through queued calls, which find it gone once it closed.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/track_analysis.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace vx {

class AnalysisService;

class AnalyseWindow : public QDialog {
  Q_OBJECT

 public:
  // Called for each track analysed (on the user-interface thread).
  using OnAnalysed = std::function<void(const std::string& path, const analysis::TrackAnalysis&)>;

  // `problems` are tracks that could not even be queued (missing media), one line each.
  AnalyseWindow(AnalysisService& service, std::vector<std::string> paths, QStringList problems,
                OnAnalysed onAnalysed, QWidget* parent = nullptr);
  ~AnalyseWindow() override;  // cancels what is still waiting or running

  bool Finished() const { return answered_ == paths_.size(); }
  size_t Analysed() const { return analysed_; }
  size_t Failed() const { return failed_; }

  QLabel* lblCount;
  QProgressBar* barProgress;
  QListWidget* lbProblems;  // tracks that could not be analysed, with the reason
  QPushButton* btnCancel;   // "Close" once every track has answered

 private:
  struct Link;
  void Progress(size_t index, int percent);
  void Answered(size_t index, const analysis::TrackAnalysis* result, const std::string& reason);
  void ShowCount();
  void CancelRemaining();

  AnalysisService& service_;
  const std::vector<std::string> paths_;
  OnAnalysed onAnalysed_;
  std::shared_ptr<Link> link_;
  std::vector<uint64_t> tickets_;
  std::vector<int> percent_;  // per track, 100 once answered
  size_t answered_ = 0;
  size_t analysed_ = 0;
  size_t failed_ = 0;
};

}  // namespace vx
