/*
 * Builds and runs the options window: frames for display, proxy access with a nested login frame,
 * picture search and downloads, above a row with the banner and "OK". The constructor builds every
 * control in a fixed order, then points the top-most switch at the main window and registers the
 * window with the session as its source of connection options; the destructor removes that
 * registration. Most search and download controls load their stored value while being built and
 * store each change at once. The display, proxy, login and parallel controls get their values from
 * RestoreOptionSettings, whose final step sets the session's SettingsReady; the proxy, login and
 * parallel handlers store nothing before then. The four text fields store their text when the user
 * leaves them, and closing the window only hides it unless unload() runs.
 */
#include "gui/optfrm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QProxyStyle>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "session/userinterface.h"
#include "info/weblinks.h"
#include "downloads/namepattern.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "settings/scramble.h"
#include "render/pagerender.h"
#include "gui/artwidgets.h"
#include "gui/skipoptions.h"
#include "gui/topmost.h"
#include "gui/twips.h"
#include "util/names.h"

// A frame whose title is a widget (a label or a check box) lying on its top border. The
// frame is drawn here, the same under every style.
class TitledFrame : public QFrame {
public:
    explicit TitledFrame(QWidget* parent) : QFrame(parent) {}

    // The title widget is created without a parent and becomes a child of this frame here, so it
    // is drawn over the border line that paintEvent leaves open for it.
    void setTitleWidget(QWidget* title) {
        m_title = title;
        title->setParent(this);
        placeTitle();
    }
    // Taken from the title's size hint rather than its geometry, so it is right even before the
    // first layout pass; a frame without a title reports 0.
    int titleHeight() const { return m_title ? m_title->sizeHint().height() : 0; }
    // Room the layout inside must leave at the top.
    int contentTop() const { return titleHeight() + 4; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(palette().color(QPalette::Mid));
        // Integer division puts the top border through the middle of the title: a title 17 pixels
        // high gives 8, so the border starts 8.5 pixels down.
        const qreal top = titleHeight() / 2;
        // The half-pixel insets put the one-pixel antialiased pen on pixel centres, so the rounded
        // border stays sharp and fully inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, top + 0.5, -0.5, -0.5), 3, 3);
        // The border line stops before the title and goes on after it.
        if (m_title && m_title->isVisible())
            painter.fillRect(m_title->geometry().adjusted(-3, 0, 3, 0), palette().window());
    }
    void resizeEvent(QResizeEvent* event) override {
        // The title is placed again after each resize because its width is clipped to the frame's
        // current width.
        QFrame::resizeEvent(event);
        placeTitle();
    }

private:
    void placeTitle() {
        if (!m_title) return;
        const QSize hint = m_title->sizeHint();
        // The title starts 10 pixels in, matching the layouts' left margin of 10. Its width is the
        // hint, clipped to leave 10 pixels on each side and never below zero: a 120-pixel frame
        // with a 150-pixel hint gives a 100-pixel title.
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
        // The hint's value is the character code itself, returned as an int; every other hint goes
        // to the wrapped style.
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The number stored for a check box: 0 unchecked, 1 checked, and 2 for the partly checked state.
int stateNumber(Qt::CheckState state) {
    switch (state) {
        case Qt::Unchecked: return 0;
        case Qt::Checked: return 1;
        default: return 2;
    }
}

// A partly checked box counts as on.
bool isOn(const QCheckBox* box) { return box->checkState() != Qt::Unchecked; }

void keepPlaceWhenHidden(QWidget* w) {
    QSizePolicy policy = w->sizePolicy();
    // With this set, the layout keeps the hidden widget's space instead of closing the gap.
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
}

template <typename T>
T* named(T* widget, const char* name) {
    // Sets the object name and hands back the same pointer, so a widget can be created, named and
    // assigned in one expression.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The window's client area; it grows when the texts need more room.
const QSize kClientSize(px(4095), px(4005));

}  // namespace

// A tool window belonging to the main window, with only a title bar and a close button in its
// frame.
OptFrm::OptFrm(Session& session, QWidget* mainWindow)
    : QWidget(mainWindow,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_session(session) {
    setObjectName(QStringLiteral("OptFrm"));
    setWindowTitle(ProgramName() + QStringLiteral(" - Optionen"));
    // Must come before setTopMostTarget, which reads the top-most check box, and before the
    // session is handed this window.
    buildControls();
    setTopMostTarget(mainWindow);
    // From here on the session can ask this window for the live proxy and login values.
    m_session.setConnectionOptions(this);
}

OptFrm::~OptFrm() {
    // The registration is cleared only while it still points at this window, so a window
    // registered later is not dropped.
    if (m_session.connectionOptions() == this) m_session.setConnectionOptions(nullptr);
}

// The order matters. The frames exist before arrangeFrames lays them out, every focusable control
// exists before the tab order is set, the handlers are connected after the builders have set their
// first values, and the size is fixed last, once the layout can report its size hint.
void OptFrm::buildControls() {
    buildDisplayFrame();
    buildProxyFrame();
    buildSearchFrame();
    buildDownloadFrame();
    buildBottomRow();
    arrangeFrames();
    setTabOrderAndFocus();
    connectHandlers();
    fitAndCenter();
}

void OptFrm::buildDisplayFrame() {
    m_frame1 = named(new TitledFrame(this), "Frame1");
    m_frame1->setTitleWidget(new QLabel(QStringLiteral("Darstellung")));
    m_chkTopMost = named(
        new QCheckBox(QStringLiteral("Fenster immer im &Vordergrund halten"), m_frame1),
        "ChkTopMost");
    auto* displayLayout = new QVBoxLayout(m_frame1);
    // The top margin leaves room for the title widget, so the first row starts below it.
    displayLayout->setContentsMargins(10, m_frame1->contentTop(), 10, 8);
    displayLayout->addWidget(m_chkTopMost);
}

void OptFrm::buildProxyFrame() {
    m_proxyFrame = named(new TitledFrame(this), "ProxyFrame");
    // The check box is created without a parent; setTitleWidget puts it on the frame's border.
    m_proxyChk = named(new QCheckBox(QStringLiteral("Internetzugang per &Proxy")), "ProxyChk");
    m_proxyFrame->setTitleWidget(m_proxyChk);
    m_text2 = named(new QLabel(QStringLiteral("Name oder IP"), m_proxyFrame), "Text2");
    m_proxyNameTB = named(new QLineEdit(m_proxyFrame), "ProxyNameTB");
    m_text4 = named(new QLabel(QStringLiteral("HTTP-Port"), m_proxyFrame), "Text4");
    m_proxyPortTB = named(new QLineEdit(m_proxyFrame), "ProxyPortTB");
    m_proxyNameTB->setAccessibleName(QStringLiteral("Proxy-Server: Name oder IP"));
    m_proxyPortTB->setAccessibleName(QStringLiteral("Proxy-Server: HTTP-Port"));
    // Wide enough for seven digits plus 12 pixels for the field's frame and padding.
    m_proxyPortTB->setFixedWidth(
        m_proxyPortTB->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);

    // Built before the grid and the loop below, both of which use the login frame and its fields.
    buildLoginFrame();

    auto* proxyLayout = new QGridLayout(m_proxyFrame);
    proxyLayout->setContentsMargins(10, m_proxyFrame->contentTop(), 10, 8);
    proxyLayout->addWidget(m_text2, 0, 0);
    proxyLayout->addWidget(m_proxyNameTB, 0, 1);
    proxyLayout->addWidget(m_text4, 1, 0);
    proxyLayout->addWidget(m_proxyPortTB, 1, 1, Qt::AlignLeft);
    // The login frame spans both columns, under the name and port rows.
    proxyLayout->addWidget(m_loginFrame, 2, 0, 1, 2);

    // Hidden rows keep their place, so the window does not jump when they come and go.
    for (QWidget* w : {static_cast<QWidget*>(m_text2), static_cast<QWidget*>(m_proxyNameTB),
                       static_cast<QWidget*>(m_text4), static_cast<QWidget*>(m_proxyPortTB),
                       static_cast<QWidget*>(m_loginFrame), static_cast<QWidget*>(m_text7),
                       static_cast<QWidget*>(m_loginNameTB), static_cast<QWidget*>(m_text5),
                       static_cast<QWidget*>(m_loginPasswortTB)})
        keepPlaceWhenHidden(w);
}

// The login frame lies inside the proxy frame, below the port row.
void OptFrm::buildLoginFrame() {
    m_loginFrame = named(new TitledFrame(m_proxyFrame), "LoginFrame");
    m_loginChk = named(new QCheckBox(QStringLiteral("Mit Anmeldung")), "LoginChk");
    m_loginFrame->setTitleWidget(m_loginChk);
    m_text7 = named(new QLabel(QStringLiteral("Name"), m_loginFrame), "Text7");
    m_loginNameTB = named(new QLineEdit(m_loginFrame), "LoginNameTB");
    m_text5 = named(new QLabel(QStringLiteral("Passwort"), m_loginFrame), "Text5");
    m_loginPasswortTB = named(new QLineEdit(m_loginFrame), "LoginPasswortTB");
    m_loginNameTB->setAccessibleName(QStringLiteral("Anmeldung am Proxy: Name"));
    m_loginPasswortTB->setAccessibleName(QStringLiteral("Anmeldung am Proxy: Passwort"));
    // Owned by the window, which deletes it after the frames that hold the field.
    auto* starStyle = new StarPasswordStyle;
    starStyle->setParent(this);
    m_loginPasswortTB->setStyle(starStyle);
    // Password mode masks the field with the character that StarPasswordStyle supplies.
    m_loginPasswortTB->setEchoMode(QLineEdit::Password);

    auto* loginLayout = new QGridLayout(m_loginFrame);
    loginLayout->setContentsMargins(10, m_loginFrame->contentTop(), 10, 8);
    loginLayout->addWidget(m_text7, 0, 0);
    loginLayout->addWidget(m_loginNameTB, 0, 1);
    loginLayout->addWidget(m_text5, 1, 0);
    loginLayout->addWidget(m_loginPasswortTB, 1, 1);
}

void OptFrm::buildDownloadFrame() {
    m_downloadFrame = named(new TitledFrame(this), "DownloadFrame");
    m_downloadFrame->setTitleWidget(new QLabel(QStringLiteral("Download")));
    m_parallelLabel = named(new QLabel(QStringLiteral("&Gleichzeitige Downloads"), m_downloadFrame),
                            "ParallelLabel");
    m_parallelSpin = named(new QSpinBox(m_downloadFrame), "ParallelSpin");
    // From one to eight downloads at once. The default set here is replaced by the stored value in
    // RestoreOptionSettings, and because this happens before connectHandlers it stores nothing.
    m_parallelSpin->setRange(1, 8);
    m_parallelSpin->setValue(SettingDefault::ParallelDownloads);
    m_parallelSpin->setToolTip(QStringLiteral("1: ein Bild nach dem anderen"));
    m_parallelLabel->setBuddy(m_parallelSpin);
    auto* parallelRow = new QHBoxLayout;
    parallelRow->addWidget(m_parallelLabel);
    parallelRow->addStretch(1);
    parallelRow->addWidget(m_parallelSpin);
    auto* downloadLayout = new QVBoxLayout(m_downloadFrame);
    downloadLayout->setContentsMargins(10, m_downloadFrame->contentTop(), 10, 8);
    downloadLayout->addLayout(parallelRow);
    buildHostWaitRow(*downloadLayout);
    downloadLayout->addWidget(new SkipOptionsBox(m_downloadFrame));
    auto* patternGrid = new QGridLayout;
    // Column 1 takes all spare width, so the pattern field fills the row.
    patternGrid->setColumnStretch(1, 1);
    downloadLayout->addLayout(patternGrid);
    buildNamePatternRows(*patternGrid);
    buildOriginRow(*downloadLayout);
}

// Last in the download frame: whether a stored picture keeps its address and page as
// extended attributes. Shows the stored state and stores every change.
void OptFrm::buildOriginRow(QVBoxLayout& layout) {
    m_originChk = named(
        new QCheckBox(QStringLiteral("&Herkunft am Bild speichern"), m_downloadFrame), "OriginChk");
    m_originChk->setToolTip(QStringLiteral(
        "Jedes gespeicherte Bild erhält seine Adresse und die Seite, auf der es stand, als "
        "erweiterte Dateiattribute (user.xdg.origin.url, user.xdg.referrer.url), wo das "
        "Dateisystem sie kennt. Anmeldedaten werden nie gespeichert."));
    layout.addWidget(m_originChk);
    // Set before the handler is connected, so loading the stored state does not store it again.
    m_originChk->setChecked(StoredSwitch(QLatin1String(SettingKey::OriginAttributes),
                                         SettingDefault::OriginAttributes));
    connect(m_originChk, &QCheckBox::stateChanged, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::OriginAttributes),
                       stateNumber(m_originChk->checkState()));
    });
}

