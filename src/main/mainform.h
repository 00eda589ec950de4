#pragma once

#include <QWidget>

class Session;

// The main window.
class MainForm : public QWidget {
    Q_OBJECT
public:
    explicit MainForm(Session& session, QWidget* parent = nullptr);

private:
    Session& m_session;
};
