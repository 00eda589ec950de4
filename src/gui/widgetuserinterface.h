#pragma once

#include <QPointer>
#include <QWidget>

#include "session/userinterface.h"

// Message boxes, the beep, the input box and event processing with Qt's widgets.
class WidgetUserInterface : public UserInterface {
public:
    // Message boxes are placed over this window when it is set.
    void setParentWindow(QWidget* w) { m_parent = w; }

    void message(const QString& text, Icon icon) override;
    bool askYesNo(const QString& text) override;
    void beep() override;
    void processEvents() override;
    bool inputBox(const QString& prompt, const QString& title, QString& answer) override;

private:
    QPointer<QWidget> m_parent;
};
