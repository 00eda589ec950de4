#include "gui/optfrm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QProxyStyle>
#include <QScreen>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "session/userinterface.h"
#include "info/weblinks.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "settings/scramble.h"
#include "gui/topmost.h"

// A frame whose title is a widget (a label or a check box) lying on its top border. The
// frame is drawn here, the same under every style.
class TitledFrame : public QFrame {
public:
    explicit TitledFrame(QWidget* parent) : QFrame(parent) {}

    void setTitleWidget(QWidget* title) {
        m_title = title;
        title->setParent(this);
        placeTitle();
    }
    int titleHeight() const { return m_title ? m_title->sizeHint().height() : 0; }
    // Room the layout inside must leave at the top.
    int contentTop() const { return titleHeight() + 4; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(palette().color(QPalette::Mid));
        const qreal top = titleHeight() / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, top + 0.5, -0.5, -0.5), 3, 3);
        // The border line stops before the title and goes on after it.
        if (m_title && m_title->isVisible())
            painter.fillRect(m_title->geometry().adjusted(-3, 0, 3, 0), palette().window());
    }
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        placeTitle();
    }

private:
    void placeTitle() {
        if (!m_title) return;
        const QSize hint = m_title->sizeHint();
        m_title->setGeometry(10, 0, qMin(hint.width(), qMax(0, width() - 20)), hint.height());
    }
    QWidget* m_title = nullptr;
};

namespace {

// The password field shows one "*" per character, whatever the style's own choice.
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

int stateNumber(Qt::CheckState state) {
    switch (state) {
        case Qt::Unchecked: return 0;
        case Qt::Checked: return 1;
        default: return 2;
    }
}

bool isOn(const QCheckBox* box) { return box->checkState() != Qt::Unchecked; }

void keepPlaceWhenHidden(QWidget* w) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
}

template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

const char kBannerResource[] = ":/art/banner-flat.svg";
const QSize kBannerSize(129, 29);
// The window's client area at 96 dots per inch; it grows when the texts need more room.
const QSize kClientSize(273, 267);

}  // namespace

OptFrm::OptFrm(Session& session, QWidget* mainWindow)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      m_session(session) {
    setObjectName(QStringLiteral("OptFrm"));
    setWindowTitle(QStringLiteral("Krallix") + QStringLiteral(" - Optionen"));
    buildControls();
    buildSearchOption();
    setTopMostTarget(mainWindow);
    m_session.connectionOptions = this;
}

OptFrm::~OptFrm() {
    if (m_session.connectionOptions == this) m_session.connectionOptions = nullptr;
}

