#pragma once

#include <QPointer>
#include <QWidget>

#include "settings/connectionoptions.h"

class ArtPicture;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class Session;
class TitledFrame;

// The options window: window-on-top switch, proxy server and port, login name and password.
// Its controls hold the live connection options for the whole run; the transfer engine
// reads them through ConnectionOptions. Each control writes its own setting as soon as it
// changes (check boxes at once, text fields when they lose the focus). "OK" and the close
// box only hide the window; it is destroyed with its owner at the end of the run.
//
// The controls carry their names as object names: ChkTopMost, ProxyChk, ProxyFrame, Text2,
// ProxyNameTB, Text4, ProxyPortTB, LoginFrame, LoginChk, Text7, LoginNameTB, Text5,
// LoginPasswortTB, Image1, OKButton, Frame1; and the download frame DownloadFrame with
// ParallelLabel and ParallelSpin ("Gleichzeitige Downloads", 1 to 8, setting
// "ParallelDownloads", stored at every change once start-up has finished), HostWaitLabel and
// HostWaitSpin ("Pause zwischen Anfragen an denselben Server", 0 "aus" to 60 s, setting
// "HostWait", stored at every change) and below them the skip options (gui/skipoptions.h).
class OptFrm : public QWidget, public ConnectionOptions {
    Q_OBJECT
public:
    // Registers itself as the session's connection options for its lifetime.
    explicit OptFrm(Session& session, QWidget* mainWindow = nullptr);
    ~OptFrm() override;

    // The window that "Fenster immer im Vordergrund halten" keeps on top (the main window).
    // Setting it applies the check box's current state to it and takes its icon.
    void setTopMostTarget(QWidget* mainWindow);
    QWidget* topMostTarget() const { return m_mainWindow; }

    // Shows or hides the proxy and login rows according to the two check boxes; unchecking
    // the proxy unchecks the login as well.
    void ServeDependenciesLANtoPROXY();

    // The live connection options, read from the controls.
    ConnectionSettings connectionSettings() const override;

    // Closes the window for good (when the main window unloads); any other close request
    // only hides it.
    void unload();

