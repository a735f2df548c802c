// Answers the modal dialogs of the Qt backend while they are open, through
// the backend's modal hook, and records what each one showed.
#pragma once
#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <deque>
#include <functional>
#include <vector>

#include "ui/qt/qtui.h"

struct ShownModal {
  QString className;
  QString title;
  QString text;  // message boxes only
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // message boxes: captions in their order
  bool onGuiThread = false;
};

class ModalScript {
 public:
  using Action = std::function<void(QDialog*)>;

  ModalScript() {
    qx::QtUi::SetModalHook([this](QDialog* d) { OnModal(d); });
  }
  ~ModalScript() { qx::QtUi::SetModalHook(nullptr); }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  // Queues the action for the next modal; without one a message box gets its
  // default button pressed and any other dialog is rejected.
  void Then(Action a) { actions_.push_back(std::move(a)); }

  // Presses the message box button with this caption.
  static Action Press(const QString& caption) {
    return [caption](QDialog* d) {
      auto* box = qobject_cast<QMessageBox*>(d);
      if (!box) return d->reject();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == caption) return b->click();
      d->reject();
    };
  }

  std::vector<ShownModal> shown;

 private:
  void OnModal(QDialog* d) {
    ShownModal s;
    s.className = QString::fromLatin1(d->metaObject()->className());
    s.title = d->windowTitle();
    s.onGuiThread = QThread::currentThread() == d->thread();
    if (auto* box = qobject_cast<QMessageBox*>(d)) {
      s.text = box->text();
      s.icon = box->icon();
      for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    }
    shown.push_back(s);
    if (!actions_.empty()) {
      Action a = std::move(actions_.front());
      actions_.pop_front();
      a(d);
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(d); box && box->defaultButton())
      box->defaultButton()->click();
    else
      d->reject();
  }

  std::deque<Action> actions_;
};
