#pragma once

#include <QObject>
#include <QString>

// The one text of the main window's status line.
class StatusLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const QString& text() const { return m_text; }
    void setText(const QString& text);

signals:
    void textChanged(const QString& text);

private:
    QString m_text;
};