    // The controls that hold the settings, under their names.
    QCheckBox* ChkTopMost() const { return m_chkTopMost; }
    QCheckBox* ProxyChk() const { return m_proxyChk; }
    QLineEdit* ProxyNameTB() const { return m_proxyNameTB; }
    QLineEdit* ProxyPortTB() const { return m_proxyPortTB; }
    QCheckBox* LoginChk() const { return m_loginChk; }
    QLineEdit* LoginNameTB() const { return m_loginNameTB; }
    QLineEdit* LoginPasswortTB() const { return m_loginPasswortTB; }
    // The thorough picture search (setting "ThoroughSearch", off by default).
    QCheckBox* ThoroughChk() const { return m_thoroughChk; }
    // "Vollbilder hinter Vorschaubildern holen" and "Folgeseiten einer Galerie durchsuchen",
    // each with its limit (settings "FullSize", "FullSizePages", "NextPages", "NextPagesMax").
    QCheckBox* FullSizeChk() const { return m_fullSizeChk; }
    QSpinBox* FullSizePagesSpin() const { return m_fullSizePagesSpin; }
    QCheckBox* NextPagesChk() const { return m_nextPagesChk; }
    QSpinBox* NextPagesSpin() const { return m_nextPagesSpin; }
    QLineEdit* NamePatternTB() const { return m_namePatternTB; }
    QLabel* NamePatternExampleLabel() const { return m_namePatternExample; }
    QSpinBox* ParallelSpin() const { return m_parallelSpin; }
    // Pages shown with JavaScript (setting "RenderPages", off by default) and their time
    // limit ("RenderTimeLimit"); disabled, with the reason below, where the build has no
    // renderer.
    QCheckBox* RenderChk() const { return m_renderChk; }
    QCheckBox* OwnNetworkChk() const { return m_ownNetworkChk; }
    // "Herkunft am Bild speichern".
    QCheckBox* originChk() const { return m_originChk; }
    QSpinBox* RenderLimitSpin() const { return m_renderLimitSpin; }
    QSpinBox* HostWaitSpin() const { return m_hostWaitSpin; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ChkTopMost_Click();
    void ProxyChk_Click();
    void LoginChk_Click();
    void ParallelSpin_Change();
    void ProxyNameTB_LostFocus();
    void ProxyPortTB_LostFocus();
    void LoginNameTB_LostFocus();
    void LoginPasswortTB_LostFocus();
    bool ProxyPortTB_KeyPress(QKeyEvent* event);
    void OKButton_Click();
    void Image1_Click();
    void leaveField(QObject* field);

    // The steps of building the window, top to bottom.
    void buildControls();
    void buildDisplayFrame();
    void buildProxyFrame();
    void buildLoginFrame();
    void buildSearchFrame();
    void buildRenderRows(QVBoxLayout* searchLayout);
    void buildFollowRows(QVBoxLayout* searchLayout);
    QSpinBox* addSwitchWithLimit(QVBoxLayout* layout, QCheckBox* check, const char* key, int on,
                                 const QString& label, const char* limitKey, int value, int max,
                                 const char* spinName);
    void buildOwnNetworkRow(QVBoxLayout* searchLayout);
    void buildHostWaitRow(QVBoxLayout& layout);
    void buildOriginRow(QVBoxLayout& layout);
    void buildNamePatternRows(QGridLayout& layout);
    void showNamePatternExample();
    void buildDownloadFrame();
    void buildBottomRow();
    void arrangeFrames();
    void setTabOrderAndFocus();
    void connectHandlers();
    void fitAndCenter();

    Session& m_session;
    QPointer<QWidget> m_mainWindow;
    bool m_unloading = false;
    TitledFrame* m_frame1 = nullptr;
    QCheckBox* m_chkTopMost = nullptr;
    TitledFrame* m_proxyFrame = nullptr;
    QCheckBox* m_proxyChk = nullptr;
    QLabel* m_text2 = nullptr;
    QLineEdit* m_proxyNameTB = nullptr;
    QLabel* m_text4 = nullptr;
    QLineEdit* m_proxyPortTB = nullptr;
    TitledFrame* m_loginFrame = nullptr;
    QCheckBox* m_loginChk = nullptr;
    QLabel* m_text7 = nullptr;
    QLineEdit* m_loginNameTB = nullptr;
    QLabel* m_text5 = nullptr;
    QLineEdit* m_loginPasswortTB = nullptr;
    TitledFrame* m_searchFrame = nullptr;
    QCheckBox* m_thoroughChk = nullptr;
    QCheckBox* m_fullSizeChk = nullptr;
    QSpinBox* m_fullSizePagesSpin = nullptr;
    QCheckBox* m_nextPagesChk = nullptr;
    QSpinBox* m_nextPagesSpin = nullptr;
    QCheckBox* m_renderChk = nullptr;
    QCheckBox* m_ownNetworkChk = nullptr;
    QCheckBox* m_originChk = nullptr;
    QSpinBox* m_renderLimitSpin = nullptr;
    QSpinBox* m_hostWaitSpin = nullptr;
    QLabel* m_namePatternLabel = nullptr;
    QLineEdit* m_namePatternTB = nullptr;
    QLabel* m_namePatternExample = nullptr;
    TitledFrame* m_downloadFrame = nullptr;
    QLabel* m_parallelLabel = nullptr;
    QSpinBox* m_parallelSpin = nullptr;
    ArtPicture* m_image1 = nullptr;
    QPushButton* m_okButton = nullptr;
};

// The start-up steps for these settings, in this order: "Floating" into ChkTopMost (which
// applies and stores it), "UseProxy" into ProxyChk, "ProxyName", the numeric value of
// "ProxyPort", "UseLogin" into LoginChk, "LoginName", the unscrambled "LoginPW" (or the
// default password), "ParallelDownloads" into ParallelSpin, then ServeDependenciesLANtoPROXY
// and last session.SettingsReady = true.
// The proxy and login check boxes store nothing while this runs.
void RestoreOptionSettings(OptFrm& form, Session& session);