void OptFrm::buildControls() {
    Frame1 = named(new TitledFrame(this), "Frame1");
    Frame1->setTitleWidget(new QLabel(QStringLiteral("Darstellung")));
    ChkTopMost = named(new QCheckBox(QStringLiteral("Fenster immer im &Vordergrund halten"), Frame1),
                       "ChkTopMost");
    auto* displayLayout = new QVBoxLayout(Frame1);
    displayLayout->setContentsMargins(10, Frame1->contentTop(), 10, 8);
    displayLayout->addWidget(ChkTopMost);

    ProxyFrame = named(new TitledFrame(this), "ProxyFrame");
    ProxyChk = named(new QCheckBox(QStringLiteral("Internetzugang per &Proxy")), "ProxyChk");
    ProxyFrame->setTitleWidget(ProxyChk);
    Text2 = named(new QLabel(QStringLiteral("Name oder IP"), ProxyFrame), "Text2");
    ProxyNameTB = named(new QLineEdit(ProxyFrame), "ProxyNameTB");
    Text4 = named(new QLabel(QStringLiteral("HTTP-Port"), ProxyFrame), "Text4");
    ProxyPortTB = named(new QLineEdit(ProxyFrame), "ProxyPortTB");
    ProxyPortTB->setFixedWidth(ProxyPortTB->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);

    LoginFrame = named(new TitledFrame(ProxyFrame), "LoginFrame");
    LoginChk = named(new QCheckBox(QStringLiteral("Mit Anmeldung")), "LoginChk");
    LoginFrame->setTitleWidget(LoginChk);
    Text7 = named(new QLabel(QStringLiteral("Name"), LoginFrame), "Text7");
    LoginNameTB = named(new QLineEdit(LoginFrame), "LoginNameTB");
    Text5 = named(new QLabel(QStringLiteral("Passwort"), LoginFrame), "Text5");
    LoginPasswortTB = named(new QLineEdit(LoginFrame), "LoginPasswortTB");
    // Owned by the window, which deletes it after the frames that hold the field.
    auto* starStyle = new StarPasswordStyle;
    starStyle->setParent(this);
    LoginPasswortTB->setStyle(starStyle);
    LoginPasswortTB->setEchoMode(QLineEdit::Password);

    auto* loginLayout = new QGridLayout(LoginFrame);
    loginLayout->setContentsMargins(10, LoginFrame->contentTop(), 10, 8);
    loginLayout->addWidget(Text7, 0, 0);
    loginLayout->addWidget(LoginNameTB, 0, 1);
    loginLayout->addWidget(Text5, 1, 0);
    loginLayout->addWidget(LoginPasswortTB, 1, 1);

    auto* proxyLayout = new QGridLayout(ProxyFrame);
    proxyLayout->setContentsMargins(10, ProxyFrame->contentTop(), 10, 8);
    proxyLayout->addWidget(Text2, 0, 0);
    proxyLayout->addWidget(ProxyNameTB, 0, 1);
    proxyLayout->addWidget(Text4, 1, 0);
    proxyLayout->addWidget(ProxyPortTB, 1, 1, Qt::AlignLeft);
    proxyLayout->addWidget(LoginFrame, 2, 0, 1, 2);

    // Hidden rows keep their place, so the window does not jump when they come and go.
    for (QWidget* w : {static_cast<QWidget*>(Text2), static_cast<QWidget*>(ProxyNameTB),
                       static_cast<QWidget*>(Text4), static_cast<QWidget*>(ProxyPortTB),
                       static_cast<QWidget*>(LoginFrame), static_cast<QWidget*>(Text7),
                       static_cast<QWidget*>(LoginNameTB), static_cast<QWidget*>(Text5),
                       static_cast<QWidget*>(LoginPasswortTB)})
        keepPlaceWhenHidden(w);

    Image1 = named(new QLabel(this), "Image1");
    Image1->setFixedSize(kBannerSize);
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(QStringLiteral(
        "Klicken Sie hier, um noch mehr interessante Tervano-Programme kennenzulernen ..."));
    if (QFile::exists(QString::fromLatin1(kBannerResource))) {
        QSvgRenderer banner(QString::fromLatin1(kBannerResource));
        if (banner.isValid()) {
            const qreal dpr = devicePixelRatioF();
            QPixmap picture(kBannerSize * dpr);
            picture.setDevicePixelRatio(dpr);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            banner.render(&painter, QRectF(QPointF(0, 0), QSizeF(kBannerSize)));
            painter.end();
            Image1->setPixmap(picture);
        }
    }
    Image1->installEventFilter(this);

    OKButton = named(new QPushButton(QStringLiteral("OK"), this), "OKButton");

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Image1, 0, Qt::AlignLeft | Qt::AlignBottom);
    bottom->addStretch(1);
    bottom->addWidget(OKButton, 0, Qt::AlignBottom);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Frame1);
    layout->addWidget(ProxyFrame);
    layout->addStretch(1);
    layout->addLayout(bottom);

    // "OK" comes first, so it holds the focus when the window first opens.
    setTabOrder(OKButton, ChkTopMost);
    setTabOrder(ChkTopMost, ProxyChk);
    setTabOrder(ProxyChk, ProxyNameTB);
    setTabOrder(ProxyNameTB, ProxyPortTB);
    setTabOrder(ProxyPortTB, LoginChk);
    setTabOrder(LoginChk, LoginNameTB);
    setTabOrder(LoginNameTB, LoginPasswortTB);
    OKButton->setFocus();

    connect(ChkTopMost, &QCheckBox::stateChanged, this, [this] { ChkTopMost_Click(); });
    connect(ProxyChk, &QCheckBox::stateChanged, this, [this] { ProxyChk_Click(); });
    connect(LoginChk, &QCheckBox::stateChanged, this, [this] { LoginChk_Click(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButton_Click(); });
    for (QLineEdit* field : {ProxyNameTB, ProxyPortTB, LoginNameTB, LoginPasswortTB})
        field->installEventFilter(this);

    const QSize needed = sizeHint();
    setFixedSize(qMax(kClientSize.width(), needed.width()), qMax(kClientSize.height(), needed.height()));
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void OptFrm::setTopMostTarget(QWidget* mainWindow) {
    m_mainWindow = mainWindow;
    if (!mainWindow) return;
    setWindowIcon(mainWindow->windowIcon());
    SetTopMost(mainWindow, isOn(ChkTopMost));
}

ConnectionSettings OptFrm::connectionSettings() const {
    ConnectionSettings s;
    s.useProxy = isOn(ProxyChk);
    s.proxyName = ProxyNameTB->text();
    s.proxyPort = ProxyPortTB->text();
    s.useLogin = isOn(LoginChk);
    s.loginName = LoginNameTB->text();
    s.password = LoginPasswortTB->text();
    return s;
}

void OptFrm::ServeDependenciesLANtoPROXY() {
    const bool proxy = isOn(ProxyChk);
    ProxyNameTB->setVisible(proxy);
    ProxyPortTB->setVisible(proxy);
    Text2->setVisible(proxy);
    Text4->setVisible(proxy);
    LoginFrame->setVisible(proxy);
    // Runs LoginChk_Click at once when this changes the login state.
    if (!proxy) LoginChk->setCheckState(Qt::Unchecked);
    const bool login = isOn(LoginChk);
    LoginNameTB->setVisible(login);
    LoginPasswortTB->setVisible(login);
    Text7->setVisible(login);
    Text5->setVisible(login);
}

void OptFrm::ChkTopMost_Click() {
    SetTopMost(m_mainWindow, isOn(ChkTopMost));
    SaveAppSetting(QLatin1String(SettingKey::Floating), stateNumber(ChkTopMost->checkState()));
}

void OptFrm::ProxyChk_Click() {
    if (!m_session.SettingsReady) return;
    SaveAppSetting(QLatin1String(SettingKey::UseProxy), stateNumber(ProxyChk->checkState()));
    ServeDependenciesLANtoPROXY();
}

void OptFrm::LoginChk_Click() {
    if (!m_session.SettingsReady) return;
    SaveAppSetting(QLatin1String(SettingKey::UseLogin), stateNumber(LoginChk->checkState()));
    ServeDependenciesLANtoPROXY();
}

void OptFrm::ProxyNameTB_LostFocus() {
    SaveAppSetting(QLatin1String(SettingKey::ProxyName), ProxyNameTB->text().trimmed());
}

void OptFrm::LoginNameTB_LostFocus() {
    SaveAppSetting(QLatin1String(SettingKey::LoginName), LoginNameTB->text().trimmed());
}

void OptFrm::LoginPasswortTB_LostFocus() {
    SaveAppSetting(QLatin1String(SettingKey::LoginPW), ScramblePassword(LoginPasswortTB->text(), true));
}

void OptFrm::ProxyPortTB_LostFocus() {
    ProxyPortTB->setText(CheckedPortText(ProxyPortTB->text()));
    SaveAppSetting(QLatin1String(SettingKey::ProxyPort), ProxyPortTB->text());
}

bool OptFrm::ProxyPortTB_KeyPress(QKeyEvent* event) {
    // Only digits and backspace may be typed; the copy, cut and paste shortcuts are
    // refused as well. Keys that type nothing (cursor keys, Delete, Tab) pass.
    const bool clipboardKey = event->matches(QKeySequence::Paste) ||
                              event->matches(QKeySequence::Copy) ||
                              event->matches(QKeySequence::Cut);
    if (!clipboardKey) {
        const QString typed = event->text();
        if (typed.isEmpty()) return false;
        switch (event->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Delete:
                return false;
            default:
                break;
        }
        const char16_t code = typed.at(0).unicode();
        if (code == 8 || (code >= u'0' && code <= u'9')) return false;
    }
    ui().beep();
    return true;
}

void OptFrm::OKButton_Click() { hide(); }

void OptFrm::Image1_Click() { OpenMakerHomePage(); }

void OptFrm::leaveField(QObject* field) {
    if (field == ProxyNameTB)
        ProxyNameTB_LostFocus();
    else if (field == ProxyPortTB)
        ProxyPortTB_LostFocus();
    else if (field == LoginNameTB)
        LoginNameTB_LostFocus();
    else if (field == LoginPasswortTB)
        LoginPasswortTB_LostFocus();
}

bool OptFrm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusOut: {
            // Switching to another program or opening the field's context menu is not
            // leaving the field.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                leaveField(watched);
            break;
        }
        case QEvent::KeyPress:
            if (watched == ProxyPortTB) return ProxyPortTB_KeyPress(static_cast<QKeyEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            if (watched == Image1 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                Image1->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
                Image1_Click();
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void OptFrm::hideEvent(QHideEvent* event) {
    // Hiding the window counts as leaving the field that holds the focus, so what is in use
    // is also what is stored.
    if (!event->spontaneous()) {
        if (QWidget* focused = focusWidget()) leaveField(focused);
    }
    QWidget::hideEvent(event);
}

void OptFrm::closeEvent(QCloseEvent* event) {
    if (m_unloading) {
        event->accept();
        return;
    }
    // The close box and the system menu only hide the window.
    event->ignore();
    hide();
}

void OptFrm::unload() {
    m_unloading = true;
    close();
}

void RestoreOptionSettings(OptFrm& form, Session& session) {
    const auto state = [](bool on) { return on ? Qt::Checked : Qt::Unchecked; };
    form.ChkTopMost->setCheckState(state(StoredSwitch(QLatin1String(SettingKey::Floating), SettingDefault::Floating)));
    form.ProxyChk->setCheckState(state(StoredSwitch(QLatin1String(SettingKey::UseProxy), SettingDefault::UseProxy)));
    form.ProxyNameTB->setText(
        GetAppSetting(QLatin1String(SettingKey::ProxyName), QLatin1String(SettingDefault::ProxyName)));
    form.ProxyPortTB->setText(StoredProxyPortText());
    form.LoginChk->setCheckState(state(StoredSwitch(QLatin1String(SettingKey::UseLogin), SettingDefault::UseLogin)));
    form.LoginNameTB->setText(
        GetAppSetting(QLatin1String(SettingKey::LoginName), QLatin1String(SettingDefault::LoginName)));
    form.LoginPasswortTB->setText(StoredLoginPassword());
    form.ServeDependenciesLANtoPROXY();
    session.SettingsReady = true;
}

// A frame of its own below the proxy options: "Gründliche Bildersuche". The check box shows
// the stored state and switches the session's search at once; every change is stored.
void OptFrm::buildSearchOption() {
    auto* frame = named(new TitledFrame(this), "SearchFrame");
    frame->setTitleWidget(new QLabel(QStringLiteral("Bildersuche")));
    ThoroughChk = named(new QCheckBox(QStringLiteral("&Gründliche Bildersuche (srcset, Lazy-Load, CSS)"),
                                      frame),
                        "ThoroughChk");
    auto* searchLayout = new QVBoxLayout(frame);
    searchLayout->setContentsMargins(10, frame->contentTop(), 10, 8);
    searchLayout->addWidget(ThoroughChk);
    if (auto* top = qobject_cast<QVBoxLayout*>(layout())) top->insertWidget(2, frame);
    setTabOrder(LoginPasswortTB, ThoroughChk);

    const bool on = StoredSwitch(QLatin1String(SettingKey::ThoroughSearch), SettingDefault::ThoroughSearch);
    ThoroughChk->setChecked(on);
    m_session.ThoroughSearch = on;
    connect(ThoroughChk, &QCheckBox::stateChanged, this, [this] {
        m_session.ThoroughSearch = isOn(ThoroughChk);
        SaveAppSetting(QLatin1String(SettingKey::ThoroughSearch), stateNumber(ThoroughChk->checkState()));
    });

    const QSize needed = sizeHint();
    setFixedSize(qMax(width(), needed.width()), qMax(height(), needed.height()));
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}