// Below "Gleichzeitige Downloads": the pause between requests to one server, 0 ("aus") for
// none. Shows the stored value and stores every change; the engine reads it when a page or a
// download starts.
void OptFrm::buildHostWaitRow(QVBoxLayout& layout) {
    auto* label = named(
        new QLabel(QStringLiteral("Pause zwischen Anfragen an denselben &Server"), m_downloadFrame),
        "HostWaitLabel");
    m_hostWaitSpin = named(new QSpinBox(m_downloadFrame), "HostWaitSpin");
    // 0 is the lowest value, and the spin box shows it as "aus" instead of "0 s".
    m_hostWaitSpin->setRange(0, SettingDefault::MaxHostWait);
    m_hostWaitSpin->setSuffix(QStringLiteral(" s"));
    m_hostWaitSpin->setSpecialValueText(QStringLiteral("aus"));
    m_hostWaitSpin->setToolTip(QStringLiteral(
        "Schickt jedem Server nur eine Anfrage zugleich und wartet zwischen dem Ende einer "
        "Anfrage und der nächsten an denselben Server so viele Sekunden (Seiten, Bilder, "
        "Vorschau). \"aus\": keine Pause."));
    label->setBuddy(m_hostWaitSpin);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(m_hostWaitSpin);
    layout.addLayout(row);
    // Set before the connection, so showing the stored value does not write it back.
    m_hostWaitSpin->setValue(StoredHostWait());
    // Fires for each step and each typed digit, so every value on the way is stored.
    connect(m_hostWaitSpin, &QSpinBox::valueChanged, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::HostWait), m_hostWaitSpin->value());
    });
}

