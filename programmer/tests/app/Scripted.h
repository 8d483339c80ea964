#pragma once
// Scripted stand-ins for the windows' message boxes and file dialogs.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "programmer/app/AppServices.h"

namespace kemrup::testing {

struct ShownBox {
    QString text;
    QString caption;
    MsgIcon icon;
};

class ScriptedBoxes : public MessageBoxes {
  public:
    void Show(QWidget*, const QString& Text, const QString& Caption, MsgIcon Icon) override {
        shown.push_back({Text, Caption, Icon});
        if (onShow) onShow(shown.back());
    }
    std::vector<ShownBox> shown;
    std::function<void(const ShownBox&)> onShow;
};

class ScriptedDialogs : public FileDialogs {
  public:
    QString GetOpenFileName(QWidget*, const QString&, const QString& Filter) override {
        filters << Filter;
        return answer;
    }
    // Answers as a dialog that leaves the completion to its caller.
    QString GetSaveFileName(QWidget*, const QString&, const QString& Filter, const QString&) override {
        filters << Filter;
        return answer;
    }
    QString answer;
    QStringList filters;
};

}  // namespace kemrup::testing
