#pragma once

#include <QDialog>
#include <QPointer>

class ArtPicture;
class QFrame;
class QLabel;
class QPushButton;

// The about window: program name, version, description and notice line, the e-mail and
// update-search commands and the maker's banner. Not modal; one at a time. It builds its
// texts each time it opens and is destroyed when it closes.
class InfoFormFreeware : public QDialog {
    Q_OBJECT
public:
    // Shows the about window; when one is open already, brings that one to the front.
    // parent is the main window (the about window then stays off the task bar).
    static InfoFormFreeware* showInstance(QWidget* parent = nullptr);
    // The window that is open now, or nullptr.
    static InfoFormFreeware* instance();

    // The command buttons by element: 0 e-mail, 1 update search, 3 close (else nullptr).
    QPushButton* Btn(int index) const;
    // The about text; element 0 is the only one.
    QLabel* Label(int index) const;
    // Puts the about text with the notice line for the given year into the label (the window
    // does so with the current year when it opens).
    void showAboutText(int year);

public slots:
    void Btn_Click(int index);
    void Image1_Click();

private:
    explicit InfoFormFreeware(QWidget* parent);
    void Form_Load();

    ArtPicture* m_image1;
    QLabel* m_label0;
    QFrame* m_line1;
    QPushButton* m_btn0;
    QPushButton* m_btn1;
    QPushButton* m_btn3;

    static QPointer<InfoFormFreeware> s_instance;
};

// Centres a window on its screen.
void CenterFormOnScreen(QWidget* form);