// The naming pattern: the field stores every change at once and names the session's next
// pictures; below it the name the list's first entry would get, or why the pattern is not
// usable.
void OptFrm::buildNamePatternRows(QGridLayout& layout) {
    m_namePatternLabel = named(new QLabel(QStringLiteral("Datei&namen-Muster"), m_downloadFrame),
                               "NamePatternLabel");
    m_namePatternTB = named(new QLineEdit(m_downloadFrame), "NamePatternTB");
    m_namePatternTB->setToolTip(QStringLiteral(
        "Felder: {host} {titel} {seite} {datum} {nr} {nr:03} {name} {ext} {breite} {hoehe};\n"
        "\"/\" legt Unterordner im Download-Ordner an"));
    m_namePatternLabel->setBuddy(m_namePatternTB);
    m_namePatternExample = named(new QLabel(m_downloadFrame), "NamePatternExample");
    m_namePatternExample->setWordWrap(true);
    // Room for a two-line example or warning, so the window keeps its size as they change.
    m_namePatternExample->setMinimumHeight(2 * m_namePatternExample->fontMetrics().lineSpacing() +
                                           4);
    m_namePatternExample->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout.addWidget(m_namePatternLabel, 1, 0);
    layout.addWidget(m_namePatternTB, 1, 1, 1, 2);
    layout.addWidget(m_namePatternExample, 2, 0, 1, 3);

    // The stored pattern goes into both the field and the session before any change, so the
    // session's next pictures use it even if this window is never opened.
    const QString stored = GetAppSetting(QLatin1String(SettingKey::NamePattern),
                                         QLatin1String(SettingDefault::NamePattern));
    m_namePatternTB->setText(stored);
    m_session.NamePattern = stored;
    showNamePatternExample();
    // Connected after setText, so filling in the stored pattern neither saves it again nor sets
    // the session a second time.
    connect(m_namePatternTB, &QLineEdit::textChanged, this, [this](const QString& pattern) {
        m_session.NamePattern = pattern;
        SaveAppSetting(QLatin1String(SettingKey::NamePattern), pattern);
        showNamePatternExample();
    });
    // The example is the list's first entry: it follows the list while the window is open,
    // and is made anew when the window is shown.
    const UrlListe* urls = &m_session.urls();
    // While the window is hidden, list changes are ignored; showEvent builds the example anew.
    const auto follow = [this] {
        if (isVisible()) showNamePatternExample();
    };
    // Any insertion, removal, reset or data change in the list can change its first entry, which
    // the example is built from.
    connect(urls, &QAbstractItemModel::rowsInserted, this, follow);
    connect(urls, &QAbstractItemModel::rowsRemoved, this, follow);
    connect(urls, &QAbstractItemModel::modelReset, this, follow);
    connect(urls, &QAbstractItemModel::dataChanged, this, follow);
}

