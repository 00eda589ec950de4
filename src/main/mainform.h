#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <array>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMimeData;
class QStatusBar;
class ActivityLogModel;
class ArtPicture;
class Session;

// The drop target: a button without caption that accepts dropped data.
class DropButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

signals:
    void dropped(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The main window: the download list, the download folder with its commands, the drop
// target, the status line and the command buttons. Positions follow a 15-twips-to-a-pixel
// grid; the window has a fixed size.
class MainForm : public QWidget {
    Q_OBJECT
public:
    explicit MainForm(Session& session, QWidget* parent = nullptr);
    ~MainForm() override;

    // Command buttons by element number 0 to 10.
    QPushButton* btn(int index) const { return m_btn[static_cast<size_t>(index)]; }
    QLineEdit* tbPfad() const { return m_tbPfad; }
    QListView* urlListe() const { return m_urlListe; }
    QListView* logListe() const { return m_logListe; }
    QStatusBar* statusDispl() const { return m_statusDispl; }
    QLabel* progressDispl() const { return m_progress; }
    Session& session() const { return m_session; }

    void Btn_Click(int index);
    void Btn_OLEDragDrop(const QMimeData* data);
    void ClipBoardStart();

signals:
    // The command of a button that the window leaves to its owner.
    void command(int index);

private:
    QPushButton* makeButton(QWidget* parent, int index, const QString& caption, int x, int y,
                            int w, int h);

    Session& m_session;
    std::array<QPushButton*, 11> m_btn{};
    QGroupBox* m_dropFrame = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QGroupBox* m_frame3 = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_label2 = nullptr;
    ArtPicture* m_image1 = nullptr;
    ArtPicture* m_image3 = nullptr;
    QLineEdit* m_tbPfad = nullptr;
    QListView* m_urlListe = nullptr;
    QListView* m_logListe = nullptr;
    QStatusBar* m_statusDispl = nullptr;
    QLabel* m_progress = nullptr;
    ActivityLogModel* m_logModel = nullptr;
};
