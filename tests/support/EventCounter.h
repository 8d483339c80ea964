#pragma once
// For the Qt tests and the window benchmark: counts the events of one kind that reach the objects
// it is installed on (paints of a gauge, the queued slot calls a window handles).
#include <QEvent>
#include <QObject>

namespace test_support {

class EventCounter : public QObject {
  public:
    explicit EventCounter(QEvent::Type Type) : type_(Type) {}
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == type_) ++count;
        return false;
    }
    long count = 0;

  private:
    QEvent::Type type_;
};

}  // namespace test_support