void OptFrm::showEvent(QShowEvent* event) {
    // The example is refreshed before the base class handles the show, so the window never appears
    // with an outdated one.
    showNamePatternExample();
    QWidget::showEvent(event);
}

void OptFrm::showNamePatternExample() {
    const QString pattern = m_namePatternTB->text();
    // An empty pattern is not checked; the message says that names then come from the picture
    // address.
    if (pattern.isEmpty()) {
        m_namePatternExample->setText(QStringLiteral("Ohne Muster: Name aus der Bildadresse"));
        return;
    }
    // An unusable pattern shows the checker's reason after "Achtung: " in place of an example.
    if (const Result<void> usable = CheckNamePattern(pattern); !usable) {
        m_namePatternExample->setText(QStringLiteral("Achtung: ") + usable.error());
        return;
    }
    NamePatternFields fields;
    fields.date = QDate::currentDate();
    const UrlListe& urls = m_session.urls();
    // With an empty list the example uses a sample page, title and picture, with number 7.
    if (urls.isEmpty()) {
        fields.pageAddress = WebAddress(QStringLiteral("https://beispiel.org/urlaub/strand.html"));
        fields.pageTitle = QStringLiteral("Urlaub am Meer");
        fields.pictureAddress = WebAddress(QStringLiteral("https://beispiel.org/bilder/bild.jpg"));
        fields.number = 7;
    } else {
        fields.pageAddress = urls.pageAddressAt(0);
        fields.pageTitle = urls.pageTitleAt(0);
        fields.pictureAddress = urls.addressAt(0);
        // An entry whose number on its page is 0 is shown as number 1.
        fields.number = urls.numberOnPageAt(0) ? static_cast<int>(urls.numberOnPageAt(0)) : 1;
    }
    // Filled last because it depends on the picture address chosen above.
    fields.name = LastPathSegmentOfAddress(fields.pictureAddress);
    m_namePatternExample->setText(QStringLiteral("Beispiel: ") +
                                  NamePatternExample(pattern, fields));
}

void OptFrm::buildBottomRow() {
    // The maker's banner, as large as on the main window.
    m_image1 = createMakerBanner(BannerForm::Flat, this);
    m_image1->setFixedSize(px(1935), px(435));
    m_okButton = named(new QPushButton(QStringLiteral("OK"), this), "OKButton");
}

void OptFrm::arrangeFrames() {
    auto* bottom = new QHBoxLayout;
    // The banner sits bottom left and "OK" bottom right, with the stretch between them.
    bottom->addWidget(m_image1, 0, Qt::AlignLeft | Qt::AlignBottom);
    bottom->addStretch(1);
    bottom->addWidget(m_okButton, 0, Qt::AlignBottom);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_frame1);
    layout->addWidget(m_proxyFrame);
    layout->addWidget(m_searchFrame);
    layout->addWidget(m_downloadFrame);
    // This stretch takes the extra height when the fixed size is taller than the frames need,
    // keeping the frames at the top.
    layout->addStretch(1);
    layout->addLayout(bottom);
}

