/*
 * Runs a batch analysis in a window. The constructor hands every path to AnalysisService at once,
 * with progress, done and failed callbacks, and keeps the returned tickets. Workers report through
 * PostToUiThread; each queued call checks the shared Link, which CancelRemaining nulls, so later
 * reports are dropped. Progress and Answered keep a per-track percentage in percent_ and show its
 * sum on a bar ranged at 100 per track. Once every track has answered, ShowCount turns the label
 * into a summary and Cancel into Close.
 */
#include "library/analyse_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "librarydb/analysis_service.h"
#include "platform/ui_thread.h"

namespace vx {

// One per window: a worker's message finds `window` null once the window is gone.
struct AnalyseWindow::Link {
  // Cleared by CancelRemaining. Every queued call holds the shared_ptr, so the Link outlives the
  // window.
  AnalyseWindow* window;
};

AnalyseWindow::AnalyseWindow(AnalysisService& service, std::vector<std::string> paths,
                             QStringList problems, OnAnalysed onAnalysed, QWidget* parent)
    : QDialog(parent),
      service_(service),
      paths_(std::move(paths)),
      onAnalysed_(std::move(onAnalysed)),
      link_(std::make_shared<Link>(Link{this})),
      percent_(paths_.size(), 0) {
  setObjectName(QStringLiteral("frmAnalyse"));
  setWindowTitle(QStringLiteral("Analyse"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  lblCount = new QLabel(this);
  barProgress = new QProgressBar(this);
  // 100 units per track, so the bar shows the sum of percent_. The range is at least 1, so an
  // empty list still gets a valid range.
  barProgress->setRange(0, std::max<int>(1, static_cast<int>(paths_.size()) * 100));
  barProgress->setTextVisible(false);
  lbProblems = new QListWidget(this);
  lbProblems->addItems(problems);
  lbProblems->setVisible(!problems.isEmpty());
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  layout->addWidget(lblCount);
  layout->addWidget(barProgress);
  layout->addWidget(lbProblems, 1);
  layout->addLayout(buttons);
  resize(420, problems.isEmpty() ? 110 : 240);
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    CancelRemaining();
    close();
  });

  for (size_t i = 0; i < paths_.size(); ++i) {
    AnalysisService::Callbacks cb;
    auto link = link_;
    // Runs on the worker. Percentages are capped at 99 so that only an answer reaches 100, and a
    // repeat of the last percentage posts nothing.
    cb.progress = [link, i, last = -1](double fraction) mutable {
      const int percent = std::clamp(static_cast<int>(fraction * 100.0), 0, 99);
      if (percent == last) return;
      last = percent;
      PostToUiThread([link, i, percent] {
        if (link->window) link->window->Progress(i, percent);
      });
    };
    cb.done = [link, i](const analysis::TrackAnalysis& result) {
      // result is captured by value, so the copy lives until the user-interface thread runs the
      // call.
      PostToUiThread([link, i, result] {
        if (link->window) link->window->Answered(i, &result, {});
      });
    };
    cb.failed = [link, i](const std::string& reason) {
      PostToUiThread([link, i, reason] {
        if (link->window) link->window->Answered(i, nullptr, reason);
      });
    };
    // Tickets are pushed in path order, so tickets_[i], paths_[i] and percent_[i] describe the
    // same track.
    tickets_.push_back(service_.Request(paths_[i], std::move(cb)));
  }
  ShowCount();
}

AnalyseWindow::~AnalyseWindow() {
  CancelRemaining();
}

// Nulling the link first drops any report still queued. Only tracks without an answer (below 100)
// are cancelled.
void AnalyseWindow::CancelRemaining() {
  link_->window = nullptr;
  for (size_t i = 0; i < tickets_.size(); ++i)
    if (percent_[i] < 100) service_.Cancel(tickets_[i]);
}

void AnalyseWindow::Progress(size_t index, int percent) {
  if (percent_[index] >= 100) return;  // a late progress report after the answer
  percent_[index] = percent;
  barProgress->setValue(std::accumulate(percent_.begin(), percent_.end(), 0));
}

void AnalyseWindow::Answered(size_t index, const analysis::TrackAnalysis* result,
                             const std::string& reason) {
  // A second answer for the same track is ignored, so answered_ never counts a track twice and
  // Finished stays exact.
  if (percent_[index] >= 100) return;
  percent_[index] = 100;
  ++answered_;
  if (result) {
    ++analysed_;
    if (onAnalysed_) onAnalysed_(paths_[index], *result);
  } else {
    ++failed_;
    lbProblems->addItem(QString::fromStdString(paths_[index] + ": " + reason));
    lbProblems->setVisible(true);
  }
  barProgress->setValue(std::accumulate(percent_.begin(), percent_.end(), 0));
  ShowCount();
}

void AnalyseWindow::ShowCount() {
  const auto n = static_cast<qulonglong>(paths_.size());
  if (!Finished()) {
    lblCount->setText(QStringLiteral("Analysing: %1 of %2 tracks done").arg(answered_).arg(n));
    return;
  }
  QString text = QStringLiteral("%1 of %2 tracks analysed").arg(analysed_).arg(n);
  // Example: 10 tracks with 2 failures read "8 of 10 tracks analysed, 2 could not be".
  if (failed_ > 0) text += QStringLiteral(", %1 could not be").arg(failed_);
  lblCount->setText(text);
  btnCancel->setText(QStringLiteral("Close"));
}

}  // namespace vx
