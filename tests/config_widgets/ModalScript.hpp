#pragma once
// Drives modal dialogs from a test: each step runs on the next dialog that
// is shown modally, inside its own event loop, as a user would act on it.
#include <deque>
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

class TModalScript {
 public:
  using TStep = std::function<void(QDialog&)>;

  void Then(TStep lStep) {
    fSteps.push_back(std::move(lStep));
    if (fSteps.size() == 1) Schedule();
  }
  bool Done() const { return fSteps.empty(); }

 private:
  void Schedule() {
    QTimer::singleShot(0, [this] { Tick(); });
  }
  void Tick() {
    if (fSteps.empty()) return;
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) {
      Schedule();
      return;
    }
    TStep lStep = std::move(fSteps.front());
    fSteps.pop_front();
    if (!fSteps.empty()) Schedule();
    lStep(*d);
  }

  std::deque<TStep> fSteps;
};

// A key pressed on the widget that has the focus in lDialog.
inline void PressKey(QDialog& lDialog, Qt::Key lKey) {
  QWidget* w = lDialog.focusWidget() ? lDialog.focusWidget() : &lDialog;
  QTest::keyClick(w, lKey);
}

// The widget named lName that belongs to lDialog itself, not to a dialog
// inside it (the rule dialog is a child of the port dialog).
template <typename T = QWidget>
T* OwnChild(QDialog& lDialog, const char* lName) {
  for (T* w : lDialog.findChildren<T*>(lName))
    if (w->window() == &lDialog) return w;
  return nullptr;
}