void OptFrm::setTabOrderAndFocus() {
    // "OK" comes first, so it holds the focus when the window first opens.
    setTabOrder(m_okButton, m_chkTopMost);
    setTabOrder(m_chkTopMost, m_proxyChk);
    setTabOrder(m_proxyChk, m_proxyNameTB);
    setTabOrder(m_proxyNameTB, m_proxyPortTB);
    setTabOrder(m_proxyPortTB, m_loginChk);
    setTabOrder(m_loginChk, m_loginNameTB);
    setTabOrder(m_loginNameTB, m_loginPasswortTB);
    setTabOrder(m_loginPasswortTB, m_thoroughChk);
    setTabOrder(m_thoroughChk, m_renderChk);
    setTabOrder(m_renderChk, m_renderLimitSpin);
    setTabOrder(m_renderLimitSpin, m_parallelSpin);
    setTabOrder(m_parallelSpin, m_hostWaitSpin);
    setTabOrder(m_hostWaitSpin, m_namePatternTB);
    // The focus starts on "OK", the first stop in the tab order.
    m_okButton->setFocus();
}

void OptFrm::connectHandlers() {
    // stateChanged also fires when code sets the state, as RestoreOptionSettings and
    // ServeDependenciesLANtoPROXY do, so these handlers run then too.
    connect(m_chkTopMost, &QCheckBox::stateChanged, this, [this] { ChkTopMost_Click(); });
    connect(m_proxyChk, &QCheckBox::stateChanged, this, [this] { ProxyChk_Click(); });
    connect(m_loginChk, &QCheckBox::stateChanged, this, [this] { LoginChk_Click(); });
    connect(m_parallelSpin, &QSpinBox::valueChanged, this, [this] { ParallelSpin_Change(); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { OKButton_Click(); });
    connect(m_image1, &ArtPicture::clicked, this, [this] { Image1_Click(); });
    // The window filters focus-out and key events of these four fields, to store them when they
    // are left and to limit the keys the port field accepts.
    for (QLineEdit* field : {m_proxyNameTB, m_proxyPortTB, m_loginNameTB, m_loginPasswortTB})
        field->installEventFilter(this);
}

void OptFrm::fitAndCenter() {
    const QSize needed = sizeHint();
    // The window gets a fixed size, at least kClientSize in each direction: if the content needs
    // more height than kClientSize, only the height grows.
    setFixedSize(qMax(kClientSize.width(), needed.width()),
                 qMax(kClientSize.height(), needed.height()));
    // Centred on the available area of its screen; without a screen the window stays where it is.
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void OptFrm::setTopMostTarget(QWidget* mainWindow) {
    m_mainWindow = mainWindow;
    if (!mainWindow) return;
    setWindowIcon(mainWindow->windowIcon());
    // At this point the check box still has its unchecked default, because RestoreOptionSettings
    // has not run yet.
    SetTopMost(mainWindow, isOn(m_chkTopMost));
}

ConnectionSettings OptFrm::connectionSettings() const {
    // Built from what the fields show now, not from the stored settings: the port as typed and the
    // password as entered, not scrambled.
    ConnectionSettings s;
    s.useProxy = isOn(m_proxyChk);
    s.proxyName = m_proxyNameTB->text();
    s.proxyPort = m_proxyPortTB->text();
    s.useLogin = isOn(m_loginChk);
    s.loginName = m_loginNameTB->text();
    s.password = m_loginPasswortTB->text();
    return s;
}

void OptFrm::ServeDependenciesLANtoPROXY() {
    const bool proxy = isOn(m_proxyChk);
    // The name and port rows and the whole login frame are shown only while the proxy check box is
    // on.
    m_proxyNameTB->setVisible(proxy);
    m_proxyPortTB->setVisible(proxy);
    m_text2->setVisible(proxy);
    m_text4->setVisible(proxy);
    m_loginFrame->setVisible(proxy);
    // Runs LoginChk_Click at once when this changes the login state.
    if (!proxy) m_loginChk->setCheckState(Qt::Unchecked);
    // Read after the possible uncheck above, so with the proxy off the login fields are hidden
    // too.
    const bool login = isOn(m_loginChk);
    m_loginNameTB->setVisible(login);
    m_loginPasswortTB->setVisible(login);
    m_text7->setVisible(login);
    m_text5->setVisible(login);
}

void OptFrm::ChkTopMost_Click() {
    // Unlike the proxy handlers, this one is not held back by SettingsReady, so restoring the
    // stored state also applies and stores it.
    SetTopMost(m_mainWindow, isOn(m_chkTopMost));
    SaveAppSetting(QLatin1String(SettingKey::Floating), stateNumber(m_chkTopMost->checkState()));
}

void OptFrm::ProxyChk_Click() {
    // Until RestoreOptionSettings has finished, changes are neither stored nor shown; that
    // function updates the visibility once it has filled in every control.
    if (!m_session.SettingsReady) return;
    SaveAppSetting(QLatin1String(SettingKey::UseProxy), stateNumber(m_proxyChk->checkState()));
    ServeDependenciesLANtoPROXY();
}

void OptFrm::LoginChk_Click() {
    if (!m_session.SettingsReady) return;
    SaveAppSetting(QLatin1String(SettingKey::UseLogin), stateNumber(m_loginChk->checkState()));
    ServeDependenciesLANtoPROXY();
}

void OptFrm::ParallelSpin_Change() {
    if (!m_session.SettingsReady) return;
    SaveAppSetting(QLatin1String(SettingKey::ParallelDownloads), m_parallelSpin->value());
}

void OptFrm::ProxyNameTB_LostFocus() {
    // The stored name has its spaces trimmed; the field keeps its text as typed.
    SaveAppSetting(QLatin1String(SettingKey::ProxyName), m_proxyNameTB->text().trimmed());
}

void OptFrm::LoginNameTB_LostFocus() {
    SaveAppSetting(QLatin1String(SettingKey::LoginName), m_loginNameTB->text().trimmed());
}

void OptFrm::LoginPasswortTB_LostFocus() {
    // The password is stored in the form ScramblePassword returns, not as typed.
    SaveAppSetting(QLatin1String(SettingKey::LoginPW),
                   ScramblePassword(m_loginPasswortTB->text(), true));
}

void OptFrm::ProxyPortTB_LostFocus() {
    // The field first takes the checked port text, so what it shows is what gets stored.
    m_proxyPortTB->setText(CheckedPortText(m_proxyPortTB->text()));
    SaveAppSetting(QLatin1String(SettingKey::ProxyPort), m_proxyPortTB->text());
}

// Returns true when the key is swallowed, which makes the event filter stop the event.
bool OptFrm::ProxyPortTB_KeyPress(QKeyEvent* event) {
    // Only digits and backspace may be typed; the copy, cut and paste shortcuts are
    // refused as well. Keys that type nothing (cursor keys, Delete, Tab) pass.
    const bool clipboardKey = event->matches(QKeySequence::Paste) ||
                              event->matches(QKeySequence::Copy) ||
                              event->matches(QKeySequence::Cut);
    if (!clipboardKey) {
        const QString typed = event->text();
        // Keys that produce no text, such as the cursor keys, pass unchanged.
        if (typed.isEmpty()) return false;
        switch (event->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            // Tab, Backtab and Delete produce text but are let through, so moving focus and
            // deleting still work.
            case Qt::Key_Delete: return false;
            default: break;
        }
        const char16_t code = typed.at(0).unicode();
        // 8 is the character code Backspace produces; digits pass too. Any other key is refused:
        // typing "a" beeps, and nothing reaches the field.
        if (code == 8 || (code >= u'0' && code <= u'9')) return false;
    }
    // Beeps for each refused key, including the clipboard shortcuts.
    ui().beep();
    return true;
}

// Hiding triggers hideEvent, which stores the field that holds the focus.
void OptFrm::OKButton_Click() { hide(); }

void OptFrm::Image1_Click() { OpenMakerHomePage(); }

// Picks the matching store step by comparing pointers; any other object is ignored.
void OptFrm::leaveField(QObject* field) {
    if (field == m_proxyNameTB)
        ProxyNameTB_LostFocus();
    else if (field == m_proxyPortTB)
        ProxyPortTB_LostFocus();
    else if (field == m_loginNameTB)
        LoginNameTB_LostFocus();
    else if (field == m_loginPasswortTB)
        LoginPasswortTB_LostFocus();
}

bool OptFrm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusOut: {
            // Switching to another program or opening the field's context menu is not
            // leaving the field.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // A window switch or a popup such as the context menu does not count as leaving the
            // field.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                leaveField(watched);
            break;
        }
        case QEvent::KeyPress:
            // Only the port field has its keys checked; the other fields' keys pass through.
            if (watched == m_proxyPortTB)
                return ProxyPortTB_KeyPress(static_cast<QKeyEvent*>(event));
            break;
        default: break;
    }
    // Every event not swallowed above goes on to its normal handling.
    return QWidget::eventFilter(watched, event);
}

void OptFrm::hideEvent(QHideEvent* event) {
    // Hiding the window counts as leaving the field that holds the focus, so what is in use
    // is also what is stored.
    if (!event->spontaneous()) {
        // The widget that last had the focus inside this window is treated as just left; nothing
        // is stored when none had it.
        if (QWidget* focused = focusWidget()) leaveField(focused);
    }
    QWidget::hideEvent(event);
}

void OptFrm::closeEvent(QCloseEvent* event) {
    // Set only by unload(), which is the only way the window really closes.
    if (m_unloading) {
        event->accept();
        return;
    }
    // The close box and the system menu only hide the window.
    event->ignore();
    // The hide runs hideEvent, so the field in use is stored even when the close box is used.
    hide();
}

void OptFrm::unload() {
    // Set before close() so that closeEvent accepts the close instead of turning it into a hide.
    m_unloading = true;
    close();
}

// Loads the stored display, proxy, login and parallel values into the form. While SettingsReady is
// false, the handlers for proxy, login and parallel store nothing, but the top-most handler still
// applies and stores its value. Visibility is then set in one pass, and the session is marked
// ready last. If SettingsReady is already true when this runs, every control whose value changes
// stores it again.
void RestoreOptionSettings(OptFrm& form, Session& session) {
    // Stored switches become plain checked or unchecked states, never the partly checked one.
    const auto state = [](bool on) { return on ? Qt::Checked : Qt::Unchecked; };
    form.ChkTopMost()->setCheckState(
        state(StoredSwitch(QLatin1String(SettingKey::Floating), SettingDefault::Floating)));
    form.ProxyChk()->setCheckState(
        state(StoredSwitch(QLatin1String(SettingKey::UseProxy), SettingDefault::UseProxy)));
    form.ProxyNameTB()->setText(GetAppSetting(QLatin1String(SettingKey::ProxyName),
                                              QLatin1String(SettingDefault::ProxyName)));
    form.ProxyPortTB()->setText(StoredProxyPortText());
    form.LoginChk()->setCheckState(
        state(StoredSwitch(QLatin1String(SettingKey::UseLogin), SettingDefault::UseLogin)));
    form.LoginNameTB()->setText(GetAppSetting(QLatin1String(SettingKey::LoginName),
                                              QLatin1String(SettingDefault::LoginName)));
    form.LoginPasswortTB()->setText(StoredLoginPassword());
    form.ParallelSpin()->setValue(StoredParallelDownloads());
    // Runs once after every value is in place, because the proxy and login handlers did not run it
    // while SettingsReady was false.
    form.ServeDependenciesLANtoPROXY();
    // From here on, user changes to the proxy, login and parallel controls are stored.
    session.SettingsReady = true;
}

// A frame of its own below the proxy options: the thorough picture search. The check box
// shows the stored state and switches the session's search at once; every change is stored.
void OptFrm::buildSearchFrame() {
    m_searchFrame = named(new TitledFrame(this), "SearchFrame");
    m_searchFrame->setTitleWidget(new QLabel(QStringLiteral("Bildersuche")));
    m_thoroughChk = named(
        new QCheckBox(QStringLiteral("&Gründliche Bildersuche (srcset, Lazy-Load, CSS)"),
                      m_searchFrame),
        "ThoroughChk");
    auto* searchLayout = new QVBoxLayout(m_searchFrame);
    searchLayout->setContentsMargins(10, m_searchFrame->contentTop(), 10, 8);
    searchLayout->addWidget(m_thoroughChk);
    // Rows follow the thorough search in this order: full size and following pages, then
    // JavaScript rendering, then the own-network switch.
    buildFollowRows(searchLayout);
    buildRenderRows(searchLayout);
    buildOwnNetworkRow(searchLayout);

    // The stored state goes into the box and the session before the connection, so the session
    // searches as stored from the start.
    const bool on = StoredSwitch(QLatin1String(SettingKey::ThoroughSearch),
                                 SettingDefault::ThoroughSearch);
    m_thoroughChk->setChecked(on);
    m_session.ThoroughSearch = on;
    connect(m_thoroughChk, &QCheckBox::stateChanged, this, [this] {
        m_session.ThoroughSearch = isOn(m_thoroughChk);
        SaveAppSetting(QLatin1String(SettingKey::ThoroughSearch),
                       stateNumber(m_thoroughChk->checkState()));
    });
}

// A switch with its limit on the same row ("[x] ... [20 Seiten]"): both show the stored values
// and store every change; the number's tool tip says what it limits.
QSpinBox* OptFrm::addSwitchWithLimit(QVBoxLayout* layout, QCheckBox* check, const char* key, int on,
                                     const QString& label, const char* limitKey, int value, int max,
                                     const char* spinName) {
    // The spin box always belongs to the search frame, counts pages from 1 to max, and uses the
    // label as its tool tip and accessible name.
    auto* spin = named(new QSpinBox(m_searchFrame), spinName);
    spin->setRange(1, max);
    spin->setSuffix(QStringLiteral(" Seiten"));
    spin->setToolTip(label);
    spin->setAccessibleName(label);
    auto* row = new QHBoxLayout;
    row->addWidget(check);
    row->addStretch(1);
    row->addWidget(spin);
    layout->addLayout(row);
    // Both values are set before the connections, so showing the stored values stores nothing. The
    // lambdas keep key and limitKey as plain pointers, which must stay valid as long as the window
    // exists.
    check->setChecked(on != 0);
    spin->setValue(value);
    connect(check, &QCheckBox::stateChanged, this,
            [check, key] { SaveAppSetting(QLatin1String(key), stateNumber(check->checkState())); });
    connect(spin, &QSpinBox::valueChanged, this,
            [limitKey](int v) { SaveAppSetting(QLatin1String(limitKey), v); });
    return spin;
}

// Below the thorough search: the full size behind thumbnails and a gallery's following pages,
// each with its limit. The engine reads them when a page is fetched.
void OptFrm::buildFollowRows(QVBoxLayout* searchLayout) {
    m_fullSizeChk = named(
        new QCheckBox(QStringLiteral("&Vollbilder hinter Vorschaubildern holen"), m_searchFrame),
        "FullSizeChk");
    m_fullSizeChk->setToolTip(QStringLiteral(
        "Nimmt statt eines Vorschaubilds das Bild in voller Größe, das dahinter steht: aus "
        "dem Link um das Bild, aus Zoom- und Lightbox-Angaben, aus dem Namen des Originals oder "
        "von der verlinkten Seite des Bildes auf derselben Website."));
    // Capped at SettingDefault::MaxFullSizePages linked pages per page.
    m_fullSizePagesSpin = addSwitchWithLimit(
        searchLayout, m_fullSizeChk, SettingKey::FullSize,
        StoredSwitch(QLatin1String(SettingKey::FullSize), SettingDefault::FullSize),
        QStringLiteral("Höchstens so viele verlinkte Seiten je Seite"), SettingKey::FullSizePages,
        StoredFullSizePages(), SettingDefault::MaxFullSizePages, "FullSizePagesSpin");
    m_nextPagesChk = named(
        new QCheckBox(QStringLiteral("Folgeseiten einer &Galerie durchsuchen"), m_searchFrame),
        "NextPagesChk");
    m_nextPagesChk->setToolTip(QStringLiteral(
        "Liest nach der Seite auch ihre Folgeseiten (\"weiter\", \"nächste\", Seite 2, 3 ...) "
        "auf demselben Server und unter demselben Pfad, bis eine Seite keine neuen Bilder "
        "bringt."));
    // Capped at SettingDefault::MaxNextPages following pages.
    m_nextPagesSpin = addSwitchWithLimit(
        searchLayout, m_nextPagesChk, SettingKey::NextPages,
        StoredSwitch(QLatin1String(SettingKey::NextPages), SettingDefault::NextPages),
        QStringLiteral("Höchstens so viele Folgeseiten"), SettingKey::NextPagesMax,
        StoredNextPagesMax(), SettingDefault::MaxNextPages, "NextPagesSpin");
}

// Last in the search frame: whether a page from outside may make the program reach the
// user's own network. Shows the stored state and stores every change; the engine reads it
// when a page or a download starts.
void OptFrm::buildOwnNetworkRow(QVBoxLayout* searchLayout) {
    m_ownNetworkChk = named(
        new QCheckBox(QStringLiteral("Adressen im &eigenen Netz erlauben"), m_searchFrame),
        "OwnNetworkChk");
    m_ownNetworkChk->setToolTip(QStringLiteral(
        "Ohne diese Option lädt Krallix keine Bilder von Adressen im eigenen Netz (dieser "
        "Rechner, private und link-lokale Adressen), wenn eine Seite von außerhalb sie nennt; "
        "solche Bilder werden übersprungen. Seiten aus dem eigenen Netz sind nicht betroffen."));
    searchLayout->addWidget(m_ownNetworkChk);
    // Set before the connection, so the stored state is not written again.
    m_ownNetworkChk->setChecked(StoredAllowOwnNetwork());
    connect(m_ownNetworkChk, &QCheckBox::stateChanged, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::AllowOwnNetwork),
                       stateNumber(m_ownNetworkChk->checkState()));
    });
}

// Below the thorough search: pages shown with JavaScript by krallix-render, and the time one
// page may take. Both show the stored values and store every change. Without a renderer they
// are disabled and a line says why.
void OptFrm::buildRenderRows(QVBoxLayout* searchLayout) {
    m_renderChk = named(
        new QCheckBox(QStringLiteral("Seiten mit &JavaScript darstellen"), m_searchFrame),
        "RenderChk");
    m_renderChk->setToolTip(QStringLiteral(
        "Lädt jede Seite zusätzlich in einem eigenen Browser-Prozess (Qt WebEngine), lässt ihre "
        "Skripte laufen und scrollt sie bis zum Ende: findet auch Bilder, die erst Skripte "
        "einfügen. Kostet je Seite einige Sekunden und einige hundert MB Speicher."));
    auto* limitLabel = named(new QLabel(QStringLiteral("&Zeitlimit je Seite"), m_searchFrame),
                             "RenderLimitLabel");
    m_renderLimitSpin = named(new QSpinBox(m_searchFrame), "RenderLimitSpin");
    // The limit's range comes from RenderSettings' own minimum and maximum.
    m_renderLimitSpin->setRange(RenderSettings::kMinTimeLimit, RenderSettings::kMaxTimeLimit);
    m_renderLimitSpin->setSuffix(QStringLiteral(" s"));
    limitLabel->setBuddy(m_renderLimitSpin);
    auto* limitRow = new QHBoxLayout;
    // Indented 20 pixels so the limit reads as part of the switch above it.
    limitRow->setContentsMargins(20, 0, 0, 0);
    limitRow->addWidget(limitLabel);
    limitRow->addStretch(1);
    limitRow->addWidget(m_renderLimitSpin);
    searchLayout->addWidget(m_renderChk);
    searchLayout->addLayout(limitRow);

    const RenderSettings stored = StoredRenderSettings();
    m_renderChk->setChecked(stored.enabled);
    m_renderLimitSpin->setValue(stored.timeLimitSec);
    // The stored values are shown even without a renderer; the controls are disabled, so the user
    // cannot change them, and the reason appears on a line below the limit row.
    if (const Result<void> available = RendererAvailable(); !available) {
        m_renderChk->setEnabled(false);
        m_renderLimitSpin->setEnabled(false);
        limitLabel->setEnabled(false);
        auto* why = named(new QLabel(available.error(), m_searchFrame), "RenderNote");
        why->setWordWrap(true);
        searchLayout->addWidget(why);
    }
    // Connected after the stored values are set, so loading them does not store them again.
    connect(m_renderChk, &QCheckBox::stateChanged, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::RenderPages),
                       stateNumber(m_renderChk->checkState()));
    });
    connect(m_renderLimitSpin, &QSpinBox::valueChanged, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::RenderTimeLimit), m_renderLimitSpin->value());
    });
}
